/*
 * Builds the ordered table of platform services, places the set-ups that start-up hands in at
 * their three entries, and runs those that are present. The other entries carry an empty function
 * and only record what serves them.
 */
#include "bootstrap/platform_services.h"

#include <utility>

namespace anvilo {

std::vector<PlatformService> platformServices(PlatformServiceSetUps setUps) {
  return {
      {"updater", "SelfUpdate with the host's updater (Sparkle on macOS)",
       std::move(setUps.updater)},
      {"file_drop", "QDropEvent (ProjectSidebar)", {}},
      {"device", "QSysInfo", {}},
      {"pickers", "QFileDialog (file_pickers)", {}},
      {"drag_context", "QDrag (DragHandle)", {}},
      {"notifications", "NotificationService (QSystemTrayIcon or the host's native centre)",
       std::move(setUps.notifications)},
      {"screens", "QScreen", {}},
      {"clipboard", "QClipboard", {}},
      {"urls", "MacActions::openUrl (the backend opens it)", {}},
      {"window_control", "AppWindow (show, focus, close prevention)",
       std::move(setUps.windowControl)},
  };
}

void registerPlatformServices(const std::vector<PlatformService>& services) {
  for (const PlatformService& service : services) {
    // Calling an empty std::function throws std::bad_function_call, so entries without a set-up
    // are skipped.
    if (service.setUp) service.setUp();
  }
}

}  // namespace anvilo
