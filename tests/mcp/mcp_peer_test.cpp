// The official MCP TypeScript SDK client (tests/mcp/peer) against the
// headless backend: what an AI agent really sends, not what we think it sends.
// Needs node and npm on PATH; the SDK is installed once with "npm ci" into the
// build folder and kept while the lock file stays the same.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "core/child_process.h"
#include "core/shell.h"
#include "core/strings.h"
#include "mcp/mcp_server.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

#ifndef ANVILO_MCP_PEER_SOURCE
#error "ANVILO_MCP_PEER_SOURCE (the folder tests/mcp/peer) must be defined"
#endif
#ifndef ANVILO_MCP_PEER_INSTALL
#error "ANVILO_MCP_PEER_INSTALL (where the peer is installed) must be defined"
#endif

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's path on this process's PATH, as "command -v" finds it.
std::optional<fs::path> onPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  bool timedOut = false;
};

asio::awaitable<void> runBounded(ChildProcess& child, std::chrono::seconds limit,
                                 Outcome& outcome) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto collect = [&outcome](bool isStdErr, std::string line) {
    (isStdErr ? outcome.err : outcome.out) += line + "\n";
  };
  std::variant<int, std::monostate> ended =
      co_await (child.run(collect) || timer.async_wait(asio::use_awaitable));
  if (ended.index() == 0) {
    outcome.exitCode = std::get<0>(ended);
  } else {
    outcome.timedOut = true;
    child.signalGroup(SIGKILL);
  }
}

// Runs the program to its end (killed after `limit`) in the folder, with
// this process's environment plus `extra`.
Outcome run(const fs::path& program, std::vector<std::string> args, const fs::path& folder,
            const StringMap& extra, std::chrono::seconds limit) {
  ProcessSpec spec;
  spec.executable = program.string();
  spec.args = std::move(args);
  spec.environment = inheritableEnvironment();
  for (const auto& [name, value] : extra) spec.environment.set(name, value);
  spec.workingDirectory = folder;
  asio::io_context context;
  Outcome outcome;
  auto child = ChildProcess::start(context.get_executor(), spec);
  auto done = asio::co_spawn(context, runBounded(*child, limit, outcome), asio::use_future);
  context.run();
  done.get();
  return outcome;
}

// The peer with its SDK in the install folder; npm ci runs only when the
// installed lock differs from the repository's. Fails the test when npm
// fails.
bool installPeer(const fs::path& npm, const fs::path& source, const fs::path& install) {
  fs::create_directories(install);
  for (const char* name : {"package.json", "package-lock.json", "peer.mjs"}) {
    fs::copy_file(source / name, install / name, fs::copy_options::overwrite_existing);
  }
  const fs::path stamp = install / "node_modules" / ".anvilo-installed-lock";
  const std::string lock = readFile(source / "package-lock.json");
  if (fs::exists(stamp) && readFile(stamp) == lock) return true;
  Outcome installed =
      run(npm, {"ci", "--no-audit", "--no-fund", "--loglevel=error"}, install, {}, 600s);
  if (installed.exitCode != 0) {
    ADD_FAILURE() << "npm ci in " << install << " scheiterte (" << installed.exitCode
                  << (installed.timedOut ? ", Zeit abgelaufen" : "") << "):\n"
                  << installed.out << installed.err;
    return false;
  }
  writeFile(stamp, lock);
  return true;
}

TEST(McpPeer, TheSdkClientInitializesPingsAndListsTheTools) {
  const std::optional<fs::path> node = onPath("node");
  const std::optional<fs::path> npm = onPath("npm");
  if (!node || !npm) {
    GTEST_SKIP() << "node und npm fehlen auf PATH: der Test mit dem MCP-SDK als Gegenstelle "
                    "braucht beide (Debian: apt-get install nodejs npm).";
  }
  const fs::path install = ANVILO_MCP_PEER_INSTALL;
  ASSERT_TRUE(installPeer(*npm, ANVILO_MCP_PEER_SOURCE, install));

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
  // Each tool under a name of its own, the run tools among them.
  ASSERT_TRUE(said["tools"].is_array());
  std::set<std::string> names;
  for (const Json& tool : said["tools"]) names.insert(tool.value("name", ""));
  EXPECT_EQ(names.size(), said["tools"].size());
  for (const char* name : {"list_projects", "start_build", "list_runs", "get_run", "get_run_log",
                           "wait_for_run", "upload_build", "cancel_run", "list_uploads"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }

  // Without the right bearer the client gets no further than its first request.
  Outcome refused =
      run(*node, {"peer.mjs", url}, install, {{"ANVILO_MCP_TOKEN", token + "x"}}, 120s);
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Token fehlt oder ist falsch"), std::string::npos) << refused.err;
  EXPECT_EQ(backend.stop(), 0);
}

}  // namespace
}  // namespace anvilo::test
