// The disk-space and retention routes through the headless backend: the
// project space against real du, the guarded retention deletion, and project
// cleans run by the queue through the real shell with a fake flutter.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "core/shell_quote.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both endings follow the refused path directly, so the leading space is part of the expected
// text. This one is for a path in the wrong place; kNotProposed is for a path in the right place
// that retention does not select.
constexpr std::string_view kOutside = " liegt weder im Sammelordner noch bei den Logs.";
constexpr std::string_view kNotProposed =
    " ist nach den aktuellen Aufbewahrungs-Einstellungen kein Löschkandidat.";

// A flutter that builds an APK and whose clean removes build/ and .dart_tool/
// as the real one does. While "<bin>/hold" exists, clean touches
// "<bin>/held" and waits to be killed.
std::string fakeFlutter(const fs::path& bin) {
  // The paths go into script text, so they are quoted for the shell before being joined in.
  const std::string hold = shQuote((bin / "hold").string());
  const std::string held = shQuote((bin / "held").string());
  // The touch comes before the sleep, so "held" tells a test that clean is already under way. With
  // exec the sleep takes over the script's process, and the rm below is not reached: build/ stays
  // as it was when the clean began.
  return "if [ \"$1\" = clean ]; then\n"
         "  if [ -e " +
         hold + " ]; then touch " + held +
         "; exec sleep 300; fi\n"
         "  rm -rf build .dart_tool\n"
         "  echo 'Deleting build...'\n"
         "elif [ \"$1\" = build ]; then\n"
         "  mkdir -p build/app/outputs/flutter-apk .dart_tool\n"
         "  echo apk > build/app/outputs/flutter-apk/app-release.apk\n"
         "  echo state > .dart_tool/state\n"
         "  echo 'Built build/app/outputs/flutter-apk/app-release.apk (1MB).'\n"
         "fi\n"
         "exit 0\n";
}

// Maps each regular file's path to its content, so two trees can be compared with ==. A missing
// folder gives an empty map, just like a folder without files, and empty directories leave no
// trace.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // Keys are relative to the given folder, so build/web and a copy of it kept under another
      // name compare equal.
      files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
  }
  return files;
}

// The extra hour puts the time clearly past the limit: age(path, 3) goes back 24 * 3 + 1 = 73
// hours, which is more than three full days however quickly the test runs.
void age(const fs::path& path, int days) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days + 1));
}

