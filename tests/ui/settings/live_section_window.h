#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "client/client_state.h"
#include "support/live_backend.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// A settings section against the real backend: remote access names the host
// "studio" and answers a wrong password at once, the client state has loaded
// remote access, and a shown window with a toast host holds the section at its
// top. A backend that a test stopped is started again at the end.
template <typename Section>
class LiveSectionWindow : public ::testing::Test {
 protected:
  static BackendOptions options() {
    BackendOptions options;
    options.remoteAccess.hostName = [] { return std::string("studio"); };
    options.remoteAccess.wrongPasswordDelay = std::chrono::milliseconds(0);
    return options;
  }

  explicit LiveSectionWindow(int height) {
    using namespace std::chrono_literals;
    state = std::make_unique<client::ClientState>(live->sharedClient());
    EXPECT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    QCoro::waitFor(state->remoteAccess().load());
    window = std::make_unique<QWidget>();
    window->resize(900, height);
    column = new QVBoxLayout(window.get());
    column->addStretch(1);
    new ToastHost(window.get());
    window->show();
  }

  ~LiveSectionWindow() override {
    using namespace std::chrono_literals;
    if (stopped) {
      live->restart();
      EXPECT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    }
    spinFor(100);
    window.reset();
  }

  // Puts `made` at the top of the window in place of the section before.
  void place(Section* made) {
    delete section;
    section = made;
    column->insertWidget(0, section);
    section->show();
  }

  template <typename T = QWidget>
  T* control(const char* name) const {
    return section->template findChild<T*>(QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QWidget* widget = control(name);
    return widget != nullptr && widget->isVisible();
  }
  // The text of the toast on show, or nothing.
  QString toast() const {
    auto* host = window->findChild<ToastHost*>();
    QWidget* current = host->currentToast();
    return current ? current->findChild<QLabel*>(QStringLiteral("toastMessage"))->text()
                   : QString();
  }

  std::unique_ptr<LiveBackend> live = std::make_unique<LiveBackend>(options());
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
  QPointer<Section> section;
  bool stopped = false;
};

}  // namespace anvilo::test
