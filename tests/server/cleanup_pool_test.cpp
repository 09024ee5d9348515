// The clean-up routes leave the event loop free: measuring, previews and
// deletions wait for the blocking pool. Here the pool is an event loop of the
// test's that runs only when the test says so, so a route that did its disk
// work on the worker's loop would answer before the pool ever ran.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "server/api_router.h"
#include "server/event_hub.h"
#include "server/routes/cleanup_routes.h"
#include "state/backend_state.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a real BackendState with two hand-driven event loops: "loop" for the server's own work and
// "pool" for blocking work. Nothing proceeds on either until the test polls it, which makes the
// order of steps exact without threads or waiting.
class CleanupOffTheLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.ensureDirectories();
    BackendStateOptions options;
    options.blockingExecutor = pool.get_executor();
    state = std::make_unique<BackendState>(loop.get_executor(), paths, options);
    state->load();
    state->config().setArtifactRoot((dir / "artefakte").string());
    hub = std::make_unique<EventHub>(loop.get_executor());
    registerCleanupRoutes(router, *state, *hub);
    // Lets work queued by loading and by setting the artifact root finish, so that it cannot mix
    // with the requests of a test.
    runBoth();

    fs::create_directories(dir / "artefakte/p/a/alt");
    // Set after the folder is complete; adding something to it later would make it look new again.
    fs::last_write_time(dir / "artefakte/p/a/alt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    writeFile(paths.logsDir() / "alt.log", "log");
    fs::last_write_time(paths.logsDir() / "alt.log",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    dir.write("app/build/a.txt", "a");
  }

  void runLoop() {
    // An io_context that has run out of work counts as stopped, and poll() would then return
    // without running anything until restart() is called.
    loop.restart();
    loop.poll();
  }
  void runBoth() {
    // A request hops from the loop to the pool and back, perhaps more than once, so the two take
    // turns. The last turn belongs to the loop, where the answer is completed.
    for (int i = 0; i < 4; ++i) {
      runLoop();
      pool.restart();
      pool.poll();
    }
    runLoop();
  }

  std::future<std::optional<Json>> dispatch(std::string method, std::string path,
                                            Json body = nullptr, StringMap query = {}) {
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.query = std::move(query);
    // Only schedules the coroutine; it starts with the next runLoop(). The future receives its
    // result or its exception.
    return asio::co_spawn(loop, router.dispatch(std::move(request)), asio::use_future);
  }

  TempDir dir;
  AppPaths paths{dir / "support"};
  // Both contexts are declared before the state, hub and router, so they outlive the objects that
  // hold their executors.
  asio::io_context loop;
  asio::io_context pool;
  std::unique_ptr<BackendState> state;
  std::unique_ptr<EventHub> hub;
  ApiRouter router;
};

TEST_F(CleanupOffTheLoop, EveryDiskRouteWaitsForThePool) {
  const std::string oldRun = (dir / "artefakte/p/a/alt").string();
  const std::string oldLog = (paths.logsDir() / "alt.log").string();
  StringMap spaceQuery;
  spaceQuery.set("path", (dir / "app").string());
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Json body;
    StringMap query;
  };
  // The deletion has to stay last, because the cases before it expect the old run and log to
  // exist.
  const Case cases[] = {
      {"space", "GET", "/cleanup/project-space", nullptr, spaceQuery},
      {"artifacts",
       "POST",
       "/cleanup/artifacts/preview",
       Json{{"keepDays", 180}, {"keepPerPreset", 10}},
       {}},
      {"logs", "POST", "/cleanup/logs/preview", Json{{"keepDays", 90}}, {}},
      {"delete",
       "POST",
       "/cleanup/delete",
       Json{{"candidates", Json::array({Json{{"path", oldRun}}, Json{{"path", oldLog}}})}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::future<std::optional<Json>> answer = dispatch(c.method, c.path, c.body, c.query);
    runLoop();
    // Only the loop has run so far. An answer at this point would mean that the route did its disk
    // work there.
    ASSERT_NE(answer.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(fs::exists(oldRun));
    EXPECT_TRUE(fs::exists(oldLog));
    runBoth();
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    const std::optional<Json> json = answer.get();
    ASSERT_TRUE(json);
    // For the previews this demands at least one candidate; for the deletion the object with its
    // "errors" key is enough.
    EXPECT_FALSE(json->empty()) << json->dump();
  }
  EXPECT_FALSE(fs::exists(oldRun));
  EXPECT_FALSE(fs::exists(oldLog));
}

}  // namespace
}  // namespace anvilo::test
