#pragma once

#include <QMenuBar>
#include <functional>

class QAction;

namespace anvilo {

// The menu bar of the main window. On macOS Qt moves it into the system's
// menu bar, the entries with a menu role into the application menu ("qv
// Anvilo"); elsewhere it sits on top of the window:
//   "qv Anvilo": Über qv Anvilo (AboutRole), Einstellungen … Ctrl+,
//                (PreferencesRole), Beenden (QuitRole)
//   "Ablage":    Fenster schließen Ctrl+W
//   "Fenster":   Minimieren Ctrl+M, Zoomen, Vollbild; Alle nach vorne bringen
// Qt's Ctrl is the Command key on macOS. Quitting runs the window's close
// sequence like closing the window does; it never ends the process at once.
class MacMenuBar : public QMenuBar {
  Q_OBJECT

 public:
  // `window` is the window the menus act on and the bar's parent;
  // `openSettings` shows the settings, `closeWindow` asks the window to close
  // (which runs its close sequence).
  MacMenuBar(QWidget* window, std::function<void()> openSettings,
             std::function<void()> closeWindow);

  // "Fenster schließen": rejects the dialog on top of the window, when one is
  // open (the dialog may refuse); otherwise asks the window to close.
  void closeDialogOrWindow();

 protected:
  // Ctrl+W pressed in a dialog of the window: the menu's shortcut belongs to
  // the window, which a window-modal dialog blocks, so the key reaches the
  // dialog instead; it is taken here and does what the menu entry does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addApplicationMenu();
  void addFileMenu();
  void addWindowMenu();
  void showAbout();
  QAction* addEntry(QMenu* menu, const QString& text, const char* name, const QKeySequence& keys,
                    std::function<void()> action);

  QWidget* window_;
  std::function<void()> openSettings_;
  std::function<void()> closeWindow_;
  QAction* closeEntry_ = nullptr;
};

}  // namespace anvilo
