#include "server/routes/core_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/home_io.h"
#include "models/build_run.h"
#include "models/log_line.h"
#include "models/upload_record.h"
#include "server/core_routes_fixture.h"
#include "services/feature_hooks.h"
#include "services/pubspec_service.h"
#include "state/log_buffer.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

const std::vector<std::string> kCoreRoutes = {
    "GET /",
    "GET /config",
    "POST /config/reload",
    "POST /config/clear-save-error",
    "PUT /config/projects/:id",
    "DELETE /config/projects/:id",
    "POST /config/projects/reorder",
    "PUT /config/artifact-root",
    "PUT /config/projects/:id/presets/:presetId",
    "DELETE /config/projects/:id/presets/:presetId",
    "GET /settings",
    "PUT /settings",
    "GET /runs",
    "GET /history/meta",
    "GET /runs/:id",
    "DELETE /runs/:id",
    "PUT /runs/:id/notes",
    "POST /runs/:id/checklist/:key/toggle",
    "POST /runs/flush",
    "GET /runs/:id/log",
    "GET /runs/:id/log/text",
    "GET /uploads",
    "GET /projects/:id/store-lookup",
    "GET /queue",
    "POST /queue/cancel-all",
    "POST /queue/cancel-waiting",
    "POST /queue/:runId/cancel",
    "POST /queue/:runId/move",
    "GET /analysis",
    "POST /analysis/:projectId",
    "DELETE /analysis/:projectId",
    "POST /builds/preview",
    "POST /builds",
    "POST /builds/preset",
    "POST /builds/clean",
    "POST /builds/commands",
    "POST /builds/upload",
    "POST /fs/pubspec-version",
    "POST /fs/exists",
};

BuildPreset presetNamed(std::string id, std::string name) {
  BuildPreset preset;
  preset.id = std::move(id);
  preset.name = std::move(name);
  return preset;
}

BuildRun runWith(std::string id, TimePoint startedAt = std::chrono::system_clock::now()) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = "demo";
  run.startedAt = startedAt;
  run.status = RunStatus::success;
  return run;
}

std::vector<std::string> projectIds(const Json& configState) {
  std::vector<std::string> ids;
  for (const Json& project : configState["config"]["projects"]) ids.push_back(project["id"]);
  return ids;
}

// ---- home ------------------------------------------------------------------

TEST_F(CoreRoutesTest, TheHomeAnswerNamesTheBackendAndEveryRouteInOrder) {
  start();
  ClientResponse home = get("/");
  ASSERT_EQ(home.status, 200);
  Json body = home.json();
  EXPECT_EQ(body["name"], "qv Anvilo");
  EXPECT_EQ(body["version"], 1);
  EXPECT_EQ(body["home"], defaultHomeDirectory());

  std::vector<std::string> routes = body["routes"];
  EXPECT_EQ(routes, fixture.onLoop([&] { return fixture.backend->router().routes(); }));
  // Remote access and MCP come before the core (Backend's test checks that),
  // whose routes form one block.
  auto core = std::find(routes.begin(), routes.end(), kCoreRoutes.front());
  ASSERT_GE(routes.end() - core, 39);
  EXPECT_EQ(std::vector<std::string>(core, core + 39), kCoreRoutes);
  EXPECT_NE(std::find(core + 39, routes.end(), "POST /commands"), routes.end())
      << "the other modules follow the core";
  EXPECT_EQ(get("").json()["name"], "qv Anvilo") << "the prefix alone is the root";
}

// ---- configuration -----------------------------------------------------------

