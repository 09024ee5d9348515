// The MCP tools of projects, runs and uploads over real HTTP: the headless
// backend with a fake flutter on PATH, a real git project in a temporary
// folder, and run and upload histories written before it starts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json_utils.h"
#include "core/strings.h"
#include "models/build_run.h"
#include "models/upload_record.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/kotlin_failure.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for the control file "go" before it builds, so a test can see the
// run while it runs.
std::string fakeFlutter(const fs::path& control) {
  // The loop polls every 0.1 s and gives up after 600 turns, so a test that never writes "go"
  // holds the build for about 60 s and then gets a normal success. Subcommands other than "build"
  // succeed at once without output. The control path stands in single quotes inside the script, so
  // it must not contain one itself.
  return "if [ \"$1\" = build ]; then\n"
         "  echo 'Running Gradle task assembleRelease...'\n"
         "  i=0\n"
         "  while [ ! -f '" +
         (control / "go").string() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n" +
         std::string(kFakeApkBuild) +
         "  exit 0\n"
         "fi\n"
         "exit 0\n";
}

// The text must be a valid ISO time: the optional is dereferenced without a check.
TimePoint at(const char* text) { return *parseIsoDateTime(text); }

// The first content block of a tool result and its error flag. json() throws on plain text, so
// tests look at isError before they decode an answer; refusals and logs are read through text.
struct ToolAnswer {
  std::string text;
  bool isError = false;
  Json json() const { return Json::parse(text); }
};

// SetUp only prepares the disk. A test writes its histories first and then calls start() itself,
// because send() and call() need the running harness for its port and token.
class McpRunToolsHarness : public ::testing::Test {
 protected:
  // "kunde" becomes a git repository with one commit on main, which is where the branch and commit
  // of a run come from; "andere" stays an empty folder without a repository of its own. The
  // identity is passed with -c, so the commit works on a machine without a global git
  // configuration.
  void SetUp() override {
    tools.add("flutter", fakeFlutter(control.path()));
    project = home / "kunde";
    home.write("kunde/pubspec.yaml", "name: kunde\nversion: 1.4.0+7\n");
    fs::create_directories(home / "andere");
    git("init -q -b main");
    git("add pubspec.yaml");
    git("-c user.name=Test -c user.email=test@example.com commit -q -m Start");
  }

  // A failed ASSERT leaves only this helper, so the following git commands still run. As the
  // failure is fatal and happens during SetUp, GoogleTest then skips the test body.
  void git(const std::string& arguments) {
    const std::string command = "cd '" + project.string() + "' && git " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The place below the home folder where the backend looks for its histories. It has to match the
  // home that start() hands to HarnessProcess.
  fs::path supportDir() const { return home / "Library/Application Support/com.qv.anvilo"; }

  // Creates the parent folders first, because the histories and logs are written before the
  // backend has run and made any of them.
  void writeSupportFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    writeFile(file, content);
  }

  // Runs of the history file, newest first; older ones get older start
  // times.
  void writeRuns(const std::vector<BuildRun>& runs) {
    // Nothing is sorted here: the file keeps the order of the vector, so the caller has to pass
    // the newest run first.
    Json list = Json::array();
    for (const BuildRun& run : runs) list.push_back(run.toJson());
    writeSupportFile(supportDir() / "runs.json",
                     dumpJson(Json{{"schemaVersion", 1}, {"runs", std::move(list)}}, 2));
  }
  // Same envelope as runs.json, with the list under "uploads", and the records again stay in the
  // order given.
  void writeUploads(const std::vector<UploadRecord>& uploads) {
    Json list = Json::array();
    for (const UploadRecord& record : uploads) list.push_back(record.toJson());
    writeSupportFile(supportDir() / "uploads.json",
                     dumpJson(Json{{"schemaVersion", 1}, {"uploads", std::move(list)}}, 2));
  }

