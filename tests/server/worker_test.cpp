#include "server/worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/free_port.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the worker's messages from its thread.
class Mailbox {
 public:
  std::function<void(WorkerMessage)> sink() {
    return [this](WorkerMessage message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
    };
  }

  // The first message with the tag, waiting up to `timeout`.
  std::optional<WorkerMessage> waitFor(std::string_view tag,
                                       std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<WorkerMessage> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const WorkerMessage& message : messages_) {
        if (message.is_array() && !message.empty() && message[0] == tag) {
          found = message;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WorkerMessage> messages_;
};

constexpr std::string_view kWorkerToken = "worker-token-0123456789abcdefghijklmnopqrst";

// The MCP connection data as the settings read them.
Json mcpInfo(uint16_t port) {
  ClientRequest request = ClientRequest::get("/api/v1/mcp");
  request.bearer(kWorkerToken);
  ClientResponse response = httpRequest(port, request);
  EXPECT_EQ(response.status, 200);
  return response.json();
}

// Starts a worker in the home folder with the known token and waits for its
// port.
std::optional<uint16_t> startWorker(const TempDir& home, Mailbox& mailbox,
                                    std::unique_ptr<BackendWorker>& worker,
                                    std::optional<uint16_t> preferredPort = std::nullopt) {
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = AppPaths(home / "support");
  start.preferredPort = preferredPort;
  start.token = std::string(kWorkerToken);
  worker = BackendWorker::start(std::move(start));
  std::optional<WorkerMessage> ready = mailbox.waitFor("ready");
  if (!ready) return std::nullopt;
  return (*ready)[1].get<uint16_t>();
}

TEST(BackendWorker, AnswersReadyWithPortAndTokenAndServesTheApi) {
  TempDir home;
  Mailbox mailbox;
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = AppPaths(home / "support");
  start.preferredPort = 0;
  auto worker = BackendWorker::start(std::move(start));
  std::optional<WorkerMessage> ready = mailbox.waitFor("ready");
  ASSERT_TRUE(ready);
  ASSERT_EQ(ready->size(), 3u);
  auto port = (*ready)[1].get<uint16_t>();
  std::string token = (*ready)[2].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(std::filesystem::exists(home / "support" / "config.json"));

  ClientRequest request = ClientRequest::post("/api/v1/downloads", "{}");
  EXPECT_EQ(httpRequest(port, request).status, 401);
  request.bearer(token);
  EXPECT_EQ(httpRequest(port, request).status, 400);
}

TEST(BackendWorker, StartRemovesKeyFoldersLeftByAnEarlierProcess) {
  TempDir home;
  const AppPaths paths(home / "support");
  const fs::path leftover = paths.tmpDir() / "asc-key-Ab12Cd";
  fs::create_directories(leftover);
  fs::create_directories(paths.runTmpDir("run-1"));
  writeFile(leftover / "AuthKey_K1.p8", "old key");
  writeFile(paths.runTmpDir("run-1") / "kept.txt", "a run's own");
  Mailbox mailbox;
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = paths;
  start.preferredPort = 0;
  auto worker = BackendWorker::start(std::move(start));
  ASSERT_TRUE(mailbox.waitFor("ready"));

  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(paths.runTmpDir("run-1") / "kept.txt"));
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(BackendWorker, KeepsTheSupportFolderAndItsFilesOwnerOnly) {
  const mode_t previous = ::umask(022);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "files of an earlier version" : "first start");
    TempDir home;
    const AppPaths paths(home / "support");
    if (earlier) {
      // As an earlier version left them: readable for everybody.
      fs::create_directories(paths.logsDir());
      writeFile(paths.configFile(),
                R"({"schemaVersion": 1, "artifactRoot": "~/Builds", "projects": []})");
      writeFile(paths.settingsFile(), "{}");
      writeFile(paths.runsFile(), R"({"schemaVersion": 1, "runs": []})");
      writeFile(paths.uploadsFile(), R"({"schemaVersion": 1, "uploads": []})");
      writeFile(paths.logFileFor("old-run"), "12:00:00.000 [av] Fertig.\n");
      for (const fs::path& file : {paths.configFile(), paths.settingsFile(), paths.runsFile(),
                                   paths.uploadsFile(), paths.logFileFor("old-run")}) {
        ::chmod(file.c_str(), 0644);
      }
      ::chmod(paths.logsDir().c_str(), 0755);
      ::chmod(paths.supportDir().c_str(), 0755);
    }
    Mailbox mailbox;
    std::unique_ptr<BackendWorker> worker;
    const std::optional<uint16_t> port = startWorker(home, mailbox, worker);
    ASSERT_TRUE(port);

    for (const fs::path& folder : {paths.supportDir(), paths.logsDir(), paths.tmpDir()}) {
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(modeOf(paths.configFile()), 0600u);
    if (earlier) {
      for (const fs::path& file : {paths.settingsFile(), paths.runsFile(), paths.uploadsFile(),
                                   paths.logFileFor("old-run")}) {
        EXPECT_EQ(modeOf(file), 0600u) << file;
      }
    }

    // Saves write the documents owner-only again.
    ClientRequest root{"PUT",
                       "/api/v1/config/artifact-root",
                       {},
                       Json{{"root", (home / "builds").string()}}.dump()};
    root.bearer(kWorkerToken);
    ASSERT_EQ(httpRequest(*port, root).status, 200);
    EXPECT_EQ(modeOf(paths.configFile()), 0600u);
    ClientRequest settings{"PUT", "/api/v1/settings", {}, "{}"};
    settings.bearer(kWorkerToken);
    ASSERT_EQ(httpRequest(*port, settings).status, 200);
    EXPECT_EQ(modeOf(paths.settingsFile()), 0600u);
  }
  ::umask(previous);
}

TEST(BackendWorker, HandsNotificationsAndUpdateChecksToTheWindow) {
  TempDir home;
  Mailbox mailbox;
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = AppPaths(home / "support");
  start.preferredPort = 0;
  start.token = "worker-token-0123456789abcdefghijklmnopqrst";
  auto worker = BackendWorker::start(std::move(start));
  std::optional<WorkerMessage> ready = mailbox.waitFor("ready");
  ASSERT_TRUE(ready);
  auto port = (*ready)[1].get<uint16_t>();
  EXPECT_EQ((*ready)[2], "worker-token-0123456789abcdefghijklmnopqrst");

  ClientRequest notify = ClientRequest::post(
      "/api/v1/mac/notify", Json{{"title", "Fertig"}, {"body", "Alles gebaut"}}.dump());
  notify.bearer("worker-token-0123456789abcdefghijklmnopqrst");
  EXPECT_EQ(httpRequest(port, notify).status, 204);
  std::optional<WorkerMessage> shown = mailbox.waitFor("notify");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (Json::array({"notify", "Fertig", "Alles gebaut"})));

