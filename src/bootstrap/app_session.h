#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "bootstrap/app_window.h"
#include "bootstrap/backend_isolate.h"
#include "main.h"
#include "services/notification_service.h"

namespace anvilo {

class ApiClient;
class HttpApiTransport;
namespace client {
class ClientState;
}

// One run of the application: the window, the backend worker, the client and
// its state, and the root view, in the order of start-up (and the reverse
// order of tear-down: the views go before the state they show, the state
// before the worker it mirrors).
class AppSession : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Seams for tests; the application takes the defaults.
    std::optional<AppPaths> paths;
    std::optional<uint16_t> preferredPort;
    BackendOptions backend;
    // The host program's platform pieces.
    HostHooks host;
    // How long start-up waits for the event socket before the first loads.
    std::chrono::milliseconds eventsWait{std::chrono::seconds(10)};
  };

  AppSession();
  explicit AppSession(Options options);
  ~AppSession() override;

  // Runs start-up: sets up the platform services in their order (which shows
  // the window), starts the worker, makes the client and
  // its state, loads it and shows the root view. A failure shows the dialog
  // "Backend startet nicht: <error>" whose "Beenden" ends the application.
  QCoro::Task<void> start();

  AppWindow& window() { return *window_; }
  // Null until the worker is ready.
  client::ClientState* state() { return state_.get(); }
  const BackendIsolate* backend() const { return isolate_.get(); }
  // The start failure's text, once start-up failed.
  const std::optional<QString>& failure() const { return failure_; }

 signals:
  void started();
  void startFailed(const QString& message);

 private:
  void showFailure(const QString& message);

  Options options_;
  NotificationService notifications_;
  std::unique_ptr<BackendIsolate> isolate_;
  std::shared_ptr<HttpApiTransport> transport_;
  std::shared_ptr<ApiClient> api_;
  std::unique_ptr<client::ClientState> state_;
  std::unique_ptr<AppWindow> window_;
  std::optional<QString> failure_;
};

}  // namespace anvilo
