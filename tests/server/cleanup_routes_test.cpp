/*
 * Checks two things that hang on changes of the backend's state: the "project-space" key sent when
 * builds and cleans end, and the diagnosis kept for a run. The fixture starts a backend with its
 * own home and sets the run list directly on the backend's loop, so no real build is needed. Each
 * new list is compared by the server with the one before it, so the order of the setRuns calls is
 * part of the test. Events are read from a WebSocket and counted up to a marker, while diagnoses
 * are fetched over HTTP.
 */
#include "server/routes/cleanup_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "server/backend_fixture.h"
#include "support/environment.h"

namespace anvilo::test {
namespace {

// Returns a finished, constant object. A status change is therefore expressed by a new run with
// the same id in the next list, not by editing the old one.
SharedRun runOf(std::string id, RunKind kind, RunStatus status) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = "kunde";
  run.kind = kind;
  run.status = status;
  return std::make_shared<const BuildRun>(std::move(run));
}

// The backend with a home of the test's, its run list set directly.
class CleanupRoutesTest : public ::testing::Test {
 protected:
  // HOME has to point to the test's folder before the backend starts. The event connection is
  // opened after that and before any run list is set.
  CleanupRoutesTest() {
    env.set("HOME", fixture.home.path().c_str());
    fixture.start();
    events = fixture.events();
  }

  void setRuns(RunList runs) {
    // The list replaces the previous one as a whole, so a run left out of it disappears. The
    // change is made on the loop, where the backend's state lives.
    fixture.onLoop([&] { fixture.backend->state().runs().set(std::move(runs)); });
  }

  // The "project-space" keys that came since the last call: a marker key is
  // sent after them, so everything before it has arrived.
  int spaceEvents() {
    // The counter makes each marker unique, so one from an earlier call cannot end this count.
    const std::string marker = "marker-" + std::to_string(++markers);
    fixture.onLoop([&] { fixture.backend->events().invalidate(marker); });
    int count = 0;
    while (std::optional<std::string> frame = events->read()) {
      std::optional<ApiEvent> event = ApiEvent::decode(*frame);
      if (!event || event->topic != "invalidate") continue;
      if (event->data["key"] == marker) return count;
      if (event->data["key"] == "project-space") ++count;
    }
    ADD_FAILURE() << "no marker";
    return count;
  }

  // Declared first and so destroyed last: HOME stays redirected until the fixture is gone.
  ScopedEnv env;
  BackendFixture fixture;
  std::unique_ptr<WebSocketClient> events;
  int markers = 0;
};

TEST_F(CleanupRoutesTest, BuildAndCleanEndsTellTheSpaceOncePerChange) {
  SharedRun build1 = runOf("b1", RunKind::build, RunStatus::running);
  SharedRun build2 = runOf("b2", RunKind::build, RunStatus::queued);
  SharedRun upload = runOf("u1", RunKind::upload, RunStatus::running);
  SharedRun fix = runOf("f1", RunKind::fix, RunStatus::running);
  SharedRun clean = runOf("c1", RunKind::clean, RunStatus::running);
  // The first list holds only unfinished runs and serves as the state from which the later changes
  // are judged.
  setRuns({build1, build2, upload, fix, clean});
  EXPECT_EQ(spaceEvents(), 0) << "runs that only appear end nothing";

  // Two builds end in one change: one key.
  setRuns({runOf("b1", RunKind::build, RunStatus::success),
           runOf("b2", RunKind::build, RunStatus::failed), upload, fix, clean});
  EXPECT_EQ(spaceEvents(), 1);
  // Uploads and repairs do not touch the project's space.
  setRuns({runOf("u1", RunKind::upload, RunStatus::success),
           runOf("f1", RunKind::fix, RunStatus::failed), clean});
  EXPECT_EQ(spaceEvents(), 0);
  // A finished run changed again (a note) and a run finished when it first
  // shows up end nothing either.
  setRuns({runOf("b9", RunKind::build, RunStatus::success),
           runOf("u1", RunKind::upload, RunStatus::success), clean});
  // b9 keeps its final status and u1 drops out of the list; neither is a step from unfinished to
  // finished.
  setRuns({runOf("b9", RunKind::build, RunStatus::success), clean});
  EXPECT_EQ(spaceEvents(), 0);
  // Cancelling counts as an end too, since a clean may already have removed something. The
  // disappearance of b9 in the same change adds no second key.
  setRuns({runOf("c1", RunKind::clean, RunStatus::cancelled)});
  EXPECT_EQ(spaceEvents(), 1);
}

TEST_F(CleanupRoutesTest, TheDiagnosisOfARunIsKeptUntilTheRunsOrTheConfigurationChange) {
  const ClientResponse missing = fixture.get("/runs/gibtsnicht/diagnosis");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "Lauf gibtsnicht gibt es nicht.");

  const std::filesystem::path log = fixture.home.write("failed.log", "No space left on device\n");
  // The shared run is constant, so a copy is made to give it a log path.
  BuildRun failed = *runOf("r1", RunKind::build, RunStatus::failed);
  failed.logPath = log.string();
  setRuns(
      {std::make_shared<const BuildRun>(failed), runOf("r2", RunKind::build, RunStatus::success)});
  auto ids = [&](const std::string& runId) {
    std::vector<std::string> found;
    const ClientResponse answer = fixture.get("/runs/" + runId + "/diagnosis");
    EXPECT_EQ(answer.status, 200) << answer.body;
    for (const Json& diagnosis : answer.json()) found.push_back(diagnosis["failure"]["id"]);
    return found;
  };
  EXPECT_EQ(ids("r1"), (std::vector<std::string>{"no_space"}));
  EXPECT_EQ(ids("r2"), (std::vector<std::string>{}));

  // Only the file changes here. The old finding must still come back, which shows that the log was
  // not read again.
  fixture.home.write("failed.log", "all fine\n");
  EXPECT_EQ(ids("r1"), (std::vector<std::string>{"no_space"})) << "kept";
  // The note goes to r2, yet the diagnosis of r1 is renewed: a change to one run is enough to drop
  // what was kept for another.
  fixture.onLoop([&] { fixture.backend->state().runs().setNotes("r2", "Notiz"); });
  EXPECT_EQ(ids("r1"), (std::vector<std::string>{}));

  // The same check the other way round: an empty finding is kept as well, until the new artifact
  // root changes the configuration.
  fixture.home.write("failed.log", "No space left on device\n");
  EXPECT_EQ(ids("r1"), (std::vector<std::string>{})) << "kept";
  ASSERT_EQ(fixture
                .send("PUT", "/config/artifact-root",
                      Json{{"root", (fixture.home / "artefakte").string()}})
                .status,
            200);
  EXPECT_EQ(ids("r1"), (std::vector<std::string>{"no_space"}));
}

}  // namespace
}  // namespace anvilo::test
