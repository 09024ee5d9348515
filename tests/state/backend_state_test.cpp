/*
 * Exercises BackendState over a temporary folder: loading, settings that reach the services,
 * shared store lookups, merged uploads, diagnoses and the keychain. The fixture owns the
 * io_context and no other thread runs it, so a coroutine queued with start() moves only while
 * finish() turns the loop. SlowStores stands in for the stores; tests change its answers through
 * the shared pointer and read its call count to tell a new lookup from a kept one.
 */
#include "state/backend_state.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "services/build_queue.h"
#include "support/async.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Store answers that take a while, and fail when told to.
class SlowStores : public StoreUploadHooks {
 public:
  // The count rises before the wait, so failed lookups count too. The 50ms pause leaves the lookup
  // pending long enough for a second caller to meet it, and fail and buildNumber are read only
  // after it.
  asio::awaitable<std::map<StoreTarget, StoreLookup>> latestStoreBuilds(Project) const override {
    ++calls;
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    co_await timer.async_wait(asio::use_awaitable);
    if (fail) throw std::runtime_error("Store nicht erreichbar");
    StoreBuildInfo info;
    info.versionName = "2.0.0";
    info.buildNumber = buildNumber;
    co_return std::map<StoreTarget, StoreLookup>{{StoreTarget::googlePlay, StoreLookup{info, {}}}};
  }

  // Mutable because latestStoreBuilds is const.
  mutable int calls = 0;
  bool fail = false;
  int64_t buildNumber = 30;
};

class BackendStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.ensureDirectories();
    BackendStateOptions options;
    // The fixture keeps its own reference, so a test can still alter the answers once the state is
    // built.
    options.uploads = stores;
    state = std::make_unique<BackendState>(context.get_executor(), paths, options);
    state->load();
    project.id = "p";
    project.path = dir.path().string();
    // Every fixture test starts with this one project, "p", already in the configuration.
    state->config().upsertProject(project);
  }

  template <typename T>
  std::future<T> start(asio::awaitable<T> work) {
    // This only queues the work. Two calls in a row therefore both stand in the loop before either
    // has made a step. An exception from the coroutine is stored in the future.
    return asio::co_spawn(context, std::move(work), asio::use_future);
  }

  // Turns the loop on the test's own thread until the future is ready; calling get() straight away
  // would block forever, as nobody else runs the handlers. get() rethrows what the coroutine threw
  // and can be called once per future.
  template <typename T>
  T finish(std::future<T>& future) {
    while (future.wait_for(0s) != std::future_status::ready) context.run_one_for(10ms);
    return future.get();
  }

  // Members are destroyed in reverse order, so state goes before the stores, the guard and the
  // context it was built on, and the folder goes last.
  TempDir dir;
  AppPaths paths{dir / "support"};
  asio::io_context context;
  // Without the guard the context would stop once it ran out of work between two lookups, and
  // later run_one_for calls would return at once without running anything.
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::shared_ptr<SlowStores> stores = std::make_shared<SlowStores>();
  std::unique_ptr<BackendState> state;
  Project project;
};

TEST_F(BackendStateTest, LoadsWhatIsOnDiskAndCreatesTheConfiguration) {
  EXPECT_TRUE(std::filesystem::exists(paths.configFile()));
  EXPECT_FALSE(state->config().value().isLoading);
  EXPECT_EQ(state->currentConfig().projects.size(), 1u);

  // A second container over the same folder sees what the first wrote.
  BackendState again(context.get_executor(), paths);
  // Built with default options, so the project can only come from the files.
  again.load();
  ASSERT_TRUE(again.projectById("p"));
  EXPECT_FALSE(again.projectById("q"));
}

TEST_F(BackendStateTest, TheGitServiceAndTheQueueFollowTheSettings) {
  GitService before = state->gitService();
  EXPECT_EQ(before.shellMode(), ShellMode::loginShell);
  AppSettings settings = state->currentSettings();
  settings.shellMode = ShellMode::direct;
  settings.maxParallelBuilds = 4;
  static_cast<void>(state->settings().update(settings));
  EXPECT_EQ(state->gitService().shellMode(), ShellMode::direct);
  EXPECT_EQ(before.shellMode(), ShellMode::loginShell);  // a copy keeps its mode
  // The new values show without the loop having been turned since update().
  EXPECT_EQ(state->buildQueue().settings().maxParallelBuilds, 4);
}

