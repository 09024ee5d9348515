/*
 * Turns finished build runs into short German notifications and hands them to either a callback or
 * a platform backend. Both public notify calls end in one private step, which prefers the callback
 * and otherwise sets the backend up on first use. Exceptions from delivery are swallowed there, so
 * callers get no sign of a lost notification.
 */
#include "services/notification_service.h"

#include <utility>

namespace anvilo {

NotificationService::NotificationService(Sink sink) : sink_(std::move(sink)) {}

NotificationService::NotificationService(std::unique_ptr<NotificationPlatform> platform)
    : platform_(std::move(platform)) {}

void NotificationService::initialize() {
  // Only a successful setup is remembered, so after a failed one each later notification tries
  // again.
  if (sink_ || ready_ || !platform_) return;
  try {
    ready_ = platform_->setUp(applicationName);
  } catch (...) {
    ready_ = false;
  }
}

void NotificationService::notify(std::string_view title, std::string_view body) {
  show(title, body);
}

void NotificationService::notifyFinished(const BuildRun& run) {
  // Building the texts cannot fail in a way worth reporting, but a
  // notification must never disturb the run that ends.
  try {
    show(finishedTitle(run.status), finishedBody(run));
  } catch (...) {
  }
}

void NotificationService::show(std::string_view title, std::string_view body) {
  try {
    if (sink_) {
      sink_(std::string(title), std::string(body));
      return;
    }
    // Covers callers that never initialized; once the backend is ready this returns at once.
    initialize();
    if (!ready_) return;
    platform_->show(title, body);
  } catch (...) {
    // Dropped: the caller carries on as if it had been shown.
  }
}

std::string NotificationService::finishedTitle(RunStatus status) {
  switch (status) {
    case RunStatus::success:
      return "Build erfolgreich";
    case RunStatus::failed:
      return "Build fehlgeschlagen";
    case RunStatus::cancelled:
      return "Build abgebrochen";
    default:
      return "Build beendet";
  }
}

std::string NotificationService::finishedBody(const BuildRun& run) {
  // A missing or empty name falls back to the id, so the text keeps its three leading parts.
  const std::string& project =
      run.projectName && !run.projectName->empty() ? *run.projectName : run.projectId;
  const std::string& preset =
      run.presetName && !run.presetName->empty() ? *run.presetName : run.presetId;
  std::string body = project + " · " + preset + " · " + run.versionLabel();
  if (const auto duration = run.duration()) body += " · " + formatDuration(*duration);
  return body;
}

std::string NotificationService::formatDuration(std::chrono::milliseconds duration) {
  // Truncates rather than rounds: 59999 ms gives "59s", 125000 ms "2m 5s". Hours are not split
  // off, so 3725 s reads "62m 5s".
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const auto minutes = total / 60;
  if (minutes < 1) return std::to_string(total) + "s";
  return std::to_string(minutes) + "m " + std::to_string(total % 60) + "s";
}

}  // namespace anvilo