TEST_F(CoreRoutesTest, ProjectsArePutDeletedAndReordered) {
  start();
  ClientResponse initial = get("/config");
  ASSERT_EQ(initial.status, 200);
  const Json state = initial.json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "issues", "loadErrorMessage",
                                            "saveErrorMessage", "isLoading"}));

  for (const char* id : {"a", "b", "c"}) {
    Project project;
    project.id = id;
    project.name = std::string("Projekt ") + id;
    project.path = "/projects/" + project.id;
    ClientResponse put = send("PUT", "/config/projects/" + project.id, project.toJson());
    ASSERT_EQ(put.status, 200) << put.text();
  }
  EXPECT_EQ(projectIds(get("/config").json()), (std::vector<std::string>{"a", "b", "c"}));

  ClientResponse moved =
      send("POST", "/config/projects/reorder", Json{{"oldIndex", 0}, {"newIndex", 2}});
  ASSERT_EQ(moved.status, 200);
  EXPECT_EQ(projectIds(moved.json()), (std::vector<std::string>{"b", "c", "a"}));

  ClientResponse removed = send("DELETE", "/config/projects/c");
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(projectIds(removed.json()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(send("DELETE", "/config/projects/unknown").status, 200);

  Json stored = Json::parse(readFile(fixture.paths.configFile()));
  ASSERT_EQ(stored["projects"].size(), 2u);
  EXPECT_EQ(stored["projects"][0]["id"], "b");
}

TEST_F(CoreRoutesTest, AProjectWhoseIdDiffersFromThePathChangesNothing) {
  start();
  addProject("b", "Bravo");
  Project other;
  other.id = "a";
  other.name = "Alpha";
  ClientResponse answer = send("PUT", "/config/projects/b", other.toJson());
  EXPECT_EQ(errorOf(answer), "400 bad_request ID im Pfad und im Projekt unterscheiden sich.");
  Json config = get("/config").json();
  EXPECT_EQ(projectIds(config), std::vector<std::string>{"b"});
  EXPECT_EQ(config["config"]["projects"][0]["name"], "Bravo");
}

TEST_F(CoreRoutesTest, AReorderOutsideTheListIsRefused) {
  start();
  addProject("a");
  addProject("b");
  struct Case {
    Json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"oldIndex", -1}, {"newIndex", 0}}, "400 bad_request Position -1 gibt es nicht."},
      {{{"oldIndex", 2}, {"newIndex", 0}}, "400 bad_request Position 2 gibt es nicht."},
      {{{"oldIndex", 7}, {"newIndex", 0}}, "400 bad_request Position 7 gibt es nicht."},
      {{{"newIndex", 0}}, "400 bad_request Feld „oldIndex\" fehlt oder hat den falschen Typ."},
      {{{"oldIndex", 0}, {"newIndex", "1"}},
       "400 bad_request Feld „newIndex\" fehlt oder hat den falschen Typ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(errorOf(send("POST", "/config/projects/reorder", c.body)), c.error);
    EXPECT_EQ(projectIds(get("/config").json()), (std::vector<std::string>{"a", "b"}));
  }
  ClientResponse clamped =
      send("POST", "/config/projects/reorder", Json{{"oldIndex", 1}, {"newIndex", -5}});
  ASSERT_EQ(clamped.status, 200);
  EXPECT_EQ(projectIds(clamped.json()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(CoreRoutesTest, APresetIsPlacedByItsOwnIdAndDeleted) {
  start();
  Project demo = addProject("demo");
  demo.presets = {presetNamed("x", "X")};
  storeProject(demo);

  ClientResponse put =
      send("PUT", "/config/projects/demo/presets/x", presetNamed("y", "Ypsilon").toJson());
  ASSERT_EQ(put.status, 200);
  Json presets = put.json()["config"]["projects"][0]["presets"];
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0]["name"], "X") << "the path's preset id plays no part";
  EXPECT_EQ(presets[1]["id"], "y");

  ClientResponse replaced =
      send("PUT", "/config/projects/demo/presets/any", presetNamed("x", "X2").toJson());
  EXPECT_EQ(replaced.json()["config"]["projects"][0]["presets"][0]["name"], "X2");

  ClientResponse removed = send("DELETE", "/config/projects/demo/presets/x");
  ASSERT_EQ(removed.status, 200);
  presets = removed.json()["config"]["projects"][0]["presets"];
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0]["id"], "y");
}

TEST_F(CoreRoutesTest, APresetOfAnUnknownProjectIsNotFound) {
  start();
  addProject("demo");
  const Json before = get("/config").json();
  EXPECT_EQ(errorOf(send("PUT", "/config/projects/nope/presets/x", presetNamed("x", "X").toJson())),
            "404 not_found Projekt nope gibt es nicht.");
  EXPECT_EQ(errorOf(send("DELETE", "/config/projects/nope/presets/x")),
            "404 not_found Projekt nope gibt es nicht.");
  EXPECT_EQ(get("/config").json(), before);
}