// Polls every 10 ms and gives up with false after 30 s. Only existence is checked, so it suits
// empty marker files, not files whose content is still being written.
bool waitForFile(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class CleanupHarness : public ::testing::Test {
 protected:
  // The project tree is on disk before the harness starts, and settings, artifact root and project
  // are then configured through the API. Tests can therefore rely on a project "kunde" with one
  // preset "apk".
  void SetUp() override {
    tools.add("flutter", fakeFlutter(tools.binDir()));
    home.write("kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    home.write("kunde/lib/main.dart", "void main() {}\n");
    home.write("kunde/build/web/index.html", "<html>web</html>\n");
    // The explicit length of 5 keeps the NUL byte; without it the string would end after "js". The
    // bytes that are not text make the later comparisons of the web build cover binary content
    // too.
    home.write("kunde/build/web/main.dart.js", std::string("js\0\xff\n", 5));
    // build/, .dart_tool/ and android/.gradle get different amounts of data, so sizes mixed up
    // between targets would show. ios/Pods is left out on purpose of the space test, which needs
    // one missing target.
    home.write("kunde/build/app/outputs/old.apk", std::string(50000, 'a'));
    home.write("kunde/.dart_tool/package_config.json", std::string(9000, 'd'));
    home.write("kunde/android/.gradle/cache.bin", std::string(3000, 'g'));
    harness = std::make_unique<HarnessProcess>(home.path());
    // The settings are read, changed and written back as a whole, so everything not named here
    // keeps the server's value. extraPath leads the runs to the fake flutter.
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["extraPath"] = Json::array({tools.binDir().string()});
    settings["notifyOnFinish"] = false;
    putSettings(settings);
    ASSERT_EQ(send("PUT", "/config/artifact-root", Json{{"root", root().string()}}).status, 200);
    Json project = {
        {"id", "kunde"},
        {"name", "Kunde"},
        {"path", app().string()},
        {"presets", Json::array({Json{{"id", "apk"},
                                      {"name", "Android APK"},
                                      {"platform", "android"},
                                      {"outputType", "apk"}}})},
    };
    ASSERT_EQ(send("PUT", "/config/projects/kunde", project).status, 200);
  }

  // A null body, the default, is sent as an empty string, whereas Json::object() is sent as "{}".
  // The bearer token is added here, so callers give only the part of the path after /api/v1.
  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    return httpRequest(harness->port(), request);
  }
  void putSettings(const Json& settings) {
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
  }
  // Hands the caller the current settings to edit and writes the whole object back, so the values
  // from SetUp, such as extraPath, survive the change.
  void changeSettings(const std::function<void(Json&)>& change) {
    Json settings = send("GET", "/settings").json();
    change(settings);
    putSettings(settings);
  }

  // Polls the run until it has one of the statuses; its last JSON.
  Json waitForRun(const std::string& id, const std::set<std::string>& statuses) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    Json run;
    while (std::chrono::steady_clock::now() < deadline) {
      run = send("GET", "/runs/" + id).json();
      // An answer without a status reads as an empty string and simply leads to another poll.
      if (statuses.count(run.value("status", "")) != 0) return run;
      std::this_thread::sleep_for(20ms);
    }
    // A timeout is recorded as a failure but does not stop the test: the caller goes on with the
    // last JSON seen.
    ADD_FAILURE() << "run " << id << " stays " << run.dump();
    return run;
  }

  // Date, reason and size are the same invented values for each path. A 200-day-old run folder
  // holding 3 bytes is still expected to be deleted with them, so the server has to judge by the
  // path and its own findings, not by what the client claims.
  ClientResponse deleteRequest(const std::vector<std::string>& paths) {
    Json candidates = Json::array();
    for (const std::string& path : paths) {
      candidates.push_back(Json{{"path", path},
                                {"modified", "2020-01-01T00:00:00.000"},
                                {"reason", "älter als 1 Tag"},
                                {"sizeBytes", 1}});
    }
    return send("POST", "/cleanup/delete", Json{{"candidates", candidates}});
  }

  // Has to match the folder the server uses below its home, because the tests place log files
  // there and compare the paths it reports.
  fs::path supportDir() const { return home / "Library/Application Support/com.qv.anvilo"; }
  fs::path logs() const { return supportDir() / "logs"; }
  fs::path root() const { return home / "artefakte"; }
  fs::path app() const { return home / "kunde"; }

  // A run folder of the artifact root, modified `days` ago.
  fs::path runFolder(const std::string& relative, int days) {
    const fs::path folder = root() / relative;
    fs::create_directories(folder);
    writeFile(folder / "app.apk", "apk");
    // Comes last, since creating app.apk inside the folder would set the folder's modification
    // time back to now.
    age(folder, days);
    return folder;
  }

  // Members are destroyed in reverse order, so the harness goes first, while its home and the fake
  // tools still exist.
  TempDir home;
  FakeTools tools;
  std::unique_ptr<HarnessProcess> harness;
};

