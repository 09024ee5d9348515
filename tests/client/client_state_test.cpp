// The client state container and what it derives: the selection, the pending
// runs, the file questions, and the keyed families (path existence, store
// lookups, last uploads), against a transport that records what is sent.
#include "client/client_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirror_transport.h"

namespace anvilo::test::mirrors {
namespace {

using client::ClientState;
using client::FamilyEntry;
using client::LastUploads;
using client::Selection;
using client::StoreLookups;

// Name and path derive from the id, so two calls with the same id give equal records: project("b")
// is named "App b" at "/work/b" each time. The selection tests rely on this when they publish the
// same project twice and expect no announcement.
Project project(std::string id) {
  Project made;
  made.id = std::move(id);
  made.name = "App " + made.id;
  made.path = "/work/" + made.id;
  return made;
}

// Wraps the configuration under the key "config", the shape in which the tests publish it as an
// event. The artifact root is a parameter so that a test can change the configuration without
// touching a project.
Json configWith(std::vector<Project> projects, std::string artifactRoot = "~/B") {
  AppConfig config;
  config.projects = std::move(projects);
  config.artifactRoot = std::move(artifactRoot);
  return Json{{"config", config.toJson()}};
}

// The parse result is dereferenced without a check, so the text must be a valid ISO date and time.
TimePoint at(const char* text) { return *parseIsoDateTime(text); }

// The upload time is fixed, so it cannot decide between two records of one store. What tells them
// apart is the build number and their place in the published list.
Json uploadRecord(std::string projectId, std::string store, int64_t buildNumber,
                  std::string version) {
  return Json{{"projectId", std::move(projectId)},
              {"store", std::move(store)},
              {"uploadedAt", "2024-05-01T10:00:00.000"},
              {"versionName", std::move(version)},
              {"buildNumber", buildNumber}};
}

class ClientStateTest : public ::testing::Test {
 protected:
  // Must be declared before the state: members are built in declaration order, and the state's
  // initializer hands this transport to its client.
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ClientState state{std::make_shared<ApiClient>(transport)};