  // Starts the backend, with the first-start notice accepted and the two
  // projects configured.
  void start(int acceptedNotice = 3) {
    // Needed for tests that write no history, where nothing has created the folder yet.
    fs::create_directories(supportDir());
    harness = std::make_unique<HarnessProcess>(home.path());
    // The settings are read, changed and sent back whole, so fields not named here keep the values
    // the backend gave them.
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    // Lets the backend find the fake flutter of SetUp through its own search path setting.
    settings["extraPath"] = Json::array({tools.binDir().string()});
    settings["notifyOnFinish"] = false;
    // 3 counts as accepted. With 2 the tools that start or change something refuse, which
    // RequestsWaitForTheFirstStartNotice relies on.
    settings["acceptedDisclaimerVersion"] = acceptedNotice;
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
    // The modes decide which stores list_projects names: "api" for Android appears there as
    // googlePlay and "github" for macOS as macos. The iOS preset has no upload mode of its own, so
    // no appStore entry follows from it.
    const Json kunde{
        {"id", "kunde"},
        {"name", "Kunde"},
        {"path", project.string()},
        {"gitBranch", "main"},
        {"presets",
         Json::array(
             {Json{{"id", "apk"},
                   {"name", "Android APK"},
                   {"platform", "android"},
                   {"outputType", "apk"}},
              Json{{"id", "ipa"}, {"name", "iOS"}, {"platform", "ios"}, {"outputType", "ipa"}}})},
        {"upload", Json{{"androidMode", "api"}, {"macosMode", "github"}, {"autoUpload", true}}},
    };
    ASSERT_EQ(send("PUT", "/config/projects/kunde", kunde).status, 200);
    // Just the three basic fields, so the list shows what a project looks like without branch,
    // presets or stores.
    const Json andere{{"id", "andere"}, {"name", "Andere"}, {"path", (home / "andere").string()}};
    ASSERT_EQ(send("PUT", "/config/projects/andere", andere).status, 200);
  }

  // A null body means a request without body and without Content-Type. The path is given relative
  // to "/api/v1".
  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    if (!body.is_null()) request.header("Content-Type", "application/json");
    return httpRequest(harness->port(), request, 30s);
  }

  // One tools/call on "/mcp" with the API token.
  ToolAnswer call(const std::string& name, Json arguments = Json::object()) {
    // The id grows with each call, starting at 1. The tool's own failures also come back with
    // status 200 and a result whose isError is set, so the status check holds for refusals too.
    const Json message{{"jsonrpc", "2.0"},
                       {"id", ++calls},
                       {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
    ClientRequest request{"POST", "/mcp", {}, message.dump()};
    request.header("Content-Type", "application/json");
    request.bearer(harness->token());
    const ClientResponse response = httpRequest(harness->port(), request, 60s);
    EXPECT_EQ(response.status, 200) << response.body;
    const Json result = response.json()["result"];
    return ToolAnswer{result["content"][0]["text"].get<std::string>(),
                      result["isError"].get<bool>()};
  }

  // Members are destroyed in reverse order: the harness goes before the home, control and tools
  // folders that its process works in. Keep it declared after them.
  FakeTools tools;
  TempDir control;
  TempDir home;
  fs::path project;
  std::unique_ptr<HarnessProcess> harness;
  int calls = 0;
};

// A finished build whose start lies the given number of minutes before 10:00. With minute 5 it
// starts at 09:55:00 and ends 42 s later at 09:55:42. Version, log path and git fields stay unset
// for the test to fill.
BuildRun historyRun(std::string id, RunStatus status, int minute) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = "kunde";
  run.presetId = "apk";
  run.presetName = "Android APK";
  run.platform = BuildPlatform::android;
  run.status = status;
  run.startedAt = at("2026-03-01T10:00:00.000") - std::chrono::minutes(minute);
  run.finishedAt = run.startedAt + 42s;
  run.commandLine = "flutter build apk --release";
  return run;
}

