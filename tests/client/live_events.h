#pragma once

#include <string>

#include "core/json_utils.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// Waits until the client's event socket delivers: events published before it
// is connected are lost, so tests that follow events wait for it first. Runs
// short "true" commands through another client until the client hears one.
inline bool waitForEventStream(LiveBackend& live) {
  bool heard = false;
  EventSubscription listening = live.client().on("command", [&heard](const Json& data) {
    if (jsonStringOr(jsonAt(data, "id"), "").starts_with("warm-up-")) heard = true;
  });
  for (int attempt = 0; attempt < 40 && !heard; ++attempt) {
    const Json body{{"id", "warm-up-" + std::to_string(attempt)},
                    {"command", "true"},
                    {"workingDirectory", live.home().path().string()},
                    {"shellMode", "direct"}};
    live.request("POST", "/commands", body.dump());
    waitUntil([&heard] { return heard; }, 250);
  }
  return heard;
}

}  // namespace anvilo::test
