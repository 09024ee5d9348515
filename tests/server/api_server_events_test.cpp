/*
 * Runs the event WebSocket of the API server end to end, from the upgrade to the close. Each test
 * starts its own TestServer, opens sockets with openEvents, publishes under a topic and compares
 * the exact text frames the client reads. Options, routes and the session hooks are set before
 * start(), and the server's own state, such as its socket count, is read through onLoop. Besides
 * delivery, the tests fix who is admitted, in which order events arrive, when pings are sent and
 * which close code ends a socket.
 */
#include <gtest/gtest.h>

#include <set>

#include "server/api_server.h"
#include "server/test_server.h"
#include "support/http_client.h"

namespace anvilo::test {
namespace {

// The default credential of openEvents. A test that signs in by query parameter passes an empty
// list instead, so that no header takes part.
const HeaderList kBearer = {{"Authorization", "Bearer " + std::string(TestServer::kToken)}};

// A refused upgrade is recorded as a failure but does not stop the test, and the result is then
// null. Callers therefore assert the pointer before they read from it. The port is taken from the
// server at the call, so start() must come first.
std::unique_ptr<WebSocketClient> openEvents(const TestServer& server,
                                            const HeaderList& headers = kBearer,
                                            std::string_view target = "/api/v1/events") {
  auto socket = WebSocketClient::connect(server.port, target, headers);
  if (!socket) ADD_FAILURE() << "upgrade refused";
  return socket;
}

// One socket signs in by header and the other by query parameter, and both must read the same two
// frames in publish order. A null payload still shows up as "data":null; the member is not left
// out.
TEST(ApiServerEvents, PublishedEventsReachEveryOpenSocket) {
  TestServer server;
  server.start();
  auto first = openEvents(server);
  auto second = openEvents(server, {}, "/api/v1/events?token=" + std::string(TestServer::kToken));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(server.onLoop([&] { return server.server->socketCount(); }), 2u);

  server.publish("run", Json{{"id", "r1"}, {"status", "running"}});
  server.publish("queue", nullptr);
  for (auto* socket : {first.get(), second.get()}) {
    EXPECT_EQ(socket->read(), R"({"topic":"run","data":{"id":"r1","status":"running"}})");
    EXPECT_EQ(socket->read(), R"({"topic":"queue","data":null})");
  }
}

// A refused upgrade comes back as an ordinary HTTP answer, which connect() stores in refusal while
// it returns null. Status, envelope and security headers can thus be checked as for any other
// request.
TEST(ApiServerEvents, RefusesTheUpgradeWithoutAValidToken) {
  TestServer server;
  server.start();
  struct Case {
    const char* name;
    HeaderList headers;
    std::string target;
  };
  const Case cases[] = {
      {"no token", {}, "/api/v1/events"},
      {"wrong query token", {}, "/api/v1/events?token=wrong"},
      {"wrong header", {{"Authorization", "Bearer wrong"}}, "/api/v1/events"},
      // A wrong header wins over a right query parameter.
      {"wrong header, right query",
       {{"Authorization", "Bearer wrong"}},
       "/api/v1/events?token=" + std::string(TestServer::kToken)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientResponse refusal;
    EXPECT_EQ(WebSocketClient::connect(server.port, c.target, c.headers, &refusal), nullptr);
    EXPECT_EQ(refusal.status, 401);
    EXPECT_EQ(refusal.json(), (Json{{"error", "Nicht angemeldet."}, {"code", "unauthorized"}}));
    EXPECT_EQ(refusal.header("x-frame-options"), "DENY");
  }
  // Other paths do not upgrade, not even with a token.
  ClientResponse refusal;
  // The token is right here, so the refusal can come only from the path, hence 404 and not 401.
  EXPECT_EQ(WebSocketClient::connect(server.port, "/api/v1/other", kBearer, &refusal), nullptr);
  EXPECT_EQ(refusal.status, 404);
}

TEST(ApiServerEvents, TheUpgradeAnswerCarriesTheSecurityHeadersToo) {
  TestServer server;
  server.start();
  // A plain socket with a hand-made upgrade shows the 101 answer.
  std::string answer = rawExchange(
      server.port,
      "GET /api/v1/events HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Authorization: Bearer " +
          std::string(TestServer::kToken) + "\r\n\r\n",
      1s);
  // The raw text is searched, so the capitals in the header names count here.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 101")) << answer;
  EXPECT_NE(answer.find("X-Frame-Options: DENY"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos) << answer;
}

TEST(ApiServerEvents, EventsPublishedInsideAHandlerFollowInOrder) {
  TestServer server;
  // The loop has no co_await, so the handler publishes all 50 events in one run before its empty
  // result becomes the 204.
  server.router.post("/publish", [&](ApiRequest) -> boost::asio::awaitable<std::optional<Json>> {
    for (int i = 0; i < 50; ++i) server.hub.publish("n", i);
    co_return std::nullopt;
  });
  server.start();
  auto socket = openEvents(server);
  ASSERT_TRUE(socket);
  EXPECT_EQ(server.send("POST", "/api/v1/publish").status, 204);
  for (int i = 0; i < 50; ++i) {
    // The raw string leaves out the closing brace, which is added after the number: for i = 7 the
    // frame is {"topic":"n","data":7}.
    EXPECT_EQ(socket->read(), R"({"topic":"n","data":)" + std::to_string(i) + "}");
  }
}

TEST(ApiServerEvents, ASocketLeavesWhenTheClientCloses) {
  TestServer server;
  server.start();
  auto socket = openEvents(server);
  ASSERT_TRUE(socket);
  // Text from the client must not end the socket, so the count stays at 1.
  socket->send("ignored");
  EXPECT_EQ(server.onLoop([&] { return server.server->socketCount(); }), 1u);
  socket->close();
  // The server learns of the close some time after the client sent it, so the count is polled, up
  // to 100 times 10 ms or about one second.
  for (int i = 0; i < 100 && server.onLoop([&] { return server.server->socketCount(); }) > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.onLoop([&] { return server.server->socketCount(); }), 0u);
  // Publishing to nobody is fine.
  server.publish("x", nullptr);
  // The 404 for an unknown route shows that the server still answers after the publish.
  EXPECT_EQ(server.get("/api/v1/x").status, 404);
}

TEST(ApiServerEvents, PingsAnIdleSocketAndKeepsItOpenWhileTheClientAnswers) {
  TestServer server;
  server.options.pingInterval = std::chrono::milliseconds(100);
  server.start();
  auto socket = openEvents(server);
  ASSERT_TRUE(socket);
  // The read doubles as the waiting time. At one ping per 100 ms, 700 ms leave room for several,
  // and asking for just two allows for a slow machine. No event arrives, so pings do not show up
  // as messages.
  EXPECT_EQ(socket->read(700ms), std::nullopt);
  EXPECT_GE(socket->pingsReceived(), 2);
  EXPECT_FALSE(socket->closed());
  server.publish("still", nullptr);
  EXPECT_EQ(socket->read(), R"({"topic":"still","data":null})");
}

TEST(ApiServerEvents, StopClosesEverySocketWithGoingAway) {
  TestServer server;
  server.start();
  auto socket = openEvents(server);
  ASSERT_TRUE(socket);
  // The count is already 0 when stop() returns, while the client sees the close later, hence
  // waitClosed() outside the loop call.
  server.onLoop([&] {
    server.server->stop();
    EXPECT_EQ(server.server->socketCount(), 0u);
  });
  EXPECT_TRUE(socket->waitClosed());
  EXPECT_EQ(socket->closeCode(), 1001);
  // Events after the stop go nowhere.
  server.publish("late", nullptr);
}

// The server's own token is not in the live set, yet its socket stays: of three sockets only that
// of session-a goes, which leaves 2.
TEST(ApiServerEvents, CloseRevokedEndsOnlySocketsOfDroppedSessions) {
  TestServer server;
  std::set<std::string> live = {"session-a", "session-b"};
  server.sessions = [&live](std::string_view token) { return live.contains(std::string(token)); };
  server.start();
  auto a = openEvents(server, {{"Authorization", "Bearer session-a"}});
  auto b = openEvents(server, {}, "/api/v1/events?token=session-b");
  auto own = openEvents(server);
  ASSERT_TRUE(a && b && own);

  server.onLoop([&] {
    live.erase("session-a");
    server.server->closeRevoked();
    EXPECT_EQ(server.server->socketCount(), 2u);
  });
  EXPECT_TRUE(a->waitClosed());
  EXPECT_EQ(a->closeCode(), 4401);
  EXPECT_EQ(a->closeReason(), "Abgemeldet");

  server.publish("after", nullptr);
  EXPECT_EQ(b->read(), R"({"topic":"after","data":null})");
  EXPECT_EQ(own->read(), R"({"topic":"after","data":null})");
}

// Two hooks answer for a session: sessions counts as a use of it, standing merely looks. Delivery
// must ask the second one, or an open socket would keep counting as activity.
TEST(ApiServerEvents, ASocketWhoseSessionNoLongerStandsGetsNoMoreEvents) {
  TestServer server;
  std::set<std::string> live = {"session-a"};
  int uses = 0;
  server.sessions = [&](std::string_view token) {
    ++uses;
    return live.contains(std::string(token));
  };
  server.standing = [&live](std::string_view token) { return live.contains(std::string(token)); };
  server.start();
  auto a = openEvents(server, {{"Authorization", "Bearer session-a"}});
  auto own = openEvents(server);
  ASSERT_TRUE(a && own);
  server.publish("before", nullptr);
  EXPECT_EQ(a->read(), R"({"topic":"before","data":null})");
  EXPECT_EQ(own->read(), R"({"topic":"before","data":null})");
  const int usesBefore = server.onLoop([&] { return uses; });

  // The session ends without anyone saying so (it expired).
  server.onLoop([&] { live.clear(); });
  // Nothing calls closeRevoked() here. The publish itself has to notice that the session is gone
  // and close the socket with 4401 in place of the event.
  server.publish("after", nullptr);
  EXPECT_TRUE(a->waitClosed());
  EXPECT_EQ(a->closeCode(), 4401);
  EXPECT_EQ(own->read(), R"({"topic":"after","data":null})");
  // Delivering events is no use of a session.
  EXPECT_EQ(server.onLoop([&] { return uses; }), usesBefore);
}

TEST(ApiServerEvents, EventsBeforeTheSocketOpenedAreNotReplayed) {
  TestServer server;
  server.start();
  server.publish("early", nullptr);
  auto socket = openEvents(server);
  ASSERT_TRUE(socket);
  server.publish("late", nullptr);
  // Had the early event been kept for later sockets, it would be the first frame read here.
  EXPECT_EQ(socket->read(), R"({"topic":"late","data":null})");
}

}  // namespace
}  // namespace anvilo::test