TEST_F(CoreRoutesTest, ReloadReadsTheFileAndClearSaveErrorAnswersNothing) {
  start();
  addProject("demo");
  Json edited = Json::parse(readFile(fixture.paths.configFile()));
  edited["artifactRoot"] = "/Volumes/Neu";
  writeFile(fixture.paths.configFile(), edited.dump());
  ClientResponse reloaded = send("POST", "/config/reload");
  ASSERT_EQ(reloaded.status, 200);
  EXPECT_EQ(reloaded.json()["config"]["artifactRoot"], "/Volumes/Neu");
  EXPECT_EQ(reloaded.json()["isLoading"], false);

  ClientResponse cleared = send("POST", "/config/clear-save-error");
  EXPECT_EQ(cleared.status, 204);
  EXPECT_EQ(cleared.body, "");
}

// ---- artifact root -----------------------------------------------------------

TEST(ArtifactRootRefusal, RefusesTheTopTheHomeAndSystemFolders) {
  const std::string home = "/Users/demo";
  for (const char* root : {"/",
                           "//",
                           "~",
                           "~/",
                           "/Users/demo",
                           "/Users/demo/",
                           "/Users/demo/Builds/..",
                           "~/..",
                           "/Users",
                           "/System",
                           "/Library/",
                           "/library",
                           "/bin",
                           "/sbin",
                           "/usr",
                           "/usr/local",
                           "/etc",
                           "/var",
                           "/private",
                           "/private/tmp",
                           "/dev",
                           "/Applications",
                           "/Applications//",
                           "/usr/bin/../../etc",
                           "/tmp",
                           "/home"}) {
    SCOPED_TRACE(root);
    std::optional<std::string> refusal = artifactRootRefusal(root, home);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "Als Sammelordner ungeeignet: " + std::string(root) + ".");
  }
  for (const char* blank : {"", "   "}) {
    SCOPED_TRACE(std::string("blank: '") + blank + "'");
    EXPECT_EQ(artifactRootRefusal(blank, home), "Kein Sammelordner angegeben.");
  }
  for (const char* root : {"~/Builds/qv-anvilo", "/Users/demo/Builds", "/Volumes/Builds",
                           "/tmp/builds", "/usr/local/builds", "~/Library/Builds"}) {
    SCOPED_TRACE(root);
    EXPECT_FALSE(artifactRootRefusal(root, home));
  }
}

TEST_F(CoreRoutesTest, TheArtifactRootIsStoredUnlessItIsUnsuitable) {
  start();
  ClientResponse stored = send("PUT", "/config/artifact-root", Json{{"root", "~/Sammlung"}});
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(stored.json()["config"]["artifactRoot"], "~/Sammlung");

  struct Case {
    Json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"root", "/"}}, "400 bad_request Als Sammelordner ungeeignet: /."},
      {{{"root", "~"}}, "400 bad_request Als Sammelordner ungeeignet: ~."},
      {{{"root", defaultHomeDirectory() + "/"}},
       "400 bad_request Als Sammelordner ungeeignet: " + defaultHomeDirectory() + "/."},
      {{{"root", "/usr/../Library/"}},
       "400 bad_request Als Sammelordner ungeeignet: /usr/../Library/."},
      {{{"root", " "}}, "400 bad_request Kein Sammelordner angegeben."},
      {{{"root", "etc"}}, "400 bad_request Als Sammelordner ungeeignet: etc."},
      {{{"root", "./Sammlung"}}, "400 bad_request Als Sammelordner ungeeignet: ./Sammlung."},
      {{{"root", 5}}, "400 bad_request Feld „root\" fehlt oder hat den falschen Typ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(errorOf(send("PUT", "/config/artifact-root", c.body)), c.error);
  }
  EXPECT_EQ(get("/config").json()["config"]["artifactRoot"], "~/Sammlung");
}

// ---- failed saves ------------------------------------------------------------

// A folder in the place of the store's temporary file: the write fails, for
// root as well (a read-only folder would not stop root).
void blockWrites(const fs::path& file) { fs::create_directories(file.string() + ".tmp/blocker"); }

