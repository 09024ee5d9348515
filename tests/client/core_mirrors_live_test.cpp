// The client state against a real backend worker: changes made by another
// client reach the mirrors through the event stream, writes reach the backend,
// and a reconnect reloads what changed while the stream was away.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/live_project.h"
#include "mirror_transport.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"

namespace anvilo::test::mirrors {
namespace {

using client::ClientState;

// Makes the folder as well as the record, so the backend can find the path on disk. The id goes
// unchanged into name and folder: "mein projekt" becomes "App mein projekt" in projects/mein
// projekt. Nothing is added to the configuration; a test has to upsert the project for that.
Project projectIn(const LiveBackend& live, std::string id) {
  Project made;
  made.id = std::move(id);
  made.name = "App " + made.id;
  made.path = (live.home() / "projects" / made.id).string();
  std::filesystem::create_directories(made.path);
  return made;
}

// Every run made here belongs to project "a" and preset "p", whether or not the configuration
// knows them. Each key in openItems becomes an unticked checklist item; with an empty list the run
// has nothing open and does not count as pending.
BuildRun seededRun(std::string id, std::vector<std::string> openItems) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = "a";
  run.presetId = "p";
  run.status = RunStatus::success;
  run.startedAt = *parseIsoDateTime("2024-05-01T10:00:00.000");
  run.finishedAt = *parseIsoDateTime("2024-05-01T10:05:00.000");
  for (std::string& key : openItems) {
    run.checklist.push_back(ChecklistItem{key, "Punkt " + key, false, std::nullopt});
  }
  return run;
}

// A history file ("runs.json", "uploads.json") as the backend writes it.
void writeHistory(const std::filesystem::path& file, const char* key, Json entries) {
  writeFile(file, Json{{"schemaVersion", 1}, {key, std::move(entries)}}.dump(2));
}

// The client state over the live backend's transport. Requests that nobody
// awaits end before it goes, so none is cut off with the backend.
struct LiveState {
  // Declare the backend before the LiveState in a test: locals go in reverse order, so the
  // destructor below can still let requests finish against a living worker.
  explicit LiveState(LiveBackend& backend)
      : counting(std::make_shared<CountingTransport>(backend.transport())),
        state(std::make_shared<ApiClient>(counting)) {}
  ~LiveState() {
    // The body of a destructor runs before the members are destroyed, so the client state can
    // still receive its answers during this wait. It has to be EXPECT: the fatal ASSERT macros
    // return from the function and do not compile in a destructor.
    EXPECT_TRUE(waitUntil([this] { return counting->running() == 0; }, 10000))
        << counting->running() << " requests still run";
  }
  // Declared ahead of the state because members are built in this order and the state's ApiClient
  // is given this pointer.
  std::shared_ptr<CountingTransport> counting;
  ClientState state;
};

// Gives the five mirrors a loaded starting point, so what a test sees afterwards comes from events
// or its own writes.
void loadAll(ClientState& state) {
  valueOf(state.settings().load());
  valueOf(state.config().load());
  valueOf(state.runs().load());
  valueOf(state.uploadHistory().load());
  valueOf(state.analysis().load());
}

// Events published before the event socket is connected are lost: asks
// another client for a harmless change until the config mirror hears it.
bool streamIsLive(LiveBackend& live, ClientState& state) {
  // Listening starts before the first request, so a quick event is not missed. Any change of the
  // config mirror counts, also one caused by an earlier attempt. 40 attempts of 250 ms give the
  // stream about ten seconds.
  SignalCount heard(&state.config(), &client::ConfigNotifier::changed);
  for (int attempt = 0; attempt < 40; ++attempt) {
    live.request("POST", "/config/clear-save-error", "{}");
    if (heard.wait(250)) return true;
  }
  return false;
}

// The target is sent as given, so callers percent-encode ids themselves ("r 1" is "r%201"). A
// wrong status marks the test as failed but goes on to the parse, which throws if the text is no
// JSON.
Json backendJson(LiveBackend& live, std::string target) {
  ClientResponse response = live.request("GET", std::move(target));
  EXPECT_EQ(response.status, 200) << response.text();
  return Json::parse(response.text());
}

TEST(CoreMirrorsLive, ChangesOfAnotherClientReachTheMirrors) {
  LiveBackend live;
  LiveState client(live);
  ClientState& state = client.state;
  loadAll(state);
  ASSERT_TRUE(streamIsLive(live, state));

  // The body holds the complete settings, defaults included, which is why the mirror can be
  // compared as a whole below.
  AppSettings settings;
  settings.maxParallelBuilds = 3;
  settings.aiModel = "andere";
  ASSERT_EQ(live.request("PUT", "/settings", settings.toJson().dump()).status, 200);
  ASSERT_TRUE(waitUntil([&] { return state.settings().state() == settings; }));

  const Project project = projectIn(live, "x");
  ASSERT_EQ(live.request("PUT", "/config/projects/x", project.toJson().dump()).status, 200);
  // The PUT answers the other client, not this one; the mirror learns of the project through the
  // stream, hence the wait after each foreign write.
  ASSERT_TRUE(waitUntil([&] { return state.config().state().config.projectById("x") != nullptr; }));
  EXPECT_EQ(*state.config().state().config.projectById("x"), project);
  ASSERT_TRUE(state.selection().selectedProject());
  EXPECT_EQ(state.selection().selectedProject()->id, "x") << "the first project is selected";

  ASSERT_EQ(live.request("DELETE", "/config/projects/x").status, 200);
  ASSERT_TRUE(waitUntil([&] { return state.config().state().config.projects.empty(); }));
  // There is no second wait, so the selection has to be updated by the time the emptied project
  // list can be seen.
  EXPECT_FALSE(state.selection().selectedProject());
}

TEST(CoreMirrorsLive, AReconnectReloadsWhatChangedWhileTheStreamWasAway) {
  LiveBackend live;
  LiveState client(live);
  ClientState& state = client.state;
  loadAll(state);
  ASSERT_TRUE(streamIsLive(live, state));
  // An empty list here means that the one run found later must come from the reload.
  ASSERT_TRUE(state.runs().state().empty());

  // The files change behind the backend's back; the restarted backend reads
  // them, and only a reload can bring them to the mirrors.
  AppSettings settings;
  settings.keepLogsDays = 12;
  writeFile(live.paths().settingsFile(), settings.toJson().dump());
  AppConfig config;
  config.projects = {projectIn(live, "z")};
  writeFile(live.paths().configFile(), config.toJson().dump());
  writeHistory(live.paths().runsFile(), "runs", Json::array({seededRun("r1", {}).toJson()}));
  writeHistory(live.paths().uploadsFile(), "uploads",
               Json::array({Json{{"projectId", "z"},
                                 {"store", "macos"},
                                 {"uploadedAt", "2024-05-01T10:00:00.000"},
                                 {"buildNumber", 4}}}));
  // The restart makes the backend read the files and also breaks the event stream, which sets off
  // the client's reload.
  live.restart();

  // The mirrors reload with separate requests that may end in any order, so one condition waits
  // for all four documents before they are looked at.
  ASSERT_TRUE(waitUntil(
      [&] {
        return state.settings().state().keepLogsDays == 12 &&
               state.config().state().config.projectById("z") != nullptr &&
               state.runs().state().size() == 1 && state.uploadHistory().state().size() == 1;
      },
      20000));
  EXPECT_EQ(state.runs().state()[0].id, "r1");
  EXPECT_EQ(state.uploadHistory().state()[0].buildNumber, 4);
  // A backup path would mean that the backend had rejected the history file written above.
  EXPECT_FALSE(state.runs().corruptBackupPath());
  ASSERT_TRUE(state.selection().selectedProject());
  EXPECT_EQ(state.selection().selectedProject()->id, "z");
  // The stream works again.
  ASSERT_TRUE(streamIsLive(live, state));
}

TEST(CoreMirrorsLive, RunChangesGoBothWays) {
  LiveBackend live;
  // Seeding comes before the restart and the client after it, so loadAll already reads both runs
  // and no reconnect is involved.
  writeHistory(
      live.paths().runsFile(), "runs",
      Json::array({seededRun("r 1", {"k0", "k1"}).toJson(), seededRun("r2", {}).toJson()}));
  live.restart();
  LiveState client(live);
  ClientState& state = client.state;
  loadAll(state);
  ASSERT_EQ(state.runs().state().size(), 2u);
  ASSERT_TRUE(streamIsLive(live, state));
  // Of the two runs just "r 1" has open items, so it alone is pending.
  ASSERT_EQ(state.pendingRuns().state().size(), 1u);

  // Neither write can be awaited. The mirror shows them immediately, while the backend has to be
  // polled until both have arrived.
  state.runs().setNotes("r 1", "geprüft");
  state.runs().toggleChecklistItem("r 1", "k0");
  EXPECT_TRUE(state.runs().state()[0].checklist[0].done) << "at once";
  ASSERT_TRUE(waitUntil(
      [&] {
        const Json run = backendJson(live, "/runs/r%201");
        return run.value("notes", "") == "geprüft" && run["checklist"][0].value("done", false);
      },
      10000));

  // Another client ticks the second item: the run event reaches the mirror.
  ASSERT_EQ(live.request("POST", "/runs/r%201/checklist/k1/toggle", "{}").status, 204);
  // A run event carries the whole run. The notes survive it because the poll above made sure that
  // the backend had stored them before this toggle.
  ASSERT_TRUE(waitUntil([&] { return state.runs().state()[0].checklist[1].done; }));
  EXPECT_EQ(state.runs().state()[0].notes, "geprüft");
  // k0 and k1 are both ticked now, so the run leaves the pending list.
  EXPECT_TRUE(state.pendingRuns().state().empty());

  ASSERT_EQ(live.request("DELETE", "/runs/r2").status, 204);
  ASSERT_TRUE(waitUntil([&] { return state.runs().state().size() == 1; }));

  valueOf(state.runs().flush());
  // Read without waiting: when flush is answered, the runs file must already contain the text.
  EXPECT_NE(readFile(live.paths().runsFile()).find("geprüft"), std::string::npos);
}

TEST(CoreMirrorsLive, ConfigurationWritesRoundTrip) {
  LiveBackend live;
  LiveState client(live);
  ClientState& state = client.state;
  loadAll(state);

  // The blank in this id and the slash in the preset's id below check that ids are encoded into a
  // single path segment.
  Project first = projectIn(live, "mein projekt");
  valueOf(state.config().upsertProject(first));
  ASSERT_EQ(state.config().state().config.projects.size(), 1u);
  EXPECT_FALSE(state.config().state().saveErrorMessage);
  EXPECT_EQ(backendJson(live, "/config")["config"]["projects"][0]["id"], "mein projekt");

  BuildPreset preset;
  preset.id = "release/ios";
  preset.name = "iOS";
  // Answers and events may arrive in either order and the last one handled
  // wins, so an older "config" event can still land after an answer: each
  // check waits for the mirror to settle on the newest state.
  valueOf(state.config().upsertPreset("mein projekt", preset));
  ASSERT_TRUE(waitUntil([&] {
    const auto& projects = state.config().state().config.projects;
    return projects.size() == 1u && projects[0].presets.size() == 1u;
  }));
  EXPECT_EQ(state.config().state().config.projects[0].presets[0].id, "release/ios");

  valueOf(state.config().upsertProject(projectIn(live, "b")));
  // Moves index 1 to index 0: {"mein projekt", "b"} becomes {"b", "mein projekt"}.
  valueOf(state.config().reorderProjects(1, 0));
  auto order = [&] {
    std::vector<std::string> ids;
    for (const Project& p : state.config().state().config.projects) ids.push_back(p.id);
    return ids;
  };
  EXPECT_TRUE(waitUntil([&] { return order() == std::vector<std::string>{"b", "mein projekt"}; }));

  // A refused write shows the server's text and keeps the configuration.
  const std::string root = state.config().state().config.artifactRoot;
  // The refusal does not surface as an exception here; it ends up in saveErrorMessage.
  valueOf(state.config().setArtifactRoot("/usr"));
  ASSERT_TRUE(state.config().state().saveErrorMessage);
  EXPECT_FALSE(state.config().state().saveErrorMessage->empty());
  EXPECT_EQ(state.config().state().config.artifactRoot, root);
  state.config().clearSaveError();
  EXPECT_FALSE(state.config().state().saveErrorMessage);

  const std::string builds = (live.home() / "Builds").string();
  valueOf(state.config().setArtifactRoot(builds));
  EXPECT_TRUE(waitUntil([&] { return state.config().state().config.artifactRoot == builds; }));
  valueOf(state.config().deleteProject("b"));
  EXPECT_TRUE(waitUntil([&] { return state.config().state().config.projects.size() == 1u; }));

  ConfigState reloaded = valueOf(state.config().reload());
  // An event of the deletion may still arrive after the answer.
  EXPECT_TRUE(waitUntil([&] { return reloaded == state.config().state(); }));
  EXPECT_EQ(reloaded.config.projects[0].id, "mein projekt");
}

TEST(CoreMirrorsLive, FilesLookupsAndAnalysisThroughTheBackend) {
  LiveBackend live;
  useDirectShell(live);
  LiveState client(live);
  ClientState& state = client.state;
  loadAll(state);
  ASSERT_TRUE(streamIsLive(live, state));
  // The folder exists but the project is not configured until the upsert further down, so the file
  // queries work from the path alone.
  const Project project = projectIn(live, "app");
  const std::string pubspec = project.path + "/pubspec.yaml";
  writeFile(pubspec, "name: app\nversion: 1.4.0+12\n");

  EXPECT_EQ(valueOf(state.projectFiles().readVersion(project.path)).toString(), "1.4.0+12");
  EXPECT_TRUE(valueOf(state.projectFiles().fileExists(pubspec)));
  EXPECT_FALSE(valueOf(state.projectFiles().directoryExists(pubspec)));
  EXPECT_TRUE(valueOf(state.projectFiles().directoryExists(project.path)));
  for (const auto& [path, exists] : std::vector<std::pair<std::string, bool>>{
           {project.path, true}, {pubspec, true}, {project.path + "/fehlt", false}}) {
    SCOPED_TRACE(path);
    // The entry is held by reference while its answer is on the way, and polled until it stops
    // loading.
    client::AsyncEntry<bool>& entry = state.pathExists().of(path);
    ASSERT_TRUE(waitUntil([&] { return !entry.loading(); }));
    EXPECT_EQ(entry.value(), exists);
  }

  // An unknown project: the lookup fails with the server's text.
  client::AsyncEntry<client::StoreLookups>& unknown = state.storeLookups().of("unbekannt");
  ASSERT_TRUE(waitUntil([&] { return !unknown.loading(); }, 10000));
  EXPECT_TRUE(unknown.error());
  EXPECT_FALSE(unknown.value());

  valueOf(state.config().upsertProject(project));
  client::AsyncEntry<client::StoreLookups>& known = state.storeLookups().of("app");
  ASSERT_TRUE(waitUntil([&] { return !known.loading(); }, 20000));
  // The streamed part is evaluated only when the expectation fails, so the error is dereferenced
  // only if there is one.
  EXPECT_FALSE(known.error()) << *known.error();
  EXPECT_TRUE(known.value());
  // A known project without uploads yields an empty list, not a missing value.
  EXPECT_TRUE(state.lastUploads().of("app").value().empty());

  // The analysis result arrives as event (here a failed one: no toolchain).
  Outcome<void> unknownAnalysis = outcomeOf(state.analysis().analyze(projectIn(live, "nope")));
  ASSERT_TRUE(unknownAnalysis.apiError);
  EXPECT_EQ(unknownAnalysis.apiError->statusCode(), 404);
  // A successful return means that the analysis was accepted. The result is polled for, and counts
  // once the entry has one and is no longer running.
  valueOf(state.analysis().analyze(project));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto entry = state.analysis().state().find("app");
        return entry != state.analysis().state().end() && entry->second.result.has_value() &&
               !entry->second.running;
      },
      60000));
  state.analysis().invalidateProject("app");
  EXPECT_FALSE(state.analysis().state().contains("app"));
  // The local entry is gone at once, but the DELETE is not awaited, so the backend's own list is
  // polled.
  ASSERT_TRUE(waitUntil([&] { return !backendJson(live, "/analysis").contains("app"); }));
}

}  // namespace
}  // namespace anvilo::test::mirrors
