#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/build_queue.h"
#include "client/client_state.h"
#include "client/gated_transport.h"
#include "models/build_run.h"
#include "models/config_state.h"
#include "models/queue_info.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/shell/app_shell.h"

namespace anvilo::test {

// A run as the history or the queue lists it.
inline BuildRun makeRun(std::string id, std::string projectId, RunStatus status) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = std::move(projectId);
  run.presetId = "release";
  run.status = status;
  run.startedAt = std::chrono::system_clock::now();
  return run;
}

inline Json queueOf(const std::vector<BuildRun>& runs) {
  Json list = Json::array();
  for (const BuildRun& run : runs) {
    QueueEntryInfo entry;
    entry.run = run;
    entry.projectPath = "/work/" + run.projectId;
    entry.label = "Build " + run.id;
    list.push_back(entry.toJson());
  }
  return list;
}

// The client side of the shell over a transport the test scripts: requests
// are recorded and answered from `answers` ("METHOD /path" → value, null
// otherwise, a thrown ApiException from `failures`), and the test publishes
// the backend's events.
struct ScriptedClient {
  ScriptedClient()
      : transport(std::make_shared<GatedTransport>()),
        api(std::make_shared<ApiClient>(transport)),
        state(api),
        queue(state.buildQueue()) {
    transport->setAnswer([this](const GatedTransport::Request& request) {
      const std::string line = request.method + " " + request.path;
      if (auto failure = failures.find(line); failure != failures.end()) throw failure->second;
      if (auto answer = answers.find(line); answer != answers.end()) return answer->second;
      return Json();
    });
  }

  void publishQueue(const std::vector<BuildRun>& runs) {
    transport->publish("queue", queueOf(runs));
    ASSERT_TRUE(waitUntil([&] { return queue.entries().size() == runs.size(); }));
  }
  // The runs arrive as "run" events, the last one ends up first.
  void publishRuns(const std::vector<BuildRun>& runs) {
    for (const BuildRun& run : runs) transport->publish("run", run.toJson());
    ASSERT_TRUE(waitUntil([&] { return state.runs().state().size() == runs.size(); }));
  }
  void publishConfig(const ConfigState& config) {
    transport->publish("config", config.toJson());
    ASSERT_TRUE(waitUntil([&] { return state.config().state() == config; }));
  }
  // The requests sent so far, as "METHOD /path".
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& request : transport->requests()) {
      lines.push_back(request.method + " " + request.path);
    }
    return lines;
  }
  bool hasSent(const std::string& line) const {
    const std::vector<std::string> lines = sent();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::map<std::string, Json> answers;
  std::map<std::string, ApiException> failures;
  std::shared_ptr<GatedTransport> transport;
  std::shared_ptr<ApiClient> api;
  client::ClientState state;
  client::BuildQueue& queue;
};

// A main window that, like the application's, turns a close request into the
// shell's close sequence.
class InterceptingWindow : public QMainWindow {
 public:
  AppShell* shell = nullptr;
  int closeRequests = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    ++closeRequests;
    if (shell) shell->onWindowClose();
  }
};

// A shown main window with a toast host and the shell as its content. The
// shell's closeWindow only counts.
class ShellWindow {
 public:
  explicit ShellWindow(client::ClientState& state, ShellScreens screens = {}) {
    window = std::make_unique<InterceptingWindow>();
    window->resize(1100, 700);
    shell = new AppShell(state, state.buildQueue(), std::move(screens), [this] { ++closeCalls; });
    window->setCentralWidget(shell);
    window->shell = shell;
    toasts = new ToastHost(window.get(), std::chrono::seconds(30));
    window->show();
  }
  ~ShellWindow() {
    // Dialogs still open belong to the window and go with it.
    window.reset();
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  QString toastText() const {
    QWidget* toast = toasts->currentToast();
    if (!toast) return {};
    auto* label = toast->findChild<QLabel*>(QStringLiteral("toastMessage"));
    return label ? label->text() : QString();
  }
  // The visible confirmation dialog, if any.
  QDialog* openConfirm() const {
    for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
  QString confirmText(const char* part) const {
    QDialog* dialog = openConfirm();
    if (!dialog) return {};
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(part));
    return label ? label->text() : QString();
  }
  // Presses a button of the open confirmation ("confirmAccept" or
  // "confirmCancel").
  void answerConfirm(const char* button) const {
    QDialog* dialog = openConfirm();
    ASSERT_TRUE(dialog) << "no question is open";
    dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    ASSERT_TRUE(waitUntil([&] { return openConfirm() != dialog; }));
  }
  // Fires a shortcut of the shell as the key press does.
  void press(const char* shortcutName) const {
    auto* shortcut = shell->findChild<QShortcut*>(QString::fromLatin1(shortcutName));
    ASSERT_TRUE(shortcut) << shortcutName;
    emit shortcut->activated();
  }

  std::unique_ptr<InterceptingWindow> window;
  AppShell* shell;
  ToastHost* toasts;
  int closeCalls = 0;
};

}  // namespace anvilo::test