TEST_F(CoreRoutesTest, AConfigurationChangeThatCannotBeSavedFailsButStays) {
  start();
  addProject("other", "Other");
  Project demo = addProject("demo");
  demo.presets = {presetNamed("x", "X")};
  storeProject(demo);
  blockWrites(fixture.paths.configFile());

  Project renamed = demo;
  renamed.name = "Umbenannt";
  struct Case {
    std::string method;
    std::string path;
    Json body;
    std::function<bool(const Json& config)> changed;
  };
  const std::vector<Case> cases = {
      {"PUT", "/config/projects/demo", renamed.toJson(),
       [](const Json& config) { return config["projects"].at(1)["name"] == "Umbenannt"; }},
      {"PUT", "/config/projects/demo/presets/y", presetNamed("y", "Y").toJson(),
       [](const Json& config) { return config["projects"].at(1)["presets"].size() == 2; }},
      {"DELETE", "/config/projects/demo/presets/x", nullptr,
       [](const Json& config) { return config["projects"].at(1)["presets"].size() == 1; }},
      {"POST", "/config/projects/reorder", Json{{"oldIndex", 1}, {"newIndex", 0}},
       [](const Json& config) { return config["projects"].at(0)["id"] == "demo"; }},
      {"PUT", "/config/artifact-root", Json{{"root", "/Volumes/Builds"}},
       [](const Json& config) { return config["artifactRoot"] == "/Volumes/Builds"; }},
      {"DELETE", "/config/projects/other", nullptr,
       [](const Json& config) { return config["projects"].size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ClientResponse answer =
        c.body.is_null() ? send(c.method, c.path) : send(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.json()["code"], "io");
    const std::string error = answer.json()["error"];
    EXPECT_TRUE(error.starts_with("Datei nicht schreibbar: ")) << error;

    // The change goes out at once, its save error right after it; events of
    // the set-up may come before.
    Json change;
    Json event = nextEvent("config");
    while (!event.is_null() && event["saveErrorMessage"] != error) {
      change = event;
      event = nextEvent("config");
    }
    ASSERT_FALSE(event.is_null());
    ASSERT_TRUE(change.is_object());
    EXPECT_TRUE(change["saveErrorMessage"].is_null());
    EXPECT_TRUE(c.changed(change["config"])) << change.dump();
    Json state = get("/config").json();
    EXPECT_EQ(state["saveErrorMessage"], error);
    EXPECT_TRUE(c.changed(state["config"])) << state["config"].dump();
  }
}

TEST_F(CoreRoutesTest, AConfigurationThatCouldNotBeReadRefusesToBeOverwritten) {
  fixture.home.write("support/config.json", "{ kaputt");
  start();
  const Json before = get("/config").json();
  ASSERT_FALSE(before["loadErrorMessage"].is_null());

  Project project;
  project.id = "demo";
  ClientResponse answer = send("PUT", "/config/projects/demo", project.toJson());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.json()["code"], "io");
  const std::string error = answer.json()["error"];
  EXPECT_NE(error.find("Die aktuelle Konfiguration konnte nicht gelesen werden."),
            std::string::npos)
      << error;
  EXPECT_EQ(get("/config").json()["saveErrorMessage"], error);
  EXPECT_EQ(readFile(fixture.paths.configFile()), "{ kaputt") << "the file stays as it was";
}

TEST_F(CoreRoutesTest, SettingsThatCannotBeSavedFailButStay) {
  start();
  blockWrites(fixture.paths.settingsFile());
  ClientResponse answer = send("PUT", "/settings", Json{{"maxParallelBuilds", 3}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.json()["code"], "io");
  const std::string error = answer.json()["error"];
  EXPECT_TRUE(error.starts_with("Datei nicht schreibbar: ")) << error;
  EXPECT_NE(error.find("settings.json"), std::string::npos) << error;
  EXPECT_EQ(nextEvent("settings")["maxParallelBuilds"], 3);
  EXPECT_EQ(get("/settings").json()["maxParallelBuilds"], 3);
}

TEST_F(CoreRoutesTest, AFlushThatCannotWriteTheRunsFails) {
  start();
  fixture.onLoop([&] { fixture.backend->state().runs().upsert(runWith("r1")); });
  blockWrites(fixture.paths.runsFile());
  ClientResponse failed = send("POST", "/runs/flush");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json()["code"], "io");
  EXPECT_TRUE(failed.json()["error"].get<std::string>().starts_with("Datei nicht schreibbar: "))
      << failed.text();

  fs::remove_all(fixture.paths.runsFile().string() + ".tmp");
  EXPECT_EQ(send("POST", "/runs/flush").status, 204);
  Json stored = Json::parse(readFile(fixture.paths.runsFile()));
  EXPECT_NE(stored.dump().find("\"r1\""), std::string::npos) << stored.dump();
}

// ---- settings ----------------------------------------------------------------

TEST_F(CoreRoutesTest, SettingsAreReadAndReplacedWithDefaultsForMissingKeys) {
  start();
  EXPECT_EQ(get("/settings").json()["shellMode"], "direct");

  ClientResponse put =
      send("PUT", "/settings", Json{{"maxParallelBuilds", 4}, {"keepLogsDays", 7}});
  ASSERT_EQ(put.status, 200);
  AppSettings expected;
  expected.maxParallelBuilds = 4;
  expected.keepLogsDays = 7;
  EXPECT_EQ(put.json(), expected.toJson()) << "missing keys take their defaults";
  EXPECT_EQ(get("/settings").json(), expected.toJson());
  EXPECT_EQ(Json::parse(readFile(fixture.paths.settingsFile()))["keepLogsDays"], 7);
}

// ---- runs --------------------------------------------------------------------

TEST_F(CoreRoutesTest, RunsAreListedReadAnnotatedTickedAndDeleted) {
  start();
  const auto now = std::chrono::system_clock::now();
  BuildRun older = runWith("older", now - std::chrono::hours(1));
  BuildRun newer = runWith("newer", now);
  newer.checklist = {ChecklistItem{.key = "tested", .label = "Getestet"}};
  fixture.onLoop([&] {
    fixture.backend->state().runs().upsert(older);
    fixture.backend->state().runs().upsert(newer);
  });

  Json list = get("/runs").json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "newer");
  EXPECT_EQ(list[1]["id"], "older");
  EXPECT_EQ(get("/runs/older").json(), older.toJson());
  EXPECT_EQ(errorOf(get("/runs/nope")), "404 not_found Lauf nope gibt es nicht.");

  EXPECT_EQ(send("PUT", "/runs/newer/notes", Json{{"notes", "Läuft auf dem Pixel."}}).status, 204);
  EXPECT_EQ(get("/runs/newer").json()["notes"], "Läuft auf dem Pixel.");
  EXPECT_EQ(errorOf(send("PUT", "/runs/newer/notes", Json{{"notes", 1}})),
            "400 bad_request Feld „notes\" fehlt oder hat den falschen Typ.");

  EXPECT_EQ(send("POST", "/runs/newer/checklist/tested/toggle").status, 204);
  EXPECT_EQ(get("/runs/newer").json()["checklist"][0]["done"], true);

  EXPECT_EQ(send("DELETE", "/runs/older").status, 204);
  EXPECT_EQ(get("/runs").json().size(), 1u);
  EXPECT_EQ(send("DELETE", "/runs/never-there").status, 204);
  EXPECT_EQ(send("PUT", "/runs/never-there/notes", Json{{"notes", "x"}}).status, 204);
}

