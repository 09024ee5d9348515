#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace anvilo {

// One platform service the application reaches: its key, what serves it in
// this build, and what start-up does to set it up. A service that is only a
// Qt class used on demand has nothing to set up.
struct PlatformService {
  std::string_view key;
  std::string_view servedBy;
  std::function<void()> setUp;
};

// The set-ups that start-up hands in; an empty one does nothing.
struct PlatformServiceSetUps {
  std::function<void()> updater;
  std::function<void()> notifications;
  std::function<void()> windowControl;
};

// The ten platform services in their fixed order (the alphabetical order of
// the packages that serve them on macOS, kept so both builds set them up
// alike): updater, file drop, device, pickers, drag context, notifications,
// screens, clipboard, URLs, window control.
std::vector<PlatformService> platformServices(PlatformServiceSetUps setUps = {});

// Runs each service's set-up in list order, on the UI thread, once per
// start. A set-up that throws stops start-up: the services are part of the
// window's start.
void registerPlatformServices(const std::vector<PlatformService>& services);

}  // namespace anvilo
