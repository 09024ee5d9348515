#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "models/build_run.h"

namespace anvilo {

// The desktop's notification system, as the UI context reaches it (a Qt
// implementation plugs in there). Both members may throw; the service
// swallows every error.
class NotificationPlatform {
 public:
  virtual ~NotificationPlatform() = default;
  // Prepares showing notifications under the application's name; false (or an
  // exception) when the desktop refuses.
  virtual bool setUp(std::string_view applicationName) = 0;
  virtual void show(std::string_view title, std::string_view body) = 0;
};

// Desktop notifications: one per finished run and any title and body on
// request. The backend worker cannot show them itself, so its instance has a
// sink that hands each notification on to the UI context; the UI context's
// instance has no sink and shows them through the platform. A notification
// that cannot be shown is dropped silently.
class NotificationService {
 public:
  // Takes title and body; returns once they are handed on (never waits for
  // the UI).
  using Sink = std::function<void(std::string title, std::string body)>;

  static constexpr std::string_view applicationName = "qv Anvilo";

  // Without sink and platform every notification is dropped.
  NotificationService() = default;
  explicit NotificationService(Sink sink);
  explicit NotificationService(std::unique_ptr<NotificationPlatform> platform);

  // Sets the platform up once, when there is no sink and it is not ready yet;
  // a failure leaves it not ready, so the next notification tries again.
  void initialize();
  bool ready() const { return ready_; }

  void notify(std::string_view title, std::string_view body);
  void notifyFinished(const BuildRun& run);

  // "Build erfolgreich", "Build fehlgeschlagen", "Build abgebrochen" or
  // "Build beendet", for every kind of run.
  static std::string finishedTitle(RunStatus status);
  // "<project> · <preset> · <version>[ · <duration>]".
  static std::string finishedBody(const BuildRun& run);
  // "45s" below a minute, else "2m 5s"; whole seconds, cut off, not rounded.
  static std::string formatDuration(std::chrono::milliseconds duration);

 private:
  void show(std::string_view title, std::string_view body);

  Sink sink_;
  std::unique_ptr<NotificationPlatform> platform_;
  bool ready_ = false;
};

}  // namespace anvilo