TEST_F(CoreRoutesTest, TheRunListIsTheWholeHistoryAfterEveryChange) {
  start();
  const auto now = std::chrono::system_clock::now();
  BuildRun older = runWith("older", now - std::chrono::hours(1));
  BuildRun newer = runWith("newer", now);
  newer.checklist = {ChecklistItem{.key = "tested", .label = "Getestet"}};
  fixture.onLoop([&] {
    fixture.backend->state().runs().upsert(older);
    fixture.backend->state().runs().upsert(newer);
  });
  // The list as one document, as the route wrote it before it kept its text.
  auto document = [&] {
    return fixture.onLoop([&] {
      Json list = Json::array();
      for (const SharedRun& run : fixture.backend->state().runs().value()) {
        list.push_back(run->toJson());
      }
      return dumpJson(list);
    });
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"first", [] {}},
      {"unchanged", [] {}},
      {"notes",
       [&] {
         send("PUT", "/runs/newer/notes", Json{{"notes", "Läuft „gut\"."}});
       }},
      {"checklist", [&] { send("POST", "/runs/newer/checklist/tested/toggle"); }},
      {"new run",
       [&] {
         fixture.onLoop([&] { fixture.backend->state().runs().upsert(runWith("third", now)); });
       }},
      {"deleted", [&] { send("DELETE", "/runs/older"); }},
      {"all deleted",
       [&] {
         send("DELETE", "/runs/newer");
         send("DELETE", "/runs/third");
       }},
  };
  std::string last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const ClientResponse list = get("/runs");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(list.text(), document());
    if (std::string_view(step.name) != "first" && std::string_view(step.name) != "unchanged") {
      EXPECT_NE(list.text(), last);
    }
    last = list.text();
  }
  EXPECT_EQ(last, "[]");
}

