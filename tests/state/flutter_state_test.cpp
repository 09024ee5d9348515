/*
 * Runs a BackendState whose release list download is replaced by a coroutine over a shared struct,
 * so a test decides what the next download returns or throws and can count how often it was asked
 * for. The fixture pins one project to a Flutter version, registers it and pumps its own
 * io_context until a coroutine of the state is done. The state keeps both the project's toolchain
 * and the list, so a test that changes either has to drop the kept one before a plan shows the
 * change.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "services/toolchain/flutter_releases.h"
#include "state/backend_state.h"
#include "support/flutter_release_list.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The state container over a release list that a test hands out by hand.
class FlutterStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.ensureDirectories();
    dir.write("app/.fvmrc", R"({"flutter": "3.35.2"})");
    BackendStateOptions options;
    // The closure shares ownership of the list, so what a test later changes through the fixture's
    // pointer is what the next download sees.
    options.flutterReleasesTransport =
        [list = list](std::string address) -> asio::awaitable<std::string> {
      // Noted before the failure is thrown, so failed downloads count too.
      list->addresses.push_back(address);
      if (list->failure) throw FlutterReleasesException(*list->failure);
      co_return list->text;
    };
    state = std::make_unique<BackendState>(context.get_executor(), paths, options);
    state->load();
    Project project;
    project.id = "app";
    project.path = (dir / "app").string();
    state->config().upsertProject(project);
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    // The exception of a failed coroutine is stored in the future and thrown again by get(), which
    // the EXPECT_THROW checks below rely on.
    auto future = asio::co_spawn(context, std::move(work), asio::use_future);
    while (future.wait_for(0s) != std::future_status::ready) context.run_one_for(10ms);
    return future.get();
  }

  std::string planCurrent() {
    const std::optional<FlutterUpdatePlan> plan = run(state->flutterUpdatePlan("app"));
    return plan ? plan->current : "none";
  }

  struct List {
    std::string text = publishedReleaseList({{"3.38.5"}, {"3.35.7"}});
    std::optional<std::string> failure;
    std::vector<std::string> addresses;
  };

  // Order matters here: the paths are built from the folder, and the state, declared last, is
  // destroyed before the context it runs on.
  TempDir dir;
  AppPaths paths{dir / "support"};
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::shared_ptr<List> list = std::make_shared<List>();
  std::unique_ptr<BackendState> state;
};

// Replacing the origin changes only the front of the address; the path behind it stays the same.
TEST_F(FlutterStateTest, TheListComesFromThePublicStorageUnlessTheOriginIsReplaced) {
  BackendState plain(context.get_executor(), paths);
  EXPECT_EQ(plain.flutterReleases().releasesUri(),
            "https://storage.googleapis.com/flutter_infra_release/releases/releases_macos.json");
  BackendStateOptions options;
  options.origins.flutterReleaseStorage = "http://127.0.0.1:9";
  BackendState elsewhere(context.get_executor(), paths, options);
  EXPECT_EQ(elsewhere.flutterReleases().releasesUri(),
            "http://127.0.0.1:9/flutter_infra_release/releases/releases_macos.json");
}

TEST_F(FlutterStateTest, PlansFollowTheirToolchainAndTheList) {
  EXPECT_EQ(planCurrent(), "3.35.2");
  dir.write("app/.fvmrc", R"({"flutter": "3.38.5"})");
  // The file names 3.38.5 by now, but the toolchain read for the first plan is still kept.
  EXPECT_EQ(planCurrent(), "3.35.2");
  state->dropProjectToolchain("app");
  EXPECT_EQ(planCurrent(), "3.38.5");
  EXPECT_EQ(list->addresses.size(), 1u);

  // A failed download fails the plans until the list is dropped.
  list->failure = "Release-Liste nicht abrufbar (HTTP 500).";
  state->dropFlutterReleaseList();
  for (int read = 0; read < 2; ++read) {
    EXPECT_THROW(run(state->flutterUpdatePlan("app")), FlutterReleasesException);
    EXPECT_THROW(run(state->flutterReleaseList()), FlutterReleasesException);
  }
  // Four failing reads made one download, the second in total, because the failure is kept like a
  // list would be.
  EXPECT_EQ(list->addresses.size(), 2u);
  list->failure.reset();
  state->dropFlutterReleaseList();
  EXPECT_EQ(planCurrent(), "3.38.5");
  EXPECT_EQ(list->addresses.size(), 3u);

  // An unknown project has neither a plan nor Android levels.
  EXPECT_FALSE(run(state->flutterUpdatePlan("nope")));
  EXPECT_EQ(run(state->androidSdkStatus("nope")), AndroidSdkStatus{});
}

}  // namespace
}  // namespace anvilo::test