  // Publishes a configuration and then runs the loop for a fixed time instead of waiting for a
  // condition. Some callers expect that nothing is announced, and then there would be no condition
  // to wait for.
  void showConfig(std::vector<Project> projects, std::string artifactRoot = "~/B") {
    transport->publish("config", configWith(std::move(projects), std::move(artifactRoot)));
    spinFor(20);
  }
};

TEST_F(ClientStateTest, BuildingRegistersListenersButLoadsNothing) {
  // Gives a request that building the state might have started the time to show up in the record.
  // Without the spin the check for an empty list could pass too early.
  spinFor(20);
  EXPECT_TRUE(transport->sent.empty());
  // Compares addresses, not contents: both accessors must hand out the same object. The next check
  // does the same for the client, reached once by reference and once by shared pointer.
  EXPECT_EQ(&state.pubspecService(), &state.projectFiles());
  EXPECT_EQ(&state.api(), state.sharedApi().get());
  // The listeners are there: an event reaches its mirror.
  transport->publish("settings", Json{{"maxParallelBuilds", 2}});
  ASSERT_TRUE(waitUntil([&] { return state.settings().state().maxParallelBuilds == 2; }));
}

// ---- selection ------------------------------------------------------------------

TEST_F(ClientStateTest, SelectedProjectFollowsTheIdAndFallsBackToTheFirstProject) {
  Selection& selection = state.selection();
  EXPECT_EQ(selection.selectedTab(), AppTab::build);
  EXPECT_FALSE(selection.selectedProjectId());
  EXPECT_FALSE(selection.selectedProject()) << "no projects";
  EXPECT_FALSE(selection.repeatRunRequest());

  // One row: the projects in the configuration, the id set as selected, and the id of the project
  // that must then be shown. An empty "shown" means that no project is selected at all.
  struct Case {
    const char* name;
    std::vector<std::string> projects;
    std::optional<std::string> selectedId;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"nothing selected", {"a", "b"}, std::nullopt, "a"},
      {"selected", {"a", "b"}, "b", "b"},
      {"deleted meanwhile", {"a", "b"}, "gone", "a"},
      {"no projects", {}, "b", std::nullopt},
  };
  // The rows share one state, so each overwrites the configuration and the selection the row
  // before it left. In "deleted meanwhile" the id "gone" is not among "a" and "b", so the first
  // project "a" is shown although the stored id names another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Project> projects;
    for (const std::string& id : c.projects) projects.push_back(project(id));
    showConfig(projects);
    selection.setSelectedProjectId(c.selectedId);
    // Copied into an optional so that the row without projects compares as empty on both sides
    // instead of dereferencing a missing project.
    std::optional<std::string> shown;
    if (selection.selectedProject()) shown = selection.selectedProject()->id;
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(ClientStateTest, SelectionAnnouncesOnlyRealChanges) {
  Selection& selection = state.selection();
  // The counters are attached before the first configuration arrives, so each count below is a
  // total from zero.
  SignalCount tab(&selection, &Selection::tabChanged);
  SignalCount id(&selection, &Selection::projectIdChanged);
  SignalCount shown(&selection, &Selection::projectChanged);
  SignalCount repeat(&selection, &Selection::repeatRunRequestChanged);

  showConfig({project("a"), project("b")});
  // No id was ever set here. The fallback to the first project alone moves the shown project from
  // none to "a", and that counts as a change.
  EXPECT_EQ(shown.count(), 1) << "the first project appeared";
  selection.setSelectedProjectId("b");
  selection.setSelectedProjectId("b");
  // The second call sets the id it already has, so the id is announced once. The shown project
  // went from none to "a" and then to "b", which makes two.
  EXPECT_EQ(id.count(), 1);
  EXPECT_EQ(shown.count(), 2);
  // A change elsewhere in the configuration leaves the selected project.
  showConfig({project("a"), project("b")}, "/Volumes/Builds");
  // Only the artifact root differs. The new event brings a fresh but equal record of "b", so the
  // comparison has to go by value; comparing objects by address would announce a third change.
  EXPECT_EQ(shown.count(), 2);
  // A change of the selected project itself is announced.
  Project renamed = project("b");
  renamed.name = "Neu";
  showConfig({project("a"), renamed});
  // The id is still "b" and only the name differs, so a comparison by id alone would miss this
  // change and leave views with the old name.
  EXPECT_EQ(shown.count(), 3);
  EXPECT_EQ(selection.selectedProject()->name, "Neu");

  selection.setSelectedTab(AppTab::history);
  selection.setSelectedTab(AppTab::history);
  EXPECT_EQ(tab.count(), 1);
  EXPECT_EQ(selection.selectedTab(), AppTab::history);

  BuildRun run;
  run.id = "r1";
  selection.setRepeatRunRequest(run);
  selection.setRepeatRunRequest(run);
  selection.setRepeatRunRequest(std::nullopt);
  // Three calls, two changes: from none to the run, the same run again, and back to none.
  EXPECT_EQ(repeat.count(), 2);
}

// ---- pending runs -----------------------------------------------------------------

TEST_F(ClientStateTest, PendingRunsAreTheRunsWithOpenChecklistsInHistoryOrder) {
  // Each flag becomes one checklist item with the keys "k0", "k1" and so on. The flags {true,
  // false} give a ticked "k0" and an open "k1", which leaves the checklist open as a whole.
  auto runWith = [](std::string id, RunStatus status, std::vector<bool> done) {
    BuildRun run;
    run.id = std::move(id);
    run.projectId = "a";
    run.status = status;
    run.startedAt = at("2024-05-01T10:00:00.000");
    for (size_t i = 0; i < done.size(); ++i) {
      run.checklist.push_back(ChecklistItem{"k" + std::to_string(i), "Punkt", done[i], {}});
    }
    return run;
  };
  // Attached before the runs are published, since the number of announcements is part of what is
  // checked.
  SignalCount changed(&state.pendingRuns(), &client::PendingRuns::changed);
  // All four runs carry the same start time, so the times cannot explain the expected order.
  // "new-open" is published last and must come first.
  for (const BuildRun& run : {runWith("old-open", RunStatus::success, {true, false}),
                              runWith("all-done", RunStatus::success, {true}),
                              runWith("failed-open", RunStatus::failed, {false}),
                              runWith("new-open", RunStatus::success, {false})}) {
    transport->publish("run", run.toJson());
  }
  // Waits for the mirror of all runs, not for the pending list: two of the four never enter that
  // list, so its size would not tell when the last event has arrived.
  ASSERT_TRUE(waitUntil([&] { return state.runs().state().size() == 4; }));
  std::vector<std::string> ids;
  for (const BuildRun& run : state.pendingRuns().state()) ids.push_back(run.id);
  // "all-done" has no open item, and "failed-open" has one but did not succeed, so both stay out.
  // The two runs that enter the list account for the two announcements checked next.
  EXPECT_EQ(ids, (std::vector<std::string>{"new-open", "old-open"}));
  EXPECT_EQ(changed.count(), 2);

  // "k0" is the only item of "new-open", so ticking it closes the checklist. The list is checked
  // right after the call without running the loop, so the run must leave it at once and not only
  // when an answer or event comes in.
  state.runs().toggleChecklistItem("new-open", "k0");
  ASSERT_EQ(state.pendingRuns().state().size(), 1u);
  EXPECT_EQ(state.pendingRuns().state()[0].id, "old-open");
}

// The pending list refers to the mirror's own runs; it must follow every move
// of that list (runs put in front, removed, a reload) and still announce only
// changes of what it holds.
TEST_F(ClientStateTest, PendingRunsFollowTheMirrorAndAnnounceOnlyRealChanges) {
  // Builds equal runs for equal arguments, with a single item "k" that is ticked exactly when the
  // run is not open. Publishing such a run a second time is therefore a repeat without any change.
  auto runWith = [](std::string id, bool open) {
    BuildRun run;
    run.id = std::move(id);
    run.projectId = "a";
    run.status = RunStatus::success;
    run.startedAt = at("2024-05-01T10:00:00.000");
    run.checklist.push_back(ChecklistItem{"k", "Punkt", !open, {}});
    return run;
  };
  // Also serves as a flag for the responder below: while this list holds something, the first load
  // has not been answered yet.
  std::vector<BuildRun> answer = {runWith("open-a", true), runWith("done-b", false),
                                  runWith("open-c", true)};
  // The first load answers the list above; later ones the mirror's own list.
  Json first = Json::array();
  for (const BuildRun& run : answer) first.push_back(run.toJson());
  // The answer list is captured by reference because clearing it marks the first load as served,
  // while the prepared JSON is a copy. Later loads echo the mirror's current runs, so a reload
  // brings equal data. Other requests, such as one for a ticked item, get an empty object.
  transport->respond = [&, first](const SentRequest& request) -> Json {
    if (request.path != "/runs") return Json::object();
    if (!answer.empty()) {
      answer.clear();
      return first;
    }
    Json list = Json::array();
    for (const BuildRun& run : state.runs().state()) list.push_back(run.toJson());
    return list;
  };
  SignalCount changed(&state.pendingRuns(), &client::PendingRuns::changed);
  valueOf(state.runs().load());
  // Reads the pending list anew on each call. A reference kept across the steps would not show
  // whether the list still follows the mirror after its runs have moved.
  auto pendingIds = [&] {
    std::vector<std::string> ids;
    for (const BuildRun& run : state.pendingRuns().state()) ids.push_back(run.id);
    return ids;
  };
  ASSERT_EQ(pendingIds(), (std::vector<std::string>{"open-a", "open-c"}));
  ASSERT_EQ(changed.count(), 1);

  // Same id and still open, only the notes differ. The pending ids stay the same while one change
  // is due, so this tells a comparison of whole runs from one of ids.
  BuildRun noted = runWith("open-a", true);
  noted.notes = "geprüft";
  // One step: what to do, the condition that shows it has arrived, the pending ids expected
  // afterwards, and how many announcements it may add. The condition is null where nothing visible
  // has to be waited for; then the fixed spin in the loop has to cover it.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<bool()> done;
    std::vector<std::string> pending;
    int changes;
  };
  // The number of runs after the first load, from which the sizes in the steps are reckoned.
  const size_t size = 3;
  // Captures the wanted size by value, because the returned condition is called long after this
  // call has ended; a reference to the parameter would dangle.
  auto sizeIs = [&](size_t wanted) {
    return [&, wanted] { return state.runs().state().size() == wanted; };
  };
  // The steps build on each other and cannot be reordered. The mirror holds 3 runs at the start,
  // 203 after the finished ones are added, 202 without "done-b" and 201 without "open-c".
  const std::vector<Step> steps = {
      {"a finished run again, unchanged",
       [&] { transport->publish("run", runWith("done-b", false).toJson()); },
       nullptr,
       {"open-a", "open-c"},
       0},
      {"many finished runs put in front, the list moves in memory",
       [&] {
         // Each run has a new id, so each one adds an entry in place of updating an old one. The
         // pending runs get pushed far back, and an index or address kept from before would now
         // lead to the wrong run.
         for (int i = 0; i < 200; ++i) {
           transport->publish("run", runWith("done-" + std::to_string(i), false).toJson());
         }
       },
       sizeIs(size + 200),
       {"open-a", "open-c"},
       0},
      {"a pending run again, unchanged",
       [&] { transport->publish("run", runWith("open-a", true).toJson()); },
       nullptr,
       {"open-a", "open-c"},
       0},
      {"a pending run with new notes",
       [&] { transport->publish("run", noted.toJson()); },
       [&] { return state.pendingRuns().state()[0].notes == "geprüft"; },
       {"open-a", "open-c"},
       1},
      {"a finished run removed",
       [&] {
         transport->publish("run.removed", Json{{"id", "done-b"}});
       },
       sizeIs(size + 199),
       {"open-a", "open-c"},
       0},
      {"the same list loaded again",
       [&] { transport->invalidate("runs"); },
       [&] { return std::ranges::count(transport->lines(), "GET /runs") == 2; },
       {"open-a", "open-c"},
       0},
      {"a pending run removed",
       [&] {
         transport->publish("run.removed", Json{{"id", "open-c"}});
       },
       sizeIs(size + 198),
       {"open-a"},
       1},
      {"its last open item ticked",
       [&] { state.runs().toggleChecklistItem("open-a", "k"); },
       nullptr,
       {},
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The counter runs through all steps, so each step is judged by its difference to this value.
    const int before = changed.count();
    step.act();
    if (step.done) {
      // Stops the whole test, since the steps after it reckon with the state this one should have
      // reached.
      ASSERT_TRUE(waitUntil(step.done));
    }
    // Runs on after the condition has been met. A needless extra announcement may come late, and
    // the steps that expect none would otherwise pass before it arrives.
    spinFor(30);
    EXPECT_EQ(pendingIds(), step.pending);
    EXPECT_EQ(changed.count() - before, step.changes);
    for (const BuildRun& run : state.pendingRuns().state()) EXPECT_TRUE(run.hasOpenChecklist());
  }
  EXPECT_EQ(state.pendingRuns().state().size(), 0u);
}

// ---- files --------------------------------------------------------------------------

TEST_F(ClientStateTest, ProjectFilesAskTheBackend) {
  transport->respond = [](const SentRequest& request) -> Json {
    if (request.path == "/fs/pubspec-version") {
      return Json{{"name", "1.4.0"}, {"buildNumber", 12}, {"raw", "1.4.0+12"}};
    }
    if (request.path == "/fs/exists") {
      // Throws if the request has no body or the body has no "path", so a badly built request
      // cannot be answered by accident.
      const std::string path = request.body.value().at("path").get<std::string>();
      // Only "/d" gets a real JSON true for the folder; other paths get the text "true". That
      // makes the check on "/f" meaningful: a lenient reading of the text would call it a folder.
      return Json{{"file", path == "/f"}, {"directory", path == "/d" ? Json(true) : Json("true")}};
    }
    return Json();
  };
  client::ProjectFiles& files = state.projectFiles();
  PubspecVersion version = valueOf(files.readVersion("/p"));
  EXPECT_EQ(version.toString(), "1.4.0+12");
  EXPECT_TRUE(valueOf(files.fileExists("/f")));
  EXPECT_FALSE(valueOf(files.fileExists("/d")));
  EXPECT_TRUE(valueOf(files.directoryExists("/d")));
  EXPECT_FALSE(valueOf(files.directoryExists("/f"))) << "only JSON true counts";
  // One version question and four existence questions. "/f" and "/d" are each asked about twice
  // and sent twice, so these calls keep no answers, unlike the path family tested below.
  ASSERT_EQ(transport->sent.size(), 5u);
  EXPECT_EQ(transport->sent[0].line(), "POST /fs/pubspec-version");
  EXPECT_EQ(transport->sent[0].body, (Json{{"path", "/p"}}));
  EXPECT_EQ(transport->sent[1].line(), "POST /fs/exists");

  // The empty path is not caught on the client side: the call still reaches the transport, and the
  // refusal from there comes back to the caller with its status and message.
  transport->respond = [](const SentRequest&) -> Json { throw ApiException(400, "Pfad fehlt."); };
  Outcome<bool> failed = outcomeOf(files.fileExists(""));
  ASSERT_TRUE(failed.apiError);
  EXPECT_EQ(failed.apiError->message(), "Pfad fehlt.");
}

TEST_F(ClientStateTest, PathExistsIsTrueForAFileOrAFolder) {
  transport->respond = [](const SentRequest& request) -> Json {
    const std::string path = request.body.value().at("path").get<std::string>();
    if (path == "/folder") return Json{{"file", false}, {"directory", true}};
    if (path == "/file") return Json{{"file", true}, {"directory", false}};
    return Json{{"file", false}, {"directory", false}};
  };
  for (const auto& [path, exists] : std::vector<std::pair<std::string, bool>>{
           {"/folder", true}, {"/file", true}, {"/nothing", false}}) {
    SCOPED_TRACE(path);
    // Looking up the entry is what starts the question; there is no separate call to load it.
    client::AsyncEntry<bool>& entry = state.pathExists().of(path);
    ASSERT_TRUE(waitUntil([&] { return entry.value().has_value(); }));
    EXPECT_EQ(*entry.value(), exists);
    EXPECT_FALSE(entry.loading());
    EXPECT_FALSE(entry.error());
  }
  // One request per path: a single answer carries both the file and the folder flag, and the entry
  // combines them.
  EXPECT_EQ(transport->sent.size(), 3u);
}

TEST_F(ClientStateTest, PathExistsAsksAgainOnlyWhenNobodyWatched) {
  transport->respond = [](const SentRequest&) -> Json { return Json{{"directory", true}}; };
  client::AsyncEntry<bool>& entry = state.pathExists().of("/x");
  ASSERT_TRUE(waitUntil([&] { return entry.value().has_value(); }));
  {
    // The connection to the entry's signal is what makes it watched. The inner block limits its
    // life, so that leaving the block takes away the last watcher.
    SignalCount watching(&entry, &FamilyEntry::changed);
    EXPECT_EQ(&state.pathExists().of("/x"), &entry);
    // Time for a wrong second request to appear before the requests are counted.
    spinFor(10);
    EXPECT_EQ(transport->count("POST /fs/exists"), 1u) << "a watched answer is current";
  }
  // The last watcher went: the next look asks again, keeping the old value meanwhile.
  transport->holding = true;
  // With the transport holding, the new question stays open, so the state between question and
  // answer can be seen: loading, and still showing the old value true.
  state.pathExists().of("/x");
  EXPECT_TRUE(entry.loading());
  EXPECT_EQ(entry.value(), true);
  EXPECT_EQ(transport->count("POST /fs/exists"), 2u);
  state.pathExists().of("/x");
  EXPECT_EQ(transport->count("POST /fs/exists"), 2u) << "not while a question is open";
  transport->release(Json{{"file", false}, {"directory", false}});
  ASSERT_TRUE(waitUntil([&] { return !entry.loading(); }));
  EXPECT_EQ(entry.value(), false);
}

// A reload of the configuration asks the watched paths again, each once, and
// leaves the unwatched ones to their next look.
TEST_F(ClientStateTest, AReloadAsksTheWatchedPathsAgain) {
  transport->respond = [](const SentRequest&) -> Json { return Json{{"directory", true}}; };
  client::AsyncEntry<bool>& watched = state.pathExists().of("/watched");
  client::AsyncEntry<bool>& unwatched = state.pathExists().of("/unwatched");
  ASSERT_TRUE(waitUntil([&] { return watched.value() && unwatched.value(); }));
  SignalCount watching(&watched, &FamilyEntry::changed);
  // Drops the two requests of the first look, so that the counts below start at zero.
  transport->sent.clear();

  transport->respond = [](const SentRequest& request) -> Json {
    if (request.path == "/fs/exists") return Json{{"directory", false}};
    return Json::object();
  };
  valueOf(state.config().reload());
  ASSERT_TRUE(waitUntil([&] { return watched.value() == false; }));
  // Two paths are known but only the watched one is asked again, and only once for this reload.
  EXPECT_EQ(transport->count("POST /fs/exists"), 1u);
  EXPECT_EQ(transport->count("POST /config/reload"), 1u);
  EXPECT_EQ(unwatched.value(), true) << "asked again when next looked up";

  transport->holding = true;
  // The first call asks again, which makes two with the question from the reload. The second finds
  // that question still held and adds none.
  state.recheckPaths();
  state.recheckPaths();
  EXPECT_EQ(transport->count("POST /fs/exists"), 2u) << "not again while a question is open";
  transport->release(Json{{"directory", true}});
  ASSERT_TRUE(waitUntil([&] { return watched.value() == true; }));
}

// ---- store lookups --------------------------------------------------------------------

TEST_F(ClientStateTest, OnlyTheFirstStoreLookupOfAProjectGoesWithoutRefresh) {
  transport->respond = [](const SentRequest&) -> Json { return Json::object(); };
  // Writes each request as path and refresh value, with "-" where the parameter is missing, so
  // that order and parameters can be compared in one list.
  auto queries = [&] {
    std::vector<std::string> out;
    for (const SentRequest& request : transport->sent) {
      out.push_back(request.path + "?" + request.query.valueOr("refresh", "-"));
    }
    return out;
  };
  // The space in the id checks the encoding: it must appear as "%20" in the path and unchanged in
  // the set of projects looked up.
  client::AsyncEntry<StoreLookups>& a = state.storeLookups().of("a 1");
  ASSERT_TRUE(waitUntil([&] { return a.value().has_value(); }));
  EXPECT_EQ(&state.storeLookups().of("a 1"), &a) << "kept: no new request";
  valueOf(state.storeLookups().refresh("a 1"));
  state.storeLookups().of("b");
  // Comes straight after the first look at "b", without waiting for its answer. It still has to go
  // out with the refresh parameter, so what counts is that a lookup was started, not that it was
  // answered.
  state.storeLookups().invalidate("b");
  // No entry exists for this id, so there is nothing to ask again: no fifth request, and the id
  // stays out of the set checked at the end.
  state.storeLookups().invalidate("never-looked-up");
  ASSERT_TRUE(waitUntil([&] { return transport->sent.size() == 4; }));
  // The wait above ends at four requests; this gives a wrong fifth one time to appear.
  spinFor(10);
  EXPECT_EQ(queries(), (std::vector<std::string>{
                           "/projects/a%201/store-lookup?-", "/projects/a%201/store-lookup?1",
                           "/projects/b/store-lookup?-", "/projects/b/store-lookup?1"}));
  EXPECT_EQ(transport->sent[0].query.size(), 0u);
  EXPECT_EQ(state.lookedUp(), (std::set<std::string>{"a 1", "b"}));
}

TEST_F(ClientStateTest, StoreLookupTakesTheStoresAndSkipsUnknownKeys) {
  transport->respond = [](const SentRequest&) -> Json {
    return Json{{"googlePlay", Json{{"info", Json{{"buildNumber", 41}, {"versionName", "2.0.0"}}}}},
                {"appStore", Json{{"error", "Kein Schlüssel."}}},
                {"playStore", Json{{"info", Json{{"buildNumber", 99}}}}},
                {"macos", Json(7)}};
  };
  client::AsyncEntry<StoreLookups>& entry = state.storeLookups().of("a");
  ASSERT_TRUE(waitUntil([&] { return entry.value().has_value(); }));
  const StoreLookups& lookups = *entry.value();
  // Four keys come in and three remain: "playStore" names no known store and is dropped, while
  // "macos" is known and stays with an empty lookup despite its useless value 7.
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups.at(StoreTarget::googlePlay).info->buildNumber, 41);
  EXPECT_EQ(lookups.at(StoreTarget::appStore).error, "Kein Schlüssel.");
  EXPECT_EQ(lookups.at(StoreTarget::macos), StoreLookup()) << "a non-object reads as empty";
}

TEST_F(ClientStateTest, AFailedLookupShowsItsErrorAndKeepsTheLastValue) {
  transport->respond = [](const SentRequest&) -> Json {
    return Json{{"googlePlay", Json{{"info", Json{{"buildNumber", 3}}}}}};
  };
  client::AsyncEntry<StoreLookups>& entry = state.storeLookups().of("a");
  ASSERT_TRUE(waitUntil([&] { return entry.value().has_value(); }));
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException(404, "Projekt unbekannt.", "not_found");
  };
  // The failure goes two ways: to the caller of the refresh and into the entry, where a view can
  // show it beside the last good value, build 3.
  Outcome<StoreLookups> failed = outcomeOf(state.storeLookups().refresh("a"));
  ASSERT_TRUE(failed.apiError) << "refresh passes the failure on";
  EXPECT_EQ(entry.error(), "Projekt unbekannt.");
  EXPECT_FALSE(entry.loading());
  ASSERT_TRUE(entry.value());
  EXPECT_EQ(entry.value()->at(StoreTarget::googlePlay).info->buildNumber, 3);

