#pragma once

#include <functional>
#include <memory>

#include "services/notification_service.h"

namespace anvilo {

// What the host program adds on its platform (macOS: the native notification
// centre and the self-updater); an empty member leaves the default of every
// platform in place.
struct HostHooks {
  // Desktop notifications through the platform's own centre; empty: the
  // system tray's messages.
  std::function<std::unique_ptr<NotificationPlatform>()> notifications;
  // Starts the platform's self-updater at start-up, on the UI thread (it then
  // runs its own scheduled checks); empty: there is none.
  std::function<void()> startUpdater;
  // Asks that updater to check now (the worker's "self-update" message).
  std::function<void()> checkForUpdates;
};

// Entry of the application library: starts the window and the backend worker
// inside this process and returns the process exit code when the application
// ends.
int startApp(int argc, char** argv, HostHooks hooks = {});

// Ends the application at once with exit code 0 (the first-start notice's
// "Beenden").
void quitApp();

}  // namespace anvilo
