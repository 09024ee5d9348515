// The official MCP TypeScript SDK client (tests/mcp/peer) against the
// headless backend: what an AI agent really sends, not what we think it sends.
// Needs node and npm on PATH; the SDK is installed once with "npm ci" into the
// build folder and kept while the lock file stays the same.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "mcp/mcp_server.h"
#include "mcp/sdk_peer.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sdk_peer::onPath;
using sdk_peer::Outcome;
using sdk_peer::run;

TEST(McpPeer, TheSdkClientInitializesPingsAndListsTheTools) {
  const std::optional<fs::path> node = onPath("node");
  const std::optional<fs::path> npm = onPath("npm");
  if (!node || !npm) {
    GTEST_SKIP() << "node und npm fehlen auf PATH: der Test mit dem MCP-SDK als Gegenstelle "
                    "braucht beide (Debian: apt-get install nodejs npm).";
  }
  const fs::path install = sdk_peer::installFolder();
  ASSERT_TRUE(sdk_peer::installPeer(*npm));

  TempDir home;
  HarnessProcess backend(home.path());
  ClientRequest ask = ClientRequest::get("/api/v1/mcp");
  ask.bearer(backend.token());
  ClientResponse info = httpRequest(backend.port(), ask);
  ASSERT_EQ(info.status, 200);
  const std::string token = info.json()["token"].get<std::string>();
  const std::string url = "http://127.0.0.1:" + std::to_string(backend.port()) + "/mcp";

  Outcome peer = run(*node, {"peer.mjs", url}, install, {{"ANVILO_MCP_TOKEN", token}}, 120s);
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  Json said = Json::parse(peer.out);
  EXPECT_EQ(said["serverInfo"], (Json{{"name", "qv-anvilo"}, {"version", "1.0.0"}}));
  // The SDK asks for a newer version than we know; it takes our first one.
  EXPECT_EQ(said["protocolVersion"], "2025-06-18");
  EXPECT_EQ(said["capabilities"], (Json{{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ(said["instructions"], std::string(McpServer::instructions()));
  EXPECT_EQ(said["ping"], Json::object());
  // All tools, each under a name of its own (their forms are checked in
  // mcp_tools_peer_test).
  ASSERT_TRUE(said["tools"].is_array());
  std::set<std::string> names;
  for (const Json& tool : said["tools"]) names.insert(tool.value("name", ""));
  EXPECT_EQ(said["tools"].size(), 22u) << said["tools"].dump();
  EXPECT_EQ(names.size(), said["tools"].size());
  EXPECT_FALSE(names.contains(""));

  // Without the right bearer the client gets no further than its first request.
  Outcome refused =
      run(*node, {"peer.mjs", url}, install, {{"ANVILO_MCP_TOKEN", token + "x"}}, 120s);
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Token fehlt oder ist falsch"), std::string::npos) << refused.err;
  EXPECT_EQ(backend.stop(), 0);
}

}  // namespace
}  // namespace anvilo::test
