#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "models/app_tab.h"
#include "models/config_state.h"

class QLabel;
class QMainWindow;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace anvilo {

namespace client {
class BuildQueue;
class ClientState;
}  // namespace client

// The screens the shell places, one factory per slot. Each makes its screen
// (the shell takes ownership) from the client state and the navigation it
// needs. A missing factory leaves its slot as an empty page.
struct ShellScreens {
  using Screen = std::function<QWidget*(client::ClientState& state)>;
  // `navigate` switches the shell to the place the screen's button leads to.
  using NavigatingScreen =
      std::function<QWidget*(client::ClientState& state, std::function<void()> navigate)>;

  // The project sidebar, placed 250 wide.
  Screen sidebar;

  // The tabs of the selected project, made when first shown and kept. The
  // Codemagic tab's navigation opens the settings.
  Screen buildTab;
  Screen historyTab;
  NavigatingScreen codemagicTab;

  // The global views, made each time one is shown and dropped when it is
  // left. The queue's navigation opens the build tab ("Zum Build-Tab"), the
  // pending view's the history ("Zum Verlauf").
  Screen overview;
  NavigatingScreen queue;
  NavigatingScreen pending;
  Screen cleanup;
  Screen settings;
};

// The content of the main window: the banners about the configuration and the
// run history, the sidebar beside the tab area (the selected project's tabs or
// one global view), and the status bar. The selected tab lives in the
// selection of the client state; the shell follows it and changes it only
// through showTab. It owns the window-wide shortcuts Ctrl+R (repeat the last
// run) and Ctrl+. (cancel the running build) and runs the window's close
// sequence. Once per run it has the credential-expiry notice tell about
// credentials that expire soon. UI thread only; the client state and the
// queue outlive it.
//
//   ┌ banners (config load error, save error, warnings, run-history backup) ┐
//   │ sidebar 250 │ BUILD  VERLAUF  CODEMAGIC / ▣ Übersicht   ← Zum Projekt │
//   │             │ page                                                   │
//   ├─────────────┴────────────────────────────────────────────────────────┤
//   └ status bar (chrome theme)                                            ┘
class AppShell : public QWidget {
  Q_OBJECT

 public:
  // `closeWindow` lets the window close for good (it lifts the window's
  // close prevention and closes it); the close sequence calls it last.
  // `queue` is the state's build queue mirror.
  AppShell(client::ClientState& state, client::BuildQueue& queue, ShellScreens screens,
           std::function<void()> closeWindow, QWidget* parent = nullptr);
  ~AppShell() override;

  // Every navigation inside the shell: makes `tab` the selected tab.
  void showTab(AppTab tab);
  // Ctrl+R: the newest run's project selected, the run handed to the build
  // tab as repeat request, the build tab shown. Without any run only the
  // toast "Noch kein Build vorhanden".
  void repeatLastBuild();
  // Ctrl+.: cancels the running build of the selected project, else the
  // first running build; queued runs are never touched. Without one the
  // toast "Es läuft gerade kein Build".
  void cancelActive();

  // Puts the menu bar (MacMenuBar) on `window`: its settings entry opens the
  // settings tab, closing and quitting ask `window` to close, which leads to
  // onWindowClose.
  void installMenuBar(QMainWindow& window);

  // The icon of a global view, by its icon font name.
  static const char* iconFor(AppTab tab);

 public slots:
  // The user asked to close the window. While builds are queued or running it
  // asks first ("Build läuft noch") and cancels them all; then it has the
  // backend write the run history and calls closeWindow. When cancelling or
  // writing fails it asks "Trotzdem schließen?"; without that confirmation the
  // window stays open. A request while the sequence runs is ignored.
  void onWindowClose();

 protected:
  // The window became active again: the user may have moved or removed
  // project folders meanwhile, so the folder checks are asked anew.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildProjectView();
  QWidget* buildGlobalView();
  void showSelectedTab();
  void ensureProjectPage(int index);
  void showGlobalScreen(std::optional<AppTab> tab);
  void refreshBanners(bool force = false);
  void refreshGlobalHeader();
  QCoro::Task<void> finishClosing(bool cancelFirst);
  void askToCloseAnyway(const QString& message);
  void endCloseSequence(bool close);

  client::ClientState& state_;
  client::BuildQueue& queue_;
  ShellScreens screens_;
  std::function<void()> closeWindow_;

  QVBoxLayout* banners_ = nullptr;
  QStackedWidget* tabArea_ = nullptr;
  QTabBar* projectTabs_ = nullptr;
  QStackedWidget* projectPages_ = nullptr;
  // Which project pages have been made (in the order of projectTabs()).
  std::vector<bool> pagesMade_;
  QWidget* globalView_ = nullptr;
  QLabel* globalIcon_ = nullptr;
  QLabel* globalTitle_ = nullptr;
  QPushButton* backToProject_ = nullptr;
  QVBoxLayout* globalSlot_ = nullptr;
  // The global view on screen (made when it is shown, dropped when left).
  QWidget* globalScreen_ = nullptr;
  std::optional<AppTab> globalScreenTab_;
  // What the banners were built from; a change of anything else leaves them.
  QString bannerKey_;
  bool closing_ = false;
};

}  // namespace anvilo