TEST_F(CoreRoutesTest, TheHistoryMetaNamesTheCopyOfADamagedRunFile) {
  start();
  EXPECT_EQ(get("/history/meta").json(), (Json{{"corruptBackupPath", nullptr}}));

  BackendFixture damaged;
  damaged.home.write("support/runs.json", "[ nicht json");
  damaged.start();
  Json meta = damaged.get("/history/meta").json();
  ASSERT_TRUE(meta["corruptBackupPath"].is_string()) << meta.dump();
  const std::string path = meta["corruptBackupPath"];
  EXPECT_EQ(readFile(path), "[ nicht json");
}

// ---- logs --------------------------------------------------------------------

TEST_F(CoreRoutesTest, TheLogOfALiveRunComesFromItsBuffer) {
  start();
  fixture.onLoop([&] {
    auto buffer = fixture.backend->logStore().of("live");
    buffer->add(LogLine(LogStream::stdOut, "eins"));
    buffer->add(LogLine(LogStream::stdErr, "zwei"));
    // A plain buffer of three lines counts what it dropped.
    auto small = fixture.backend->state().logStore().registerBuffer(
        "small", std::make_shared<LogBuffer>(fixture.context.get_executor(), 3));
    for (const char* text : {"a", "b", "c", "d", "e"}) small->add(LogLine(LogStream::system, text));
  });

  Json live = get("/runs/live/log").json();
  ASSERT_EQ(live["lines"].size(), 2u) << "a run the history does not hold";
  EXPECT_EQ(live["lines"][0]["s"], "out");
  EXPECT_EQ(live["lines"][0]["x"], "eins");
  EXPECT_EQ(live["lines"][1]["s"], "err");
  EXPECT_EQ(live["dropped"], 0);
  EXPECT_EQ(live["total"], 2);

  Json small = get("/runs/small/log").json();
  ASSERT_EQ(small["lines"].size(), 3u);
  EXPECT_EQ(small["lines"][0]["x"], "c");
  EXPECT_EQ(small["lines"][0]["s"], "av");
  EXPECT_EQ(small["dropped"], 2);
  EXPECT_EQ(small["total"], 5);
}

// A run of the history whose log is the file with these lines.
BuildRun runWithLog(CoreRoutesTest& test, const fs::path& file, const std::string& id) {
  BuildRun run = runWith(id);
  run.logPath = file.string();
  test.fixture.onLoop([&] { test.fixture.backend->state().runs().upsert(run); });
  return run;
}

TEST_F(CoreRoutesTest, ALongLogFileIsAnsweredWithItsLastTwentyThousandLines) {
  start();
  for (int count : {25000, 20000}) {
    SCOPED_TRACE(count);
    std::string content;
    for (int i = 0; i < count; ++i)
      content += "12:00:00.000 [out] Zeile " + std::to_string(i) + "\n";
    fs::path file = fixture.home.write("logs/" + std::to_string(count) + ".log", content);
    runWithLog(*this, file, "run-" + std::to_string(count));

    Json log = get("/runs/run-" + std::to_string(count) + "/log").json();
    ASSERT_EQ(log["lines"].size(), 20000u);
    EXPECT_EQ(log["lines"][0]["x"], "Zeile " + std::to_string(count - 20000));
    EXPECT_EQ(log["lines"][19999]["x"], "Zeile " + std::to_string(count - 1));
    EXPECT_EQ(log["dropped"], count - 20000);
    EXPECT_EQ(log["total"], count);
  }
}

