/*
 * Tests how the client obtains, keeps and refreshes the connection details of the MCP endpoint.
 * Setup snippets are compared as exact text, then a scripted transport checks failures and the
 * rule for reloading, and a real backend shows that tokens and remote addresses take effect. The
 * notifier is built on the remote access notifier: a remote-access event updates that one's state,
 * and a relevant change there makes the MCP notifier fetch its value again. This works only after
 * a first load and, with the real backend, once the event stream is connected.
 */
#include "client/mcp_info_notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/live_events.h"
#include "client/mirror_transport.h"
#include "client/remote_access.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;
using client::McpInfoNotifier;
using client::RemoteAccessNotifier;
using mirrors::MirrorTransport;
using mirrors::outcomeOf;
using mirrors::SentRequest;
using mirrors::SignalCount;
using mirrors::valueOf;

// What an agent gets from the endpoint for a trivial request with `token`.
int statusFor(uint16_t port, const std::string& token) {
  // A complete JSON-RPC request, so that the token is what decides between 401 and another status.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return httpRequest(port, ClientRequest::post("/mcp", body)
                               .header("Content-Type", "application/json")
                               .bearer(token))
      .status;
}

// The expected texts are compared character by character, including indentation and key order,
// since users paste them as they are. In the desktop variant the token appears only in the
// environment entry, and the argument merely refers to it.
TEST(McpSnippetsTest, CarryTheAddressAndTheToken) {
  // Only the token is set: the address in the snippets comes from the argument, not from the
  // object's own localUrl.
  McpInfo info;
  info.token = "t0k3n";
  const std::string url = "http://127.0.0.1:8790/mcp";
  struct Case {
    std::string name;
    std::string actual;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"authorizationHeader", info.authorizationHeader(), "Bearer t0k3n"},
      {"claudeCodeCommand", info.claudeCodeCommand(url),
       "claude mcp add --transport http anvilo http://127.0.0.1:8790/mcp --header "
       "\"Authorization: Bearer t0k3n\""},
      {"claudeDesktopConfig", info.claudeDesktopConfig(url),
       R"({
  "mcpServers": {
    "anvilo": {
      "command": "npx",
      "args": [
        "-y",
        "mcp-remote",
        "http://127.0.0.1:8790/mcp",
        "--header",
        "Authorization:${AUTH_HEADER}"
      ],
      "env": {
        "AUTH_HEADER": "Bearer t0k3n"
      }
    }
  }
})"},
      {"mcpJsonConfig", info.mcpJsonConfig(url),
       R"({
  "mcpServers": {
    "anvilo": {
      "type": "http",
      "url": "http://127.0.0.1:8790/mcp",
      "headers": {
        "Authorization": "Bearer t0k3n"
      }
    }
  }
})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Requests and failures over a transport the test drives.

class McpInfoWireTest : public ::testing::Test {
 protected:
  // The order of these members is required: both notifiers use the client, and the second also
  // takes the first, so it must be built after it and destroyed before it.
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  RemoteAccessNotifier remoteAccess{api};
  McpInfoNotifier notifier{api, remoteAccess};
};

// Separates two kinds of failure. A failed token change is told to its caller alone, while a
// failed load is also kept in error() until a later load succeeds. In both cases the last good
// value stays readable.
TEST_F(McpInfoWireTest, FailuresKeepTheValueAndAreTold) {
  McpInfo served;
  served.localUrl = "http://127.0.0.1:8788/mcp";
  served.token = "erstes-token-mit-zwanzig";
  served.port = 8788;
  bool failing = false;
  // Reads the flag by reference, so flipping it changes the next answer without installing another
  // responder.
  transport->respond = [&](const SentRequest&) -> Json {
    if (failing) throw ApiException(0, "Anvilo nicht erreichbar: weg", "offline");
    return served.toJson();
  };
  EXPECT_FALSE(notifier.started());
  valueOf(notifier.load());
  ASSERT_TRUE(notifier.info().has_value());
  EXPECT_EQ(*notifier.info(), served);
  EXPECT_FALSE(notifier.loading());
  EXPECT_FALSE(notifier.error().has_value());

  failing = true;
  const auto replaced = outcomeOf(notifier.regenerateToken());
  ASSERT_TRUE(replaced.apiError.has_value());
  EXPECT_EQ(*notifier.info(), served);
  EXPECT_FALSE(notifier.error().has_value());

  const auto loaded = outcomeOf(notifier.load());
  ASSERT_TRUE(loaded.apiError.has_value());
  EXPECT_EQ(notifier.error(), std::optional<std::string>("Anvilo nicht erreichbar: weg"));
  EXPECT_EQ(*notifier.info(), served);
  EXPECT_FALSE(notifier.loading());

  failing = false;
  valueOf(notifier.load());
  EXPECT_FALSE(notifier.error().has_value());
  // Four requests for four calls: neither the failed token change nor the failed load causes a
  // retry or a reload of its own.
  EXPECT_EQ(transport->lines(),
            (std::vector<std::string>{"GET /mcp", "POST /mcp/token", "GET /mcp", "GET /mcp"}));
}