TEST_F(CleanupHarness, ProjectSpaceIsMeasuredAsDuCountsAndKeptUntilRefreshed) {
  // Neither an absent path, an empty one nor a refresh without a path is accepted.
  for (const std::string& query :
       {std::string(), std::string("?path="), std::string("?refresh=1")}) {
    SCOPED_TRACE(query);
    const ClientResponse refused = send("GET", "/cleanup/project-space" + query);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "path fehlt.");
  }
  const std::string query = "/cleanup/project-space?path=" + app().string();
  const ClientResponse first = send("GET", query);
  ASSERT_EQ(first.status, 200) << first.body;
  const Json space = first.json();
  ASSERT_EQ(space["targets"].size(), 4u);
  // The order matters: the answer is checked by index, and index 2, ios/Pods, is the one SetUp did
  // not create.
  const char* folders[] = {"build", ".dart_tool", "ios/Pods", "android/.gradle"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(folders[i]);
    const Json& target = space["targets"][i];
    EXPECT_EQ(target["relativePath"], folders[i]);
    // A missing folder keeps its place in the list with size 0 instead of being dropped.
    if (!fs::exists(app() / folders[i])) {
      EXPECT_EQ(target["exists"], false);
      EXPECT_EQ(target["sizeBytes"], 0);
      continue;
    }
    // du -sk prints the size in units of 1024 bytes, then a tab and the path. std::stoll stops at
    // the tab, so output starting with 52 stands for 52 * 1024 = 53248 bytes. This is disk usage,
    // not the sum of the file lengths.
    const ShellOutcome du = runShell("du -sk " + shQuote((app() / folders[i]).string()));
    EXPECT_EQ(target["sizeBytes"].get<int64_t>(), std::stoll(du.output) * 1024);
    EXPECT_EQ(target["exists"], true);
  }
  // The web build has its own figure although it also lies inside the "build" target.
  const ShellOutcome web = runShell("du -sk " + shQuote((app() / "build/web").string()));
  EXPECT_EQ(space["webBuildBytes"].get<int64_t>(), std::stoll(web.output) * 1024);

  // Kept, also for another refresh value; measured anew with "1".
  home.write("kunde/ios/Pods/Manifest.lock", std::string(20000, 'p'));
  // ios/Pods now exists on disk, so an answer equal to the first one can only come from the kept
  // measurement.
  EXPECT_EQ(send("GET", query).json(), space);
  EXPECT_EQ(send("GET", query + "&refresh=true").json(), space);
  const Json fresh = send("GET", query + "&refresh=1").json();
  EXPECT_EQ(fresh["targets"][2]["exists"], true);
  EXPECT_GT(fresh["targets"][2]["sizeBytes"].get<int64_t>(), 0);

  // A project folder that does not exist yields no targets at all, unlike an existing project with
  // a missing target folder.
  const Json none = send("GET", "/cleanup/project-space?path=" + (home / "nichts").string()).json();
  EXPECT_EQ(none["targets"], Json::array());
}