  ClientRequest check = ClientRequest::post("/api/v1/mac/self-update/check", "");
  check.bearer("worker-token-0123456789abcdefghijklmnopqrst");
  EXPECT_EQ(httpRequest(port, check).status, 204);
  std::optional<WorkerMessage> update = mailbox.waitFor("self-update");
  ASSERT_TRUE(update);
  EXPECT_EQ(*update, Json::array({"self-update"}));
}

TEST(BackendWorker, TakesAFreePortWhenThePreferredOneIsTaken) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor taken(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t takenPort = taken.local_endpoint().port();

  TempDir home;
  Mailbox mailbox;
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = AppPaths(home / "support");
  start.preferredPort = takenPort;
  auto worker = BackendWorker::start(std::move(start));
  std::optional<WorkerMessage> ready = mailbox.waitFor("ready");
  ASSERT_TRUE(ready);
  auto port = (*ready)[1].get<uint16_t>();
  EXPECT_NE(port, takenPort);
  EXPECT_NE(port, 0);
}

TEST(BackendWorker, ListensOnThePreferredPortKeptInMcpJson) {
  TempDir home;
  const uint16_t preferred = freeLoopbackPort();
  home.write("support/mcp.json", Json{{"port", preferred}}.dump());
  Mailbox mailbox;
  std::unique_ptr<BackendWorker> worker;
  std::optional<uint16_t> port = startWorker(home, mailbox, worker);
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, preferred);
  Json info = mcpInfo(*port);
  EXPECT_EQ(info["localUrl"], "http://127.0.0.1:" + std::to_string(preferred) + "/mcp");
  EXPECT_EQ(info["port"], preferred);
  EXPECT_EQ(info["preferredPort"], preferred);
}

