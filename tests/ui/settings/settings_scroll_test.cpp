// The settings view stays where the user is while remote access changes: the
// switch and a new password keep the page's scroll position and the focus on
// the control the user pressed, also while the MCP section follows the
// remote server starting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "client/client_state.h"
#include "support/environment.h"
#include "support/free_port.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/settings/remote_access_section.h"
#include "ui/settings/settings_tab.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

BackendOptions remoteOptions() {
  BackendOptions options;
  options.remoteAccess.hostName = [] { return std::string("studio"); };
  options.remoteAccess.wrongPasswordDelay = std::chrono::milliseconds(0);
  return options;
}

// A left click as the user makes it, at `at` in `widget`. The focus comes
// first, as the toolkit gives it on a real press (not on a sent one).
void clickAsUser(QWidget* widget, QPointF at) {
  widget->setFocus(Qt::MouseFocusReason);
  leftClick(widget, at);
}

class SettingsScroll : public ::testing::Test {
 protected:
  SettingsScroll() {
    state = std::make_unique<client::ClientState>(live.sharedClient());
    EXPECT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    QCoro::waitFor(state->settings().load());
    QCoro::waitFor(state->config().load());
    QCoro::waitFor(state->macActions().load());
    QCoro::waitFor(state->remoteAccess().load());
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    tab = new SettingsTab(*state);
    column->addWidget(tab);
    new ToastHost(window.get());
    window->show();
    window->activateWindow();
  }
  ~SettingsScroll() override {
    spinFor(100);
    window.reset();
  }

  template <typename T = QWidget>
  T* control(const char* name) const {
    return tab->findChild<T*>(QString::fromLatin1(name));
  }
  QScrollBar* scrollBar() const { return tab->findChild<QScrollArea*>()->verticalScrollBar(); }
  static QString focusName() {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
  }
  RemoteAccessSection* section() const {
    return control<RemoteAccessSection>("remoteAccessSection");
  }
  // Waits until the action ends and the events it caused have come in.
  bool settled() const {
    if (!waitUntil([&] { return !section()->busy(); }, 15000)) return false;
    spinFor(500);
    return true;
  }

  // The settings tab's tool check runs a login shell, which reads the
  // user's profile: the backend's children get a home of their own.
  BackendOptions options() {
    env.set("HOME", userHome.path().c_str());
    return remoteOptions();
  }

  ScopedEnv env;
  TempDir userHome;
  LiveBackend live{options()};
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  SettingsTab* tab = nullptr;
};

TEST_F(SettingsScroll, RemoteAccessChangesKeepThePlaceAndTheFocus) {
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
  ASSERT_TRUE(waitUntil([&] { return control("mcpContent") != nullptr; }, 15000));
  spinFor(100);
  // Scrolled down to the remote access section, as far as the page goes.
  QWidget* page = control("settingsPage");
  scrollBar()->setValue(section()->mapTo(page, QPoint(0, 0)).y() - 40);
  spinFor(50);
  const int place = scrollBar()->value();
  ASSERT_GT(place, 0);
  control<QLineEdit>("remotePort")->setText(QString::number(freeLoopbackPort()));

  auto* enabled = control<QCheckBox>("remoteEnabled");
  // On the box itself: the row is wider than its text.
  clickAsUser(enabled, QPointF(8, enabled->height() / 2.0));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(state->remoteAccess().state().config.enabled);
  EXPECT_EQ(scrollBar()->value(), place);
  EXPECT_EQ(QApplication::focusWidget(), enabled)
      << "the switch keeps the focus, not " << focusName().toStdString();
  EXPECT_EQ(control<QLineEdit>("remotePort")->selectedText(), QString());

  // The password starts the server, and the MCP section loads its addresses.
  control<QLineEdit>("remotePassword")->setText(QStringLiteral("richtig-geheim"));
  auto* setPassword = control<QPushButton>("remoteSetPassword");
  clickAsUser(setPassword, QRectF(setPassword->rect()).center());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(waitUntil(
      [&] {
        QWidget* remote = control("mcpRemote");
        return state->remoteAccess().state().running && remote != nullptr && remote->isVisible();
      },
      15000));
  spinFor(300);
  EXPECT_EQ(scrollBar()->value(), place);
  EXPECT_EQ(QApplication::focusWidget(), setPassword) << focusName().toStdString();
  EXPECT_TRUE(saveSnapshot(*window, QStringLiteral("settings_remote_access_running")));
}

}  // namespace
}  // namespace anvilo::test
