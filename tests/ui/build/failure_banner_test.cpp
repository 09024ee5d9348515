// The failure banner against a real backend (command runs that fail, succeed
// or are cancelled) and, for the factory's rare answers and deleted projects,
// against scripted run and configuration events.
#include "ui/build/failure_banner.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

// What the factory was asked for, and a button standing for the repair offer
// that calls the repeat callback.
struct FixRecorder {
  int calls = 0;
  std::optional<BuildRun> run;
  std::optional<Project> project;

  // The returned callable keeps a pointer to this recorder, so the recorder has to stay in place
  // for as long as a banner may call it. Each call overwrites run and project, so they describe
  // the latest request while calls counts them all.
  FailureFixFactory factory() {
    return [this](client::ClientState&, const BuildRun& failed, const std::optional<Project>& owner,
                  std::function<void()> rerun) -> QWidget* {
      ++calls;
      run = failed;
      project = owner;
      auto* fix = new QPushButton(QString::fromStdString("Reparieren " + failed.id));
      fix->setObjectName(QStringLiteral("fixOffer"));
      // The callback is copied into the connection because the parameter ends with the factory
      // call. With the button as context, the connection goes when the banner drops the offer.
      QObject::connect(fix, &QPushButton::clicked, fix, [rerun] { rerun(); });
      return fix;
    };
  }
};

// Null when the banner holds no offer, so tests check the result before clicking it.
QPushButton* offer(FailureBanner* banner) {
  return banner->findChild<QPushButton*>(QStringLiteral("fixOffer"));
}

class FailureBannerLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    // A fatal failure here skips the test body, while TearDown still runs.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    addLiveProject(live, "app");
    state = std::make_unique<client::ClientState>(live.sharedClient());
    settledValue(state->config().load());
    settledValue(state->runs().load());
    window.resize(700, 200);
    auto* column = new QVBoxLayout(&window);
    banner = new FailureBanner(*state, fixes.factory(), [this] { ++repeats; });
    column->addWidget(banner);
    column->addStretch(1);
    // isVisible() is true only if the parents are shown too, so without this the banner would
    // count as hidden in each check.
    window.show();
  }

  void TearDown() override {
    emptyLiveQueue(live);
    spinFor(300);
  }

  bool mirrorHas(const std::string& runId, RunStatus status) {
    return mirrorShows(*state, runId, status);
  }

  // Members are destroyed in reverse order: the window goes first and takes the banner with it,
  // while the recorder, the state and the backend that the banner relies on still exist.
  LiveBackend live;
  std::unique_ptr<client::ClientState> state;
  FixRecorder fixes;
  int repeats = 0;
  QWidget window;
  FailureBanner* banner = nullptr;
};

TEST_F(FailureBannerLive, ShowsTheRepairOfferWhileTheShownRunHasFailed) {
  EXPECT_FALSE(banner->isVisible()) << "no run shown";

  const std::string failed = startLiveCommands(live, "app", "exit 3");
  banner->setRunId(failed);
  ASSERT_TRUE(mirrorHas(failed, RunStatus::failed));
  // The mirror can hold the failed status before the banner has reacted to it, hence a second
  // wait.
  ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
  ASSERT_NE(offer(banner), nullptr);
  EXPECT_EQ(fixes.calls, 1);
  EXPECT_EQ(fixes.run->id, failed);
  ASSERT_TRUE(fixes.project.has_value());
  EXPECT_EQ(fixes.project->id, "app");
  offer(banner)->click();
  EXPECT_EQ(repeats, 1);

  // Another change of the same run keeps the offer as it is.
  QWidget* shown = banner->content();
  ASSERT_EQ(
      live.request("PUT", "/runs/" + failed + "/notes", Json{{"notes", "seltsam"}}.dump()).status,
      204);
  // Only once the new notes are in the mirror does an unchanged banner prove anything.
  ASSERT_TRUE(waitUntil([&] {
    for (const BuildRun& run : state->runs().state()) {
      if (run.id == failed) return run.notes == "seltsam";
    }
    return false;
  }));
  spinFor(50);
  // Comparing pointers catches an offer that was rebuilt to look the same, which its text would
  // not reveal.
  EXPECT_EQ(banner->content(), shown);
  EXPECT_EQ(fixes.calls, 1);

  // A new run: nothing while it runs, its own offer once it has failed.
  const std::string later = startLiveCommands(live, "app", "sleep 1; exit 1");
  // The one-second sleep keeps the run in the running state long enough to be observed there.
  banner->setRunId(later);
  // Checked without waiting: the offer of the previous run has to be gone as soon as setRunId
  // returns.
  EXPECT_FALSE(banner->isVisible());
  ASSERT_TRUE(mirrorHas(later, RunStatus::running));
  EXPECT_FALSE(banner->isVisible());
  ASSERT_TRUE(mirrorHas(later, RunStatus::failed));
  ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
  EXPECT_EQ(fixes.calls, 2);
  EXPECT_EQ(fixes.run->id, later);
  EXPECT_EQ(offer(banner)->text(), QString::fromStdString("Reparieren " + later));
}