TEST_F(McpInfoWireTest, RemoteAccessReloadsOnlyWhenRunningOrAddressesChange) {
  transport->respond = [](const SentRequest& request) -> Json {
    if (request.path == "/mcp") return McpInfo().toJson();
    return Json();
  };
  RemoteAccessState running;
  running.running = true;
  running.urls = {"https://studio.local:9443"};

  // Before anybody asked for the value, nothing is loaded.
  transport->publish("remote-access", running.toJson());
  // That nothing happens cannot be waited for, so the event loop runs for a short while to give an
  // unwanted request time to show up.
  spinFor(50);
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_FALSE(notifier.started());

  // Turns reloading on. The state published above, running with one address, is what the first
  // case is compared with.
  valueOf(notifier.load());
  struct Case {
    std::string name;
    RemoteAccessState state;
    bool reloads;
  };
  RemoteAccessState moreSessions = running;
  moreSessions.sessions = 3;
  RemoteAccessState otherUrls = moreSessions;
  otherUrls.urls.push_back("https://10.0.0.2:9443");
  // Each case is measured against the one before it: three sessions change nothing relevant, a
  // second address does, stopping does, and another port while stopped does not.
  const std::vector<Case> cases{
      {"sessions only", moreSessions, false},
      {"another address", otherUrls, true},
      {"stopped", RemoteAccessState(), true},
      {"still stopped, other port",
       [] {
         RemoteAccessState state;
         state.config.port = 9000;
         return state;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting from here keeps the first load and the reloads of earlier cases out of the
    // comparison.
    const size_t before = transport->sent.size();
    transport->publish("remote-access", c.state.toJson());
    // Makes sure the event has arrived before requests are counted; otherwise a case without a
    // reload could pass just because nothing was delivered yet.
    ASSERT_TRUE(waitUntil([&] { return remoteAccess.state() == c.state; }));
    spinFor(50);
    // Exactly one request per relevant change, so a doubled reload fails too.
    EXPECT_EQ(transport->sent.size(), before + (c.reloads ? 1 : 0));
  }
}

// ---------------------------------------------------------------------------
// The real backend.

class McpInfoLiveTest : public ::testing::Test {
 protected:
  static BackendOptions options() {
    BackendOptions options;
    options.remoteAccess.hostName = [] { return std::string("studio"); };
    options.remoteAccess.wrongPasswordDelay = 0ms;
    return options;
  }

  // The backend comes first because the members below use its client, and so it is also the last
  // to be destroyed.
  LiveBackend live{options()};
  RemoteAccessNotifier remoteAccess{live.client()};
  McpInfoNotifier notifier{live.client(), remoteAccess};
  SignalCount changes{&notifier, &McpInfoNotifier::changed};
};

TEST_F(McpInfoLiveTest, LoadsTheBoundPortAndReplacesTheToken) {
  valueOf(notifier.load());
  ASSERT_TRUE(notifier.info().has_value());
  // A copy, because replacing the token changes the notifier's value and the old token is needed
  // afterwards.
  const McpInfo first = *notifier.info();
  const std::string url = "http://127.0.0.1:" + std::to_string(live.port()) + "/mcp";
  EXPECT_EQ(first.localUrl, std::optional<std::string>(url));
  // The port in use and the preferred one are separate values: the backend here listens on a port
  // of its own while preferredPort stays 8788.
  EXPECT_EQ(first.port, std::optional<int64_t>(live.port()));
  EXPECT_EQ(first.preferredPort, 8788);
  EXPECT_GE(first.token.size(), 20u);
  EXPECT_TRUE(first.remoteUrls.empty());
  // Only 401 means that the token was rejected, so the check does not depend on how the endpoint
  // answers the ping otherwise.
  EXPECT_NE(statusFor(live.port(), first.token), 401);

  // No load follows: the call itself must bring the new token into the notifier, and the backend
  // must turn the old one away from then on without a restart.
  valueOf(notifier.regenerateToken());
  const McpInfo second = *notifier.info();
  EXPECT_NE(second.token, first.token);
  EXPECT_GE(second.token.size(), 20u);
  EXPECT_EQ(second.localUrl, first.localUrl);
  EXPECT_EQ(statusFor(live.port(), first.token), 401);
  EXPECT_NE(statusFor(live.port(), second.token), 401);

  // The token is kept: another load shows the new one.
  valueOf(notifier.load());
  EXPECT_EQ(notifier.info()->token, second.token);
}

TEST_F(McpInfoLiveTest, ListsTheRemoteAddressesWhileRemoteAccessRuns) {
  // The later waits depend on a remote-access event reaching this client. One published before the
  // socket is connected would be lost and the waits would run into their limit.
  ASSERT_TRUE(waitForEventStream(live));
  valueOf(remoteAccess.load());
  valueOf(notifier.load());
  EXPECT_TRUE(notifier.info()->remoteUrls.empty());

  valueOf(remoteAccess.setPassword("richtig-geheim"));
  RemoteAccessConfig config;
  config.enabled = true;
  // Picked at run time, so the listener does not collide with a port already taken on the machine.
  config.port = freeLoopbackPort();
  valueOf(remoteAccess.update(config));
  ASSERT_TRUE(waitUntil([&] { return remoteAccess.state().running; }, 15000));
  // A second wait is needed because the running state arrives first and only then triggers the
  // reload that brings the addresses. The test itself does not call load() again.
  ASSERT_TRUE(waitUntil([&] { return !notifier.info()->remoteUrls.empty(); }, 15000));
  for (const std::string& address : notifier.info()->remoteUrls) {
    EXPECT_TRUE(address.ends_with("/mcp")) << address;
  }
  const std::vector<std::string>& remote = notifier.info()->remoteUrls;
  const std::string expected = "https://studio.local:" + std::to_string(config.port) + "/mcp";
  EXPECT_NE(std::find(remote.begin(), remote.end(), expected), remote.end());

  // Switching off has to travel the same way back: event, reload, and an empty address list.
  config.enabled = false;
  valueOf(remoteAccess.update(config));
  ASSERT_TRUE(waitUntil([&] { return notifier.info()->remoteUrls.empty(); }, 15000));
  EXPECT_FALSE(notifier.loading());
}

}  // namespace
}  // namespace anvilo::test