TEST_F(CleanupHarness, PreviewsNeedWholeNumbersAndListOldRunsAndLogs) {
  struct Case {
    std::string route;
    Json body;
    std::string field;
  };
  // Covers a missing field, a fraction and a number sent as a string. The two artifact cases leave
  // out one field each, so the message must name the one that is missing.
  const Case cases[] = {
      {"/cleanup/logs/preview", Json::object(), "keepDays"},
      {"/cleanup/logs/preview", Json{{"keepDays", 1.5}}, "keepDays"},
      {"/cleanup/logs/preview", Json{{"keepDays", "3"}}, "keepDays"},
      {"/cleanup/artifacts/preview", Json{{"keepDays", 3}}, "keepPerPreset"},
      {"/cleanup/artifacts/preview", Json{{"keepPerPreset", 3}}, "keepDays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body.dump());
    const ClientResponse refused = send("POST", c.route, c.body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "Feld „" + c.field + "\" fehlt oder hat den falschen Typ.");
  }
  // Each limit gets one entry beyond it and one within it: 200 days against 180 for runs, 100
  // against 90 for logs. The two runs are far below the 10 kept per preset, so only age can select
  // the old one.
  const fs::path old = runFolder("kunde/apk/alt", 200);
  runFolder("kunde/apk/neu", 1);
  writeFile(logs() / "alt.log", "log");
  age(logs() / "alt.log", 100);
  writeFile(logs() / "neu.log", "log");

  const Json artifacts =
      send("POST", "/cleanup/artifacts/preview", Json{{"keepDays", 180}, {"keepPerPreset", 10}})
          .json();
  ASSERT_EQ(artifacts.size(), 1u) << artifacts.dump();
  EXPECT_EQ(artifacts[0]["path"], old.string());
  EXPECT_EQ(artifacts[0]["reason"], "älter als 180 Tage");
  // The size is that of app.apk, whose content "apk" is 3 bytes long.
  EXPECT_EQ(artifacts[0]["sizeBytes"], 3);
  const Json logList = send("POST", "/cleanup/logs/preview", Json{{"keepDays", 90}}).json();
  ASSERT_EQ(logList.size(), 1u) << logList.dump();
  EXPECT_EQ(logList[0]["path"], (logs() / "alt.log").string());
}

TEST_F(CleanupHarness, DeletionTakesOnlyWhatTheServerProposes) {
  // No retention values are set here, so the test relies on the server's defaults selecting a
  // 200-day-old run and a 100-day-old log while sparing a run one day old.
  const fs::path old = runFolder("kunde/apk/alt", 200);
  const fs::path young = runFolder("kunde/apk/neu", 1);
  writeFile(logs() / "alt.log", "log");
  age(logs() / "alt.log", 100);
  TempDir outside;
  outside.write("kostbar/data/keep.bin", "kostbar");
  // The link lies inside the artifact root but leads out of it. The data behind it is aged by 400
  // days, so youth cannot be what protects it.
  fs::create_directory_symlink(outside / "kostbar", root() / "kunde/apk/verlinkt");
  age(outside / "kostbar/data", 400);

  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  // The message shows which check refused the path. The two base folders, the outside folder and
  // the folder reached through the link fail on location. The young run and the link itself lie in
  // the root, so they get past that and fail for not being candidates.
  const Case refusals[] = {
      {"the artifact root itself", root().string(), root().string() + std::string(kOutside)},
      {"the logs folder itself", logs().string(), logs().string() + std::string(kOutside)},
      {"a path outside both", (outside / "kostbar").string(),
       (outside / "kostbar").string() + std::string(kOutside)},
      {"a run the preview does not yield", young.string(),
       young.string() + std::string(kNotProposed)},
      {"a link to a folder outside", (root() / "kunde/apk/verlinkt").string(),
       (root() / "kunde/apk/verlinkt").string() + std::string(kNotProposed)},
      {"a folder through that link", (root() / "kunde/apk/verlinkt/data").string(),
       (root() / "kunde/apk/verlinkt/data").string() + std::string(kOutside)},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // The valid candidate first: the whole request is refused all the same.
    const ClientResponse refused = deleteRequest({old.string(), c.path});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], c.message);
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    // Read through the real folder rather than the link, so this proves that the target of the
    // link was left alone.
    EXPECT_EQ(outside.read("kostbar/data/keep.bin"), "kostbar");
    EXPECT_TRUE(fs::exists(logs() / "alt.log"));
  }

  // "weg" was never created. A path under the root that no longer exists is accepted without an
  // error, so a candidate that vanished after the preview does not block the others.
  const ClientResponse deleted = deleteRequest(
      {old.string(), (logs() / "alt.log").string(), (root() / "kunde/apk/weg").string()});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json(), (Json{{"errors", Json::array()}}));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(logs() / "alt.log"));
  EXPECT_TRUE(fs::exists(young));
  // fs::is_symlink looks at the link itself, whereas fs::exists would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(root() / "kunde/apk/verlinkt"));
  // A request without "candidates" counts as an empty list.
  EXPECT_EQ(send("POST", "/cleanup/delete", Json::object()).json(),
            (Json{{"errors", Json::array()}}));
}