TEST_F(McpRunToolsHarness, ListProjectsShowsPresetsStoresAndBranch) {
  start();
  const ToolAnswer answer = call("list_projects");
  ASSERT_FALSE(answer.isError) << answer.text;
  // The paths are pasted into the JSON text unescaped, so a temporary folder with a quote or
  // backslash in its path would break the parse. "andere" has neither gitBranch nor autoUpload:
  // these keys are left out, while empty presets and stores still appear as empty arrays.
  const Json expected = Json::parse(R"([
    {"id": "kunde", "name": "Kunde", "path": ")" +
                                    project.string() + R"(", "gitBranch": "main",
     "presets": [{"id": "apk", "name": "Android APK", "platform": "android"},
                 {"id": "ipa", "name": "iOS", "platform": "ios"}],
     "upload": ["googlePlay", "macos"], "autoUpload": true},
    {"id": "andere", "name": "Andere", "path": ")" +
                                    (home / "andere").string() + R"(",
     "presets": [], "upload": []}
  ])");
  EXPECT_EQ(answer.json(), expected);
}

TEST_F(McpRunToolsHarness, ListRunsFiltersAndClampsOverTheHistory) {
  std::vector<BuildRun> runs;
  // Run i starts i minutes before 10:00, so the list is newest first, and i = 0, 4, 8 and so on
  // have failed.
  for (int i = 0; i < 60; ++i) {
    runs.push_back(historyRun("run-" + std::to_string(i),
                              i % 4 == 0 ? RunStatus::failed : RunStatus::success, i));
  }
  writeRuns(runs);
  start();
  const auto ids = [this](Json arguments) {
    std::vector<std::string> out;
    const ToolAnswer answer = call("list_runs", std::move(arguments));
    EXPECT_FALSE(answer.isError) << answer.text;
    for (const Json& run : answer.json()) out.push_back(run["run_id"]);
    return out;
  };
  // The limit is clamped instead of refused: 0 becomes 1 and 500 becomes 50 although 60 runs
  // exist. Without a limit 10 runs come back.
  EXPECT_EQ(ids(Json{{"limit", 0}}), (std::vector<std::string>{"run-0"}));
  EXPECT_EQ(ids(Json{{"limit", 500}}).size(), 50u);
  EXPECT_EQ(ids(Json::object()).size(), 10u);
  // The status is compared with its case, and a value that matches nothing gives an empty list,
  // not an error.
  EXPECT_TRUE(ids(Json{{"status", "Failed"}}).empty());
  // The limit "2" arrives as a string and still counts as a number. The two newest failed runs are
  // indexes 0 and 4.
  EXPECT_EQ(ids(Json{{"status", "failed"}, {"project", "kunde"}, {"limit", "2"}}),
            (std::vector<std::string>{"run-0", "run-4"}));
  EXPECT_TRUE(ids(Json{{"project", "andere"}}).empty());

  const ToolAnswer first = call("list_runs", Json{{"limit", 1}});
  // The run has no version, which the tool shows as a dash instead of leaving the key out.
  EXPECT_EQ(first.json()[0], Json::parse(R"({"run_id": "run-0", "project": "kunde",
    "kind": "build", "preset": "Android APK", "platform": "android", "status": "failed",
    "version": "–", "startedAt": "2026-03-01T10:00:00.000",
    "finishedAt": "2026-03-01T10:00:42.000"})"));
}