  transport->respond = [](const SentRequest&) -> Json { return Json::object(); };
  valueOf(state.storeLookups().refresh("a"));
  EXPECT_FALSE(entry.error()) << "a success clears the error";
  EXPECT_TRUE(entry.value()->empty());
}

TEST_F(ClientStateTest, AnOverlappingOlderLookupDoesNotOverwriteANewerOne) {
  transport->holding = true;
  // The first lookup is held open when the next line starts a second one for the same project, so
  // two answers are due for one entry.
  client::AsyncEntry<StoreLookups>& entry = state.storeLookups().of("a");
  state.storeLookups().invalidate("a");
  ASSERT_EQ(transport->heldCount(), 2u);
  // Answers the older of the two. The entry must drop build 1 entirely: it stays without a value
  // and goes on loading until the newer answer with build 2 is in.
  transport->release(Json{{"macos", Json{{"info", Json{{"buildNumber", 1}}}}}});
  spinFor(20);
  EXPECT_TRUE(entry.loading()) << "the newer lookup still runs";
  EXPECT_FALSE(entry.value());
  transport->release(Json{{"macos", Json{{"info", Json{{"buildNumber", 2}}}}}});
  ASSERT_TRUE(waitUntil([&] { return !entry.loading(); }));
  EXPECT_EQ(entry.value()->at(StoreTarget::macos).info->buildNumber, 2);
}