TEST_F(CleanupHarness, TheFilesOfARunningRunAreNeverCandidates) {
  // With zero days kept, age protects nothing, which leaves the running state as the only reason
  // to spare a log.
  changeSettings([](Json& settings) {
    settings["keepLogsDays"] = 0;
    settings["keepArtifactDays"] = 0;
  });
  writeFile(logs() / "fertig.log", "log");
  age(logs() / "fertig.log", 3);
  // The command creates this marker before it sleeps, so its appearance proves that the run has
  // really started and not merely been queued.
  const fs::path marker = home / "laeuft";
  const ClientResponse started =
      send("POST", "/builds/commands",
           Json{{"projectId", "kunde"},
                {"label", "Warten"},
                {"presetName", "Warten"},
                {"commands", Json::array({Json{{"label", "warten"},
                                               {"command", "touch " + shQuote(marker.string()) +
                                                               " && exec sleep 300"}}})}});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string runId = started.json()["id"].get<std::string>();
  ASSERT_TRUE(waitForFile(marker));
  const fs::path runningLog = logs() / (runId + ".log");
  ASSERT_TRUE(fs::exists(runningLog));
  // Made as old as fertig.log, so a difference between the two in the preview cannot come from
  // their age.
  age(runningLog, 3);

  const Json logList = send("POST", "/cleanup/logs/preview", Json{{"keepDays", 0}}).json();
  ASSERT_EQ(logList.size(), 1u) << logList.dump();
  EXPECT_EQ(logList[0]["path"], (logs() / "fertig.log").string());
  // Deletion has to reach the same verdict as the preview, even when the client names the log
  // directly.
  const ClientResponse refused = deleteRequest({runningLog.string()});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], runningLog.string() + std::string(kNotProposed));
  EXPECT_TRUE(fs::exists(runningLog));

  // The 204 only confirms the request, so the test waits for the run to reach a final status
  // before asking for the preview again.
  ASSERT_EQ(send("POST", "/queue/" + runId + "/cancel").status, 204);
  waitForRun(runId, {"cancelled", "failed"});
  // Finished now, so it may go.
  const Json later = send("POST", "/cleanup/logs/preview", Json{{"keepDays", 0}}).json();
  // Two entries: fertig.log, still there, and the log of the run that has now ended.
  EXPECT_EQ(later.size(), 2u) << later.dump();
}

TEST_F(CleanupHarness, ACancelledKeepWebCleanAndTheNextCleanKeepTheWebBuild) {
  // Taken before the first clean as the reference for both the set-aside copy and the restored
  // build.
  const std::map<std::string, std::string> web = filesBelow(app() / "build/web");
  // Makes the first clean stop inside flutter, after the web build has been moved away and before
  // anything is put back.
  writeFile(tools.binDir() / "hold", "");
  const ClientResponse first =
      send("POST", "/builds/clean", Json{{"projectId", "kunde"}, {"targetKeys", {"build"}}});
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string firstId = first.json()["run"]["id"].get<std::string>();
  ASSERT_TRUE(waitForFile(tools.binDir() / "held"));
  ASSERT_EQ(send("POST", "/queue/" + firstId + "/cancel").status, 204);
  waitForRun(firstId, {"cancelled"});
  // The cancelled clean leaves the web build only in .anvilo-keep-web. This is the starting point
  // of the second half, hence the fatal checks.
  ASSERT_FALSE(fs::exists(app() / "build/web"));
  ASSERT_EQ(filesBelow(app() / ".anvilo-keep-web"), web);

  // Without this the second clean would hang at the same place.
  fs::remove(tools.binDir() / "hold");
  const ClientResponse second =
      send("POST", "/builds/clean",
           Json{{"projectId", "kunde"}, {"targetKeys", {"build", "dart_tool"}}});
  ASSERT_EQ(second.status, 200) << second.body;
  // Waiting for "failed" as well ends the wait at once if the clean goes wrong, instead of after
  // 60 s.
  const Json done =
      waitForRun(second.json()["run"]["id"].get<std::string>(), {"success", "failed"});
  EXPECT_EQ(done["status"], "success") << done.dump();
  EXPECT_EQ(filesBelow(app() / "build/web"), web);
  // build/ held three files at first: two of the web build and old.apk. Equal counts mean that
  // only the web build came back.
  EXPECT_EQ(filesBelow(app() / "build").size(), web.size());
  EXPECT_FALSE(fs::exists(app() / ".anvilo-keep-web"));
  EXPECT_FALSE(fs::exists(app() / ".dart_tool"));
}