TEST_F(McpRunToolsHarness, GetRunLogAnswersTheLastLinesWithTheNote) {
  std::string log;
  // One line more than the default of 300, the smallest log that gets cut.
  for (int i = 1; i <= 301; ++i) log += "10:00:00.000 [out] Zeile " + std::to_string(i) + "\n";
  const fs::path logFile = supportDir() / "logs/run-1.log";
  writeSupportFile(logFile, log);
  BuildRun run = historyRun("run-1", RunStatus::failed, 0);
  run.logPath = logFile.string();
  BuildRun cleaned = historyRun("run-2", RunStatus::success, 1);
  // This log file is never written, which is the state after old logs were cleaned up while the
  // history still names them.
  cleaned.logPath = (supportDir() / "logs/run-2.log").string();
  writeRuns({run, cleaned});
  start();

  const ToolAnswer tail = call("get_run_log", Json{{"run_id", "run-1"}});
  ASSERT_FALSE(tail.isError) << tail.text;
  // The views point into tail.text, so the answer must outlive them. One note plus the 300 last
  // lines make 301 entries, and the first kept line is 301 - 300 + 1 = 2.
  const std::vector<std::string_view> lines = splitViews(tail.text, '\n');
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "… 1 Zeilen ausgelassen …");
  EXPECT_EQ(lines[1], "10:00:00.000 [out] Zeile 2");
  EXPECT_EQ(lines[300], "10:00:00.000 [out] Zeile 301");

  const ToolAnswer few = call("get_run_log", Json{{"run_id", "run-1"}, {"max_lines", 5}});
  const std::vector<std::string_view> fewLines = splitViews(few.text, '\n');
  ASSERT_EQ(fewLines.size(), 21u);
  EXPECT_EQ(fewLines[0], "… 281 Zeilen ausgelassen …");
  EXPECT_EQ(fewLines[1], "10:00:00.000 [out] Zeile 282");

  // A known run without its log file and an unknown run id get different texts, so an agent can
  // tell the two cases apart.
  const ToolAnswer gone = call("get_run_log", Json{{"run_id", "run-2"}});
  EXPECT_TRUE(gone.isError);
  EXPECT_EQ(gone.text, "Kein Log für run-2 (aufgeräumt?).");
  EXPECT_EQ(call("get_run_log", Json{{"run_id", "nix"}}).text, "Lauf nix nicht gefunden.");
}

