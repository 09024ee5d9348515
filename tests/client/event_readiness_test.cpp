/*
 * Checks the wait for the event connection against a live backend, once running and once stopped.
 * Each test starts the wait as a coroutine that writes into an optional, then runs the event loop
 * until that optional holds a value. With the backend up, a settings change made right after the
 * wait must reach a listener.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <chrono>
#include <optional>

#include "client/api_client.h"
#include "client/http_api_transport.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Leaves ready empty until the wait ends, so "not finished" and "finished with false" stay apart.
// Both references are used after the first suspension, so their targets must outlive the wait.
QCoro::Task<void> waitReady(HttpApiTransport& transport, std::chrono::milliseconds limit,
                            std::optional<bool>& ready) {
  ready = co_await transport.waitForEvents(limit);
}

// Start-up waits for this before its first loads: once the socket is
// connected, a change made at once by another client reaches the listeners.
TEST(EventReadiness, AfterTheWaitNoChangeOfAnotherClientIsLost) {
  LiveBackend live;
  std::vector<Json> settingsEvents;
  EventSubscription subscription =
      live.client().on("settings", [&](const Json& data) { settingsEvents.push_back(data); });
  std::optional<bool> ready;
  waitReady(live.transport(), 10s, ready);
  // The 15 seconds here exceed the 10 given to the wait, so its own limit runs out first.
  ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }, 15000));
  ASSERT_TRUE(*ready);
  EXPECT_TRUE(live.transport().eventsConnected());

  ASSERT_EQ(live.request("PUT", "/settings", R"({"maxParallelBuilds": 4})").status, 200);
  ASSERT_TRUE(waitUntil([&] { return !settingsEvents.empty(); }));
  EXPECT_EQ(settingsEvents.front().value("maxParallelBuilds", 0), 4);
}

TEST(EventReadiness, AnUnreachableBackendEndsTheWaitWithFalse) {
  LiveBackend live;
  live.stop();
  std::optional<bool> ready;
  waitReady(live.transport(), 300ms, ready);
  ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }, 10000));
  EXPECT_FALSE(*ready);
  EXPECT_FALSE(live.transport().eventsConnected());
}

}  // namespace
}  // namespace anvilo::test