TEST_F(CleanupHarness, AnAutomaticCleanFollowsABuildAndEachEndTellsTheSpaceOnce) {
  changeSettings([](Json& settings) {
    settings["autoCleanAfterBuild"] = true;
    settings["autoCleanTargets"] = Json::array({"build", "dart_tool"});
  });
  const std::map<std::string, std::string> web = filesBelow(app() / "build/web");
  // Connected before the build starts, so that none of its events are missed.
  auto events =
      WebSocketClient::connect(harness->port(), "/api/v1/events?token=" + harness->token());
  ASSERT_TRUE(events);
  const ClientResponse started =
      send("POST", "/builds/preset", Json{{"projectId", "kunde"}, {"presetId", "apk"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string buildId = started.json()["run"]["id"].get<std::string>();

  // What happened, in the order the events came: "<kind>:<status>" of each
  // run change, "space" for each project-space key.
  std::vector<std::string> order;
  std::string cleanId;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The loop reads on after the clean has ended, because the space key may follow the status. It
  // stops at the first empty queue after that end.
  bool cleanEnded = false;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> frame = events->read(10s);
    ASSERT_TRUE(frame) << "no event for 10 s";
    std::optional<ApiEvent> event = ApiEvent::decode(*frame);
    ASSERT_TRUE(event);
    if (event->topic == "invalidate" && event->data["key"] == "project-space") {
      order.push_back("space");
    } else if (event->topic == "run") {
      const Json& kindValue = event->data["kind"];
      // A run event without a kind is taken as a build.
      const std::string kind = kindValue.is_string() ? kindValue.get<std::string>() : "build";
      const std::string status = event->data["status"].get<std::string>();
      const std::string entry = kind + ":" + status;
      if (kind == "clean") cleanId = event->data["id"].get<std::string>();
      // Repeated events with the same status are folded into one entry. "space" entries are not
      // folded, so a key sent twice stays visible.
      if (order.empty() || order.back() != entry) order.push_back(entry);
      if (kind == "clean" && (status == "success" || status == "failed")) cleanEnded = true;
    } else if (event->topic == "queue" && cleanEnded && event->data.empty()) {
      break;
    }
  }
  ASSERT_TRUE(cleanEnded) << ::testing::PrintToString(order);
  std::vector<std::string> spaceAfter;
  // Collects what came directly before each space key. The order build:running, build:success,
  // space, clean:running, clean:success, space gives build:success and clean:success; a doubled
  // key would add "space" as a third entry.
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == "space") spaceAfter.push_back(i == 0 ? "" : order[i - 1]);
  }
  EXPECT_EQ(spaceAfter, (std::vector<std::string>{"build:success", "clean:success"}))
      << ::testing::PrintToString(order);

  const Json clean = send("GET", "/runs/" + cleanId).json();
  EXPECT_EQ(clean["relatedRunId"], buildId);
  EXPECT_EQ(clean["kind"], "clean");
  EXPECT_EQ(filesBelow(app() / "build/web"), web);
  // The fake build wrote both build/app and .dart_tool anew, so their absence is the work of the
  // clean that followed.
  EXPECT_FALSE(fs::exists(app() / "build/app"));
  EXPECT_FALSE(fs::exists(app() / ".dart_tool"));
  const Json space = send("GET", "/cleanup/project-space?refresh=1&path=" + app().string()).json();
  EXPECT_EQ(space["targets"][1]["exists"], false);
}

}  // namespace
}  // namespace anvilo::test