TEST_F(McpRunToolsHarness, ARealBuildIsWaitedForAndItsLogRead) {
  start();
  const ClientResponse started =
      send("POST", "/builds/preset", Json{{"projectId", "kunde"}, {"presetId", "apk"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string runId = started.json()["run"]["id"];
  // The build is queued first, so the test polls until it really runs; otherwise the short wait
  // below could report another status than "running". After 30 s the loop ends and the
  // expectations below fail instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (send("GET", "/runs/" + runId).json()["status"] != "running" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }

  // A limit of 0 is one second: the answer comes after one poll, with the
  // note.
  const ToolAnswer early = call("wait_for_run", Json{{"run_id", runId}, {"timeout_seconds", 0}});
  ASSERT_FALSE(early.isError) << early.text;
  EXPECT_EQ(early.json()["status"], "running");
  EXPECT_EQ(early.json()["note"], "Läuft noch – Zeitlimit erreicht.");
  EXPECT_FALSE(early.json().contains("finishedAt"));

  // Releases the fake flutter from its loop, after which the run can finish and the second wait
  // comes back with the final state.
  control.write("go", "");
  const ToolAnswer done = call("wait_for_run", Json{{"run_id", runId}});
  ASSERT_FALSE(done.isError) << done.text;
  const Json detail = done.json();
  EXPECT_EQ(detail["status"], "success");
  EXPECT_FALSE(detail.contains("note"));
  EXPECT_EQ(detail["version"], "1.4.0+7");
  EXPECT_EQ(detail["gitBranch"], "main");
  // The hash depends on the time of the commit, so the test can only ask that there is one.
  EXPECT_FALSE(detail["gitCommit"].get<std::string>().empty());
  EXPECT_EQ(detail["exitCode"], 0);
  ASSERT_TRUE(detail.contains("artifacts")) << detail.dump(2);
  EXPECT_EQ(detail["artifacts"][0]["type"], "apk");
  EXPECT_EQ(detail["artifacts"][0]["file"], "app-release.apk");
  // A finished wait and get_run answer with the same detail, so wait_for_run adds nothing of its
  // own unless it hits its limit.
  EXPECT_EQ(call("get_run", Json{{"run_id", runId}}).json(), detail);

  const ToolAnswer log = call("get_run_log", Json{{"run_id", runId}});
  ASSERT_FALSE(log.isError) << log.text;
  // The stored log marks lines of standard output with "[out]", as the handwritten log of the test
  // above does.
  EXPECT_NE(log.text.find("[out] Running Gradle task assembleRelease..."), std::string::npos)
      << log.text;
  EXPECT_NE(log.text.find("Built build/app/outputs/flutter-apk/app-release.apk"),
            std::string::npos);
}

TEST_F(McpRunToolsHarness, ListUploadsGroupsTheHistoryFileByProjectAndStore) {
  const auto record = [](std::string project, StoreTarget store, std::optional<int64_t> build,
                         const char* time) {
    UploadRecord out;
    out.projectId = std::move(project);
    out.store = store;
    out.versionName = "1.4.0";
    out.buildNumber = build;
    out.uploadedAt = at(time);
    return out;
  };
  UploadRecord newest = record("kunde", StoreTarget::googlePlay, 7, "2026-03-05T09:00:00.000");
  newest.channel = "Google Play intern";
  newest.gitCommit = "abc123";
  newest.tag = "v1.4.0+7";
  newest.releaseNotes = "Fehler behoben";
  // For each project and store the list keeps one record. Build 7 of kunde was uploaded to Google
  // Play twice and the later upload is shown. In the App Store group the record of 4 March has no
  // build number and loses to the older one with build 5.
  writeUploads({
      newest,
      record("kunde", StoreTarget::appStore, std::nullopt, "2026-03-04T09:00:00.000"),
      record("andere", StoreTarget::googlePlay, 3, "2026-03-03T12:00:00.000"),
      record("kunde", StoreTarget::googlePlay, 7, "2026-03-03T09:00:00.000"),
      record("kunde", StoreTarget::googlePlay, 6, "2026-03-02T09:00:00.000"),
      record("kunde", StoreTarget::appStore, 5, "2026-03-01T09:00:00.000"),
  });
  start();
  const ToolAnswer all = call("list_uploads");
  ASSERT_FALSE(all.isError) << all.text;
  // The groups stand in the order in which each pair first appears in the file, not by the date
  // shown: the App Store entry of 1 March comes before the one of 3 March.
  EXPECT_EQ(all.json(), Json::parse(R"([
    {"project": "kunde", "store": "googlePlay", "version": "1.4.0+7",
     "uploadedAt": "2026-03-05T09:00:00.000", "channel": "Google Play intern",
     "gitCommit": "abc123", "tag": "v1.4.0+7", "releaseNotes": "Fehler behoben"},
    {"project": "kunde", "store": "appStore", "version": "1.4.0+5",
     "uploadedAt": "2026-03-01T09:00:00.000"},
    {"project": "andere", "store": "googlePlay", "version": "1.4.0+3",
     "uploadedAt": "2026-03-03T12:00:00.000"}
  ])"));
  // The project is found regardless of upper and lower case.
  const ToolAnswer one = call("list_uploads", Json{{"project", "ANDERE"}});
  ASSERT_EQ(one.json().size(), 1u);
  EXPECT_EQ(one.json()[0]["project"], "andere");
}

TEST_F(McpRunToolsHarness, RequestsWaitForTheFirstStartNotice) {
  writeRuns({historyRun("run-1", RunStatus::success, 0)});
  // One version below the accepted one, which closes the gate.
  start(2);
  const std::string gate =
      "Die qv Anvilo nimmt erst Aufträge an, wenn der Nutzungshinweis in der App bestätigt ist.";
  // run-1 exists but is finished, and "kunde" has no build to upload. The gate text comes back all
  // the same, so the notice is checked before the request itself is judged.
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, Json>>{
           {"start_build", Json{{"project", "kunde"}}},
           {"upload_build", Json{{"project", "kunde"}}},
           {"cancel_run", Json{{"run_id", "run-1"}}},
       }) {
    SCOPED_TRACE(name);
    const ToolAnswer answer = call(name, arguments);
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.text, gate);
  }
  // Reading goes on.
  EXPECT_FALSE(call("list_runs").isError);
}

}  // namespace
}  // namespace anvilo::test