TEST(BackendWorker, ShowsTheBoundPortBesideATakenPreferredOne) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor taken(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t takenPort = taken.local_endpoint().port();

  TempDir home;
  home.write("support/mcp.json", Json{{"port", takenPort}}.dump());
  Mailbox mailbox;
  std::unique_ptr<BackendWorker> worker;
  std::optional<uint16_t> port = startWorker(home, mailbox, worker);
  ASSERT_TRUE(port);
  EXPECT_NE(*port, takenPort);
  Json info = mcpInfo(*port);
  EXPECT_EQ(info["localUrl"], "http://127.0.0.1:" + std::to_string(*port) + "/mcp");
  EXPECT_EQ(info["port"], *port);
  EXPECT_EQ(info["preferredPort"], takenPort);
}

TEST(BackendWorker, AStartPortSteersTheBindButNotTheKeptPreferredPort) {
  TempDir home;
  Mailbox mailbox;
  std::unique_ptr<BackendWorker> worker;
  const uint16_t asked = freeLoopbackPort();
  std::optional<uint16_t> port = startWorker(home, mailbox, worker, asked);
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, asked);
  Json info = mcpInfo(*port);
  EXPECT_EQ(info["port"], asked);
  EXPECT_EQ(info["preferredPort"], 8788);
  EXPECT_EQ(readFile(home / "support" / "mcp.json"),
            "{\n  \"token\": \"" + info["token"].get<std::string>() + "\",\n  \"port\": 8788\n}");
}

TEST(BackendWorker, AStartThatFailsAnswersFailedWithTheReason) {
  TempDir home;
  // The support folder cannot be made below a file.
  std::filesystem::path blocker = home.write("file", "x");
  Mailbox mailbox;
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = AppPaths(blocker / "support");
  auto worker = BackendWorker::start(std::move(start));
  std::optional<WorkerMessage> failed = mailbox.waitFor("failed");
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->size(), 3u);
  EXPECT_FALSE((*failed)[1].get<std::string>().empty());
  EXPECT_FALSE(mailbox.waitFor("ready", 100ms).has_value());
}

TEST(BackendWorker, AWaitedStartReturnsReadyOrFailedAndForwardsLaterMessages) {
  TempDir home;
  Mailbox mailbox;
  WorkerStart start;
  start.reply = mailbox.sink();
  start.paths = AppPaths(home / "support");
  start.preferredPort = 0;
  start.token = "worker-token-0123456789abcdefghijklmnopqrst";
  BackendWorker::Settled ready = BackendWorker::startAndWait(std::move(start), 10s);
  ASSERT_TRUE(ready.worker);
  ASSERT_TRUE(ready.message);
  EXPECT_EQ((*ready.message)[0], "ready");
  EXPECT_EQ((*ready.message)[2], "worker-token-0123456789abcdefghijklmnopqrst");
  ClientRequest notify = ClientRequest::post(
      "/api/v1/mac/notify", Json{{"title", "Fertig"}, {"body", "Alles gebaut"}}.dump());
  notify.bearer("worker-token-0123456789abcdefghijklmnopqrst");
  EXPECT_EQ(httpRequest((*ready.message)[1].get<uint16_t>(), notify).status, 204);
  EXPECT_TRUE(mailbox.waitFor("ready"));
  EXPECT_TRUE(mailbox.waitFor("notify"));

  WorkerStart broken;
  broken.paths = AppPaths(home.write("file", "x") / "support");
  BackendWorker::Settled failed = BackendWorker::startAndWait(std::move(broken), 10s);
  ASSERT_TRUE(failed.message);
  EXPECT_EQ((*failed.message)[0], "failed");
}

TEST(BackendHarness, RunsTheWorkerInAHomeFolderUntilItsInputCloses) {
  TempDir home;
  HarnessProcess harness(home.path(), "harness-token-0123456789abcdefghijklmnopqrs");
  EXPECT_EQ(harness.token(), "harness-token-0123456789abcdefghijklmnopqrs");
  ClientRequest request = ClientRequest::post("/api/v1/downloads", "{}");
  request.bearer(harness.token());
  EXPECT_EQ(httpRequest(harness.port(), request).status, 400);
  EXPECT_TRUE(std::filesystem::exists(home / "Library" / "Application Support" / "com.qv.anvilo" /
                                      "config.json"));
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace anvilo::test