TEST_F(FailureBannerLive, SuccessfulAndCancelledRunsShowNothing) {
  const std::string success = startLiveCommands(live, "app", "true");
  banner->setRunId(success);
  ASSERT_TRUE(mirrorHas(success, RunStatus::success));
  // There is no event to wait for when nothing should happen, so the banner gets 100 ms in which
  // it could wrongly appear.
  spinFor(100);
  EXPECT_FALSE(banner->isVisible());

  const std::string cancelled = startLiveCommands(live, "app", "sleep 30");
  banner->setRunId(cancelled);
  // Waiting for running first makes sure that the cancel hits a command in progress and not one
  // still queued.
  ASSERT_TRUE(mirrorHas(cancelled, RunStatus::running));
  ASSERT_EQ(live.request("POST", "/queue/" + cancelled + "/cancel").status, 204);
  ASSERT_TRUE(mirrorHas(cancelled, RunStatus::cancelled));
  spinFor(100);
  EXPECT_FALSE(banner->isVisible());
  // Stronger than a hidden banner: the factory was not even asked for either run.
  EXPECT_EQ(fixes.calls, 0);

  // An id the history does not hold shows nothing either.
  banner->setRunId("unbekannt");
  EXPECT_FALSE(banner->isVisible());
}

TEST(FailureBanner, NothingWithoutAnOfferAndNoProjectWhenItWasDeleted) {
  ScriptedClient client;
  Project app;
  app.id = "app";
  app.name = "App";
  app.path = "/work/app";
  ConfigState config;
  config.config.projects = {app};
  client.publishConfig(config);
  client.publishRuns({makeRun("r1", "app", RunStatus::failed)});

  QWidget window;
  auto* column = new QVBoxLayout(&window);
  FixRecorder fixes;
  // Three banners watch the same failed run: one whose factory returns a widget, one with an empty
  // std::function, which must not be called, and one whose factory returns null.
  auto* withOffer = new FailureBanner(client.state, fixes.factory(), [] {});
  auto* emptyFactory = new FailureBanner(client.state, FailureFixFactory(), [] {});
  int nullCalls = 0;
  auto* noWidget = new FailureBanner(
      client.state,
      [&](client::ClientState&, const BuildRun&, const std::optional<Project>&,
          std::function<void()>) -> QWidget* {
        ++nullCalls;
        return nullptr;
      },
      [] {});
  for (FailureBanner* banner : {withOffer, emptyFactory, noWidget}) {
    column->addWidget(banner);
    banner->setRunId("r1");
  }
  window.show();

  EXPECT_TRUE(withOffer->isVisible());
  EXPECT_EQ(fixes.project, app);
  EXPECT_FALSE(emptyFactory->isVisible());
  EXPECT_FALSE(noWidget->isVisible());
  EXPECT_EQ(nullCalls, 1);

  // The project deleted: the offer is made anew without it.
  client.publishConfig(ConfigState{});
  // No wait here, unlike after the transport events below: the banners have to be up to date when
  // publishConfig returns.
  EXPECT_EQ(fixes.calls, 2);
  EXPECT_EQ(fixes.project, std::nullopt);
  EXPECT_TRUE(withOffer->isVisible());

  // The run turning into another status by its event takes the offer away.
  BuildRun again = makeRun("r1", "app", RunStatus::running);
  client.transport->publish("run", again.toJson());
  ASSERT_TRUE(waitUntil([&] { return !withOffer->isVisible(); }));
  again.status = RunStatus::failed;
  client.transport->publish("run", again.toJson());
  ASSERT_TRUE(waitUntil([&] { return withOffer->isVisible(); }));
  EXPECT_EQ(fixes.calls, 3);
  // One call each for the first display, the deleted project and the second failure. A null answer
  // is therefore not remembered; the factory is asked again each time.
  EXPECT_EQ(nullCalls, 3);
  EXPECT_FALSE(noWidget->isVisible());
}

}  // namespace
}  // namespace anvilo::test
