#include "bootstrap/platform_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo::test {
namespace {

std::vector<std::string> keysOf(const std::vector<PlatformService>& services) {
  std::vector<std::string> keys;
  for (const PlatformService& service : services) keys.emplace_back(service.key);
  return keys;
}

// The ten services in their fixed order, each named with what serves it.
TEST(PlatformServices, TheTenServicesInTheirFixedOrder) {
  const std::vector<PlatformService> services = platformServices();
  EXPECT_EQ(keysOf(services), (std::vector<std::string>{"updater", "file_drop", "device", "pickers",
                                                        "drag_context", "notifications", "screens",
                                                        "clipboard", "urls", "window_control"}));
  for (const PlatformService& service : services) {
    SCOPED_TRACE(std::string(service.key));
    EXPECT_FALSE(service.servedBy.empty());
    // Without set-ups handed in, nothing is set up at start.
    EXPECT_FALSE(service.setUp);
  }
}

// Registration runs the set-ups handed in, in the list's order; the services
// used on demand have none.
TEST(PlatformServices, RegistrationRunsTheSetUpsInListOrder) {
  std::vector<std::string> ran;
  PlatformServiceSetUps setUps;
  setUps.windowControl = [&] { ran.emplace_back("window_control"); };
  setUps.notifications = [&] { ran.emplace_back("notifications"); };
  setUps.updater = [&] { ran.emplace_back("updater"); };
  const std::vector<PlatformService> services = platformServices(std::move(setUps));

  std::vector<std::string> withSetUp;
  for (const PlatformService& service : services) {
    if (service.setUp) withSetUp.emplace_back(service.key);
  }
  EXPECT_EQ(withSetUp, (std::vector<std::string>{"updater", "notifications", "window_control"}));

  registerPlatformServices(services);
  EXPECT_EQ(ran, (std::vector<std::string>{"updater", "notifications", "window_control"}));
}

}  // namespace
}  // namespace anvilo::test