// ---- last uploads -----------------------------------------------------------------------

TEST_F(ClientStateTest, LastUploadsMergeTheHistoryWithTheLookupInStoreOrder) {
  // Holds the store lookup open, so the entry can first be checked with the local history alone.
  transport->holding = true;
  client::LastUploadsEntry& entry = state.lastUploads().of("a");
  EXPECT_EQ(&state.lastUploads().of("a"), &entry);
  ASSERT_EQ(transport->lines(), std::vector<std::string>{"GET /projects/a/store-lookup"})
      << "looking up the last uploads looks up the stores";
  EXPECT_TRUE(entry.value().empty());

  SignalCount changed(&entry, &FamilyEntry::changed);
  // Local history only while the lookup runs.
  transport->publish("uploads", Json::array({uploadRecord("a", "macos", 5, "1.0.0"),
                                             uploadRecord("a", "googlePlay", 7, "1.1.0"),
                                             uploadRecord("b", "appStore", 50, "9.0.0"),
                                             uploadRecord("a", "googlePlay", 6, "1.0.9")}));
  ASSERT_TRUE(changed.wait());
  std::vector<StoreTarget> stores;
  for (const auto& [store, upload] : entry.value()) stores.push_back(store);
  // The record for macOS was published first but comes second here, so the order follows the
  // stores and not the history. The App Store is missing because its only record belongs to
  // project "b".
  EXPECT_EQ(stores, (std::vector<StoreTarget>{StoreTarget::googlePlay, StoreTarget::macos}));
  EXPECT_EQ(entry.value().at(StoreTarget::googlePlay).buildNumber, 7);
  EXPECT_FALSE(entry.value().at(StoreTarget::googlePlay).fromStore);

  // The store knows a newer build for Google Play and one for the App Store.
  transport->release(Json{{"googlePlay", Json{{"info", Json{{"buildNumber", 9}}}}},
                          {"appStore", Json{{"info", Json{{"buildNumber", 3}}}}},
                          {"macos", Json{{"info", Json{{"buildNumber", 4}}}}}});
  ASSERT_TRUE(changed.wait());
  const LastUploads& merged = entry.value();
  ASSERT_EQ(merged.size(), 3u);
  // The higher build number wins for each store: 9 from the store beats the local 7, while for
  // macOS the local 5 beats the store's 4. The App Store has no local record for "a", so the
  // store's build 3 stands alone.
  EXPECT_EQ(merged.at(StoreTarget::googlePlay).buildNumber, 9);
  EXPECT_TRUE(merged.at(StoreTarget::googlePlay).fromStore);
  EXPECT_EQ(merged.at(StoreTarget::appStore).buildNumber, 3);
  EXPECT_EQ(merged.at(StoreTarget::macos).buildNumber, 5) << "the local record is newer";
  EXPECT_FALSE(merged.at(StoreTarget::macos).fromStore);

  // A failed refresh keeps the last lookup; nothing changes, nothing is announced.
  const int before = changed.count();
  // The transport is still holding, so this request waits until the next line makes it fail.
  state.storeLookups().invalidate("a");
  transport->fail(std::make_exception_ptr(ApiException(0, "weg", "offline")));
  ASSERT_TRUE(waitUntil([&] { return state.storeLookups().of("a").error().has_value(); }));
  EXPECT_EQ(entry.value(), merged);
  EXPECT_EQ(changed.count(), before);
  EXPECT_EQ(&state.lastUploads().refresh("a"), &entry.value());
}

TEST_F(ClientStateTest, LastUploadsWorkFromTheHistoryAloneWhenTheLookupFailed) {
  transport->respond = [](const SentRequest& request) -> Json {
    if (request.path.ends_with("/store-lookup")) throw ApiException(404, "Projekt unbekannt.");
    return Json::array({uploadRecord("a", "appStore", 12, "3.0.0")});
  };
  // Loaded before the entry is first looked up, so the history is already there when the failed
  // lookup comes back.
  valueOf(state.uploadHistory().load());
  client::LastUploadsEntry& entry = state.lastUploads().of("a");
  ASSERT_TRUE(waitUntil([&] { return state.storeLookups().of("a").error().has_value(); }));
  ASSERT_EQ(entry.value().size(), 1u);
  EXPECT_EQ(entry.value().at(StoreTarget::appStore).versionName, "3.0.0");
  EXPECT_FALSE(state.lastUploads().contains("b"));
  // Invalidating a project nobody has looked up must not create its entry, or the family would
  // fill with projects that no view asked for.
  state.lastUploads().invalidate("b");
  EXPECT_FALSE(state.lastUploads().contains("b"));
}

}  // namespace
}  // namespace anvilo::test::mirrors