TEST_F(CoreRoutesTest, LogFileLinesAreReadByTheirTagAndStampedWhenRead) {
  start();
  struct Case {
    std::string line;
    std::string stream;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"12:00:01.250 [err] Fehler", "err", "Fehler"},
      {"12:00:01.250 [av]", "av", ""},
      {"12:00:01.250 [out]  zwei Blanks", "out", " zwei Blanks"},
      {"12:00:01.250 [out]ohne Blank", "out", "ohne Blank"},
      {"ohne Zeit und Kennung", "out", "ohne Zeit und Kennung"},
      {"12:00:01.25 [err] kurze Millisekunden", "out", "12:00:01.25 [err] kurze Millisekunden"},
      {"12:00:01.250 [xyz] fremd", "out", "12:00:01.250 [xyz] fremd"},
      {"", "out", ""},
  };
  std::string content;
  for (const Case& c : cases) content += c.line + "\r\n";
  fs::path file = fixture.home.write("logs/lines.log", content);
  runWithLog(*this, file, "lines");

  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  Json log = get("/runs/lines/log").json();
  const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
  ASSERT_EQ(log["lines"].size(), cases.size());
  EXPECT_EQ(log["total"], cases.size());
  EXPECT_EQ(log["dropped"], 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    const Json& line = log["lines"][i];
    EXPECT_EQ(line["s"], cases[i].stream);
    EXPECT_EQ(line["x"], cases[i].text);
    std::optional<TimePoint> time = parseIsoDateTime(line["t"].get<std::string>());
    ASSERT_TRUE(time);
    EXPECT_TRUE(*time >= before && *time <= after) << "the time of the request, not of the file";
  }
}