TEST_F(BackendStateTest, CallersOfAStoreLookupShareOneAndItIsKeptUntilDropped) {
  // Both callers are queued before the loop runs, so the second arrives during the first one's
  // 50ms wait and joins it: two answers, one call.
  auto first = start(state->storeLookup("p"));
  auto second = start(state->storeLookup("p"));
  EXPECT_EQ(finish(first).at(StoreTarget::googlePlay).info->buildNumber, 30);
  EXPECT_EQ(finish(second).size(), 1u);
  EXPECT_EQ(stores->calls, 1);

  // The finished answer is served again, so the count stays at 1.
  auto kept = start(state->storeLookup("p"));
  finish(kept);
  EXPECT_EQ(stores->calls, 1);
  EXPECT_EQ(state->lastUploads("p").at(StoreTarget::googlePlay).buildNumber, 30);

  state->dropStoreLookup("p");
  // Only a new call to the stores can return 31.
  stores->buildNumber = 31;
  auto fresh = start(state->storeLookup("p"));
  EXPECT_EQ(finish(fresh).at(StoreTarget::googlePlay).info->buildNumber, 31);
  EXPECT_EQ(stores->calls, 2);

  // An unknown project gets an empty map and the stores are not asked.
  auto unknown = start(state->storeLookup("nobody"));
  EXPECT_TRUE(finish(unknown).empty());
  EXPECT_EQ(stores->calls, 2);
}

TEST_F(BackendStateTest, AFailedLookupReachesEveryCallerAndIsNotKept) {
  stores->fail = true;
  auto first = start(state->storeLookup("p"));
  auto second = start(state->storeLookup("p"));
  EXPECT_THROW(finish(first), std::runtime_error);
  EXPECT_THROW(finish(second), std::runtime_error);
  // The failure is not stored as a finished lookup, so the next caller asks again.
  EXPECT_EQ(state->finishedStoreLookup("p"), nullptr);
  stores->fail = false;
  auto again = start(state->storeLookup("p"));
  EXPECT_EQ(finish(again).size(), 1u);
  // One call for the shared failure and one for the retry.
  EXPECT_EQ(stores->calls, 2);
}

TEST_F(BackendStateTest, LastUploadsMergeTheHistoryWithTheStore) {
  UploadRecord record;
  record.projectId = "p";
  record.store = StoreTarget::googlePlay;
  record.versionName = "1.0.0";
  record.buildNumber = 40;
  record.uploadedAt = std::chrono::system_clock::now();
  state->uploadHistory().record(record);
  // The second record keeps the project, version and time of the first; only store and number
  // differ.
  record.store = StoreTarget::appStore;
  record.buildNumber = 3;
  state->uploadHistory().record(record);
  // Without a finished lookup the history alone counts.
  EXPECT_EQ(state->lastUploads("p").at(StoreTarget::googlePlay).buildNumber, 40);
  auto lookup = start(state->storeLookup("p"));
  finish(lookup);
  std::map<StoreTarget, LastUpload> uploads = state->lastUploads("p");
  EXPECT_EQ(uploads.at(StoreTarget::googlePlay).buildNumber, 40);  // the store's 30 is lower
  // The lookup answers for googlePlay alone, so this entry comes from the history.
  EXPECT_EQ(uploads.at(StoreTarget::appStore).buildNumber, 3);
  // A store found in neither source gets no entry.
  EXPECT_FALSE(uploads.contains(StoreTarget::macos));
}

TEST_F(BackendStateTest, DiagnosesOnlyFailedRuns) {
  std::filesystem::path log = paths.logFileFor("f");
  writeFile(log, "12:00:00.000 [err] pod: command not found\n");
  BuildRun failed;
  failed.id = "f";
  failed.projectId = "p";
  failed.status = RunStatus::failed;
  failed.logPath = log.string();
  failed.errorSummary = {"pod: command not found"};
  state->runs().upsert(failed);
  // The copy keeps the log path and the error summary, so only the status can explain the empty
  // diagnosis below.
  BuildRun ok = failed;
  ok.id = "ok";
  ok.status = RunStatus::success;
  state->runs().upsert(ok);
  EXPECT_FALSE(state->diagnosis("f").empty());
  EXPECT_TRUE(state->diagnosis("ok").empty());
  EXPECT_TRUE(state->diagnosis("missing").empty());
}

TEST(BackendStateKeychain, StoreSecretsGoThroughTheConfiguredSecurityProgram) {
  TempDir dir;
  AppPaths paths{dir / "support"};
  paths.ensureDirectories();
  FakeTools tools;
  FakeKeychain keychain(tools);
  asio::io_context context;
  BackendStateOptions options;
  // Keeps the write inside the fake keychain.
  options.securityProgram = keychain.program();
  BackendState state(context.get_executor(), paths, options);
  EXPECT_EQ(state.storeSecretStore().keychain().program(), keychain.program());

  const std::optional<std::string> failure = runAsync([&](auto) {
    return state.storeSecretStore().write("p", StoreSecret::webhookSecret, "geheim");
  });
  // write() returns a failure text, so nullopt means success.
  EXPECT_EQ(failure, std::nullopt);
  ASSERT_EQ(keychain.items().size(), 1u);
  // The account joins project id and secret name, which keeps the secrets of different projects
  // apart.
  EXPECT_EQ(keychain.items()[0].account, "p/webhook-secret");
}

}  // namespace
}  // namespace anvilo::test