TEST_F(CoreRoutesTest, ARunWithoutLogFileHasAnEmptyLogAndNoText) {
  start();
  runWithLog(*this, fixture.home / "logs/gone.log", "gone");
  fixture.onLoop([&] { fixture.backend->state().runs().upsert(runWith("nolog")); });
  fs::path file = fixture.home.write("logs/text.log", "12:00:00.000 [out] a\nzwei\n");
  runWithLog(*this, file, "text");

  const Json empty = {{"lines", Json::array()}, {"dropped", 0}, {"total", 0}};
  for (const char* id : {"gone", "nolog"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(get(std::string("/runs/") + id + "/log").json(), empty);
    EXPECT_EQ(errorOf(get(std::string("/runs/") + id + "/log/text")),
              "404 not_found Zu diesem Lauf gibt es keine Logdatei.");
  }
  EXPECT_EQ(get("/runs/text/log/text").json(), (Json{{"text", "12:00:00.000 [out] a\nzwei\n"}}));
  EXPECT_EQ(errorOf(get("/runs/nope/log")), "404 not_found Lauf nope gibt es nicht.");
  EXPECT_EQ(errorOf(get("/runs/nope/log/text")), "404 not_found Lauf nope gibt es nicht.");
}

// ---- uploads and store lookup ------------------------------------------------

TEST_F(CoreRoutesTest, TheUploadHistoryIsListedNewestFirst) {
  start();
  EXPECT_EQ(get("/uploads").json(), Json::array());
  UploadRecord record;
  record.projectId = "demo";
  record.store = StoreTarget::appStore;
  record.uploadedAt = std::chrono::system_clock::now();
  record.versionName = "1.0.0";
  record.buildNumber = 12;
  fixture.onLoop([&] { fixture.backend->state().uploadHistory().record(record); });
  EXPECT_EQ(get("/uploads").json(), Json::array({record.toJson()}));
}

// Answers every store lookup from memory and counts them.
class CountingStoreHooks : public StoreUploadHooks {
 public:
  asio::awaitable<std::map<StoreTarget, StoreLookup>> latestStoreBuilds(Project) const override {
    ++*calls;
    std::map<StoreTarget, StoreLookup> found;
    found[StoreTarget::appStore] = StoreLookup{std::nullopt, "Kein Zugang."};
    found[StoreTarget::googlePlay] = StoreLookup{StoreBuildInfo{41, "1.4.0", std::nullopt}, {}};
    co_return found;
  }

  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

TEST_F(CoreRoutesTest, TheStoreLookupIsKeptUntilRefreshIsOne) {
  auto hooks = std::make_shared<CountingStoreHooks>();
  BackendOptions options;
  options.state.uploads = hooks;
  start(std::move(options));
  addProject("demo");

  const Json expected = {
      {"googlePlay",
       {{"info", {{"buildNumber", 41}, {"versionName", "1.4.0"}, {"uploadedAt", nullptr}}},
        {"error", nullptr}}},
      {"appStore", {{"info", nullptr}, {"error", "Kein Zugang."}}},
  };
  ClientResponse first = get("/projects/demo/store-lookup");
  ASSERT_EQ(first.status, 200) << first.text();
  EXPECT_EQ(first.json(), expected);
  EXPECT_EQ(*hooks->calls, 1);

  struct Case {
    std::string query;
    int calls;
  };
  for (const Case& c : std::vector<Case>{
           {"", 1}, {"?refresh=true", 1}, {"?refresh=0", 1}, {"?refresh=1", 2}, {"", 2}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(get("/projects/demo/store-lookup" + c.query).json(), expected);
    EXPECT_EQ(*hooks->calls, c.calls);
  }
  EXPECT_EQ(errorOf(get("/projects/nope/store-lookup")),
            "404 not_found Projekt nope gibt es nicht.");
}

// ---- path checks ---------------------------------------------------------------

TEST_F(CoreRoutesTest, PathChecksReadThePubspecVersionAndTellFilesFromFolders) {
  start();
  fs::path app = fixture.home / "app";
  fixture.home.write("app/pubspec.yaml", "name: demo\nversion: 1.2.3+45 # aktuell\n");

  EXPECT_EQ(send("POST", "/fs/pubspec-version", Json{{"path", app.string()}}).json(),
            PubspecService::parseVersion("1.2.3+45").toJson());
  EXPECT_EQ(
      send("POST", "/fs/pubspec-version", Json{{"path", (fixture.home / "leer").string()}}).json(),
      PubspecVersion{}.toJson());
  EXPECT_EQ(errorOf(send("POST", "/fs/pubspec-version", Json::object())),
            "400 bad_request Feld „path\" fehlt oder hat den falschen Typ.");

  struct Case {
    fs::path path;
    bool file;
    bool directory;
  };
  for (const Case& c : std::vector<Case>{{app / "pubspec.yaml", true, false},
                                         {app, false, true},
                                         {app / "missing", false, false}}) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(send("POST", "/fs/exists", Json{{"path", c.path.string()}}).json(),
              (Json{{"file", c.file}, {"directory", c.directory}}));
  }
}

// ---- events --------------------------------------------------------------------

TEST_F(CoreRoutesTest, ChangesReachTheEventStream) {
  start();
  Project project;
  project.id = "demo";
  project.name = "Demo";
  ClientResponse put = send("PUT", "/config/projects/demo", project.toJson());
  ASSERT_EQ(put.status, 200);
  EXPECT_EQ(nextEvent("config"), put.json());

  ClientResponse settings = send("PUT", "/settings", Json{{"keepLogsDays", 3}});
  ASSERT_EQ(settings.status, 200);
  EXPECT_EQ(nextEvent("settings"), settings.json());

  BuildRun run = runWith("r1");
  fixture.onLoop([&] { fixture.backend->state().runs().upsert(run); });
  EXPECT_EQ(nextEvent("run")["id"], "r1");
  ASSERT_EQ(send("PUT", "/runs/r1/notes", Json{{"notes", "neu"}}).status, 204);
  EXPECT_EQ(nextEvent("run")["notes"], "neu");
  ASSERT_EQ(send("DELETE", "/runs/r1").status, 204);
  EXPECT_EQ(nextEvent("run.removed"), (Json{{"id", "r1"}}));
}

}  // namespace
}  // namespace anvilo::test
