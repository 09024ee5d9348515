// The repair tools over "/mcp" of the whole backend: diagnose_build,
// apply_build_fix and undo_build_fix on a Flutter project in a real folder,
// with logs passed in, taken from failed local runs or from a cloud build of
// the fake Codemagic API.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "models/build_run.h"
#include "models/project.h"
#include "models/settings.h"
#include "server/core_routes_fixture.h"
#include "state/runs_notifier.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/http_client.h"
#include "support/kotlin_failure.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Podfile pins iOS 11; the Xcode failure below asks for 13.
constexpr std::string_view kPodfile =
    "platform :ios, '11.0'\n\ntarget 'Runner' do\n  use_frameworks!\nend\n";
// The 13.0 asked for here is the version the repaired Podfile gets; tests that check the written
// text depend on it.
constexpr std::string_view kDeploymentFailure =
    "Running pod install...\n"
    "Error: The iOS deployment target is too low. Xcode requires at least 13.0.\n"
    "Encountered error while archiving for device.\n";
// Flutter still builds with this Kotlin, it only warns.
constexpr std::string_view kKotlinWarning =
    "Warning: Flutter support for your project's Kotlin version (1.7.10) will soon be dropped. "
    "Please upgrade your Kotlin version to a version of at least 1.8.10 soon.\n"
    "FAILURE: Build failed with an exception.\n";
constexpr std::string_view kSuccessLog =
    "Running Gradle task 'assembleRelease'...\n"
    "✓ Built build/app/outputs/flutter-apk/app-release.apk (21.5MB)\n";
// Stands in the report's "hint" when there are no proposals; with a proposal the key is absent.
constexpr std::string_view kNoRuleHint =
    "Keine Regel passt. Fehler im Log selbst untersuchen und im Projekt beheben.";

// What a tool answered.
struct ToolAnswer {
  // JSON when the tool succeeded, a plain German sentence when `isError` is set.
  std::string text;
  bool isError = false;

  // Json::parse throws on the plain sentence of an error, so check `isError` first when the call
  // may have been refused.
  Json json() const { return Json::parse(text); }
};

// Keeps the order of the object, so comparing the result with a list also checks the key order of
// an answer.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Keeps the order of the report. The key has to exist, because operator[] on a const Json does not
// add an absent one; call this only on an answer that succeeded.
std::vector<std::string> proposalIds(const Json& answer) {
  std::vector<std::string> ids;
  for (const Json& proposal : answer["proposals"]) ids.push_back(proposal["id"]);
  return ids;
}

// Every file below `root` with its bytes, by path relative to it; the
// folders in `skip` (relative) are left out.
std::map<std::string, std::string> treeOf(const fs::path& root,
                                          const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    // The whole relative path has to match, with forward slashes on each platform: "support"
    // leaves out the top folder of that name but not "workspace/support". Without
    // disable_recursion_pending() the iterator would still walk into the skipped folder and list
    // its files.
    if (std::find(skip.begin(), skip.end(), relative) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    // Only regular files are recorded, so an empty folder that appears or vanishes does not show
    // up in a comparison.
    if (it->is_regular_file()) files[relative] = readFile(it->path());
  }
  return files;
}

// Writes the run list to "runs.json"; true when that worked.
boost::asio::awaitable<bool> flushRuns(RunsNotifier& runs) {
  // Holds only a reference to the notifier, so the caller has to keep the backend alive until the
  // coroutine has ended; waiting on its future does that.
  const Result<Unit, JsonStoreError> written = co_await runs.flush();
  co_return written.isOk();
}

// The backend with the notice accepted, the fake Codemagic API as its cloud
// service and the project "shop" in "workspace/shop" below the test home.
// Beside the project lie another Flutter project with the same faults and a
// note: no repair may touch them.
class RepairToolsTest : public CoreRoutesTest {
 protected:
  // The order matters. The environment and the files are in place before start() brings the
  // backend up; settings can be changed only afterwards, because that goes through the running
  // backend. Both projects get the same Podfile and Gradle script, so a repair that picked the
  // wrong folder would find something to change there.
  void SetUp() override {
    env.set("HOME", fixture.home.path().c_str());
    env.set("CM_API_TOKEN", std::string(FakeCodemagicApi::kToken).c_str());
    fixture.home.write("workspace/shop/pubspec.yaml", "name: shop\nversion: 1.0.0+1\n");
    fixture.home.write("workspace/shop/ios/Podfile", kPodfile);
    fixture.home.write("workspace/shop/android/build.gradle", kOldKotlinScript);
    fixture.home.write("workspace/other/pubspec.yaml", "name: other\n");
    fixture.home.write("workspace/other/ios/Podfile", kPodfile);
    fixture.home.write("workspace/other/android/build.gradle", kOldKotlinScript);
    fixture.home.write("workspace/notes.txt", "nicht anfassen\n");

    BackendOptions options;
    // Sends the cloud client to the fake server on this machine instead of the public service.
    options.state.origins.codemagicApi = fake.baseUrl();
    options.state.origins.codemagicDomain = "127.0.0.1";
    start(std::move(options));
    // Runs on the backend's loop, like the other changes to its state here. The current settings
    // are read, one field is changed and the whole is written back, so the other values stay as
    // they were.
    fixture.onLoop([&] {
      AppSettings settings = fixture.backend->state().currentSettings();
      settings.acceptedDisclaimerVersion = 3;
      static_cast<void>(fixture.backend->state().settings().update(settings));
    });

    shop.id = "shop";
    shop.name = "Shop";
    shop.path = projectDir().string();
    storeProject(shop);
    Project other;
    other.id = "other";
    other.name = "Other";
    other.path = (fixture.home / "workspace/other").string();
    storeProject(other);
  }

  fs::path projectDir() const { return fixture.home / "workspace/shop"; }
  fs::path podfile() const { return projectDir() / "ios/Podfile"; }
  fs::path gradleScript() const { return projectDir() / "android/build.gradle"; }

  // Sends a JSON-RPC "tools/call" over real HTTP and unpacks the first content item. A tool that
  // refuses still answers with status 200 and sets isError, so the status is checked here for each
  // call and isError is left to the test; an absent isError means success. The check is an EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  ToolAnswer call(const std::string& tool, Json arguments) {
    const Json message{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
    ClientRequest request{"POST", "/mcp", {}, message.dump()};
    request.header("Content-Type", "application/json");
    request.bearer(BackendFixture::kToken);
    const ClientResponse response = httpRequest(fixture.port, request);
    EXPECT_EQ(response.status, 200) << response.body;
    const Json result = response.json()["result"];
    return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
  }

  // A finished run of the project with its log in a file below the home.
  BuildRun addRun(const std::string& id, RunStatus status, std::string_view log,
                  RunKind kind = RunKind::build, const std::string& projectId = "shop",
                  TimePoint startedAt = std::chrono::system_clock::now()) {
    // Adding a run under an id already in use replaces it and overwrites its log file, since the
    // log's name is built from the id; tests use that to store the same run with another start.
    // The default start is the time of the call.
    BuildRun run;
    run.id = id;
    run.projectId = projectId;
    run.kind = kind;
    run.status = status;
    run.startedAt = startedAt;
    run.finishedAt = startedAt + 30s;
    run.logPath = fixture.home.write("logs/" + id + ".log", log).string();
    fixture.onLoop([&] { fixture.backend->state().runs().upsert(run); });
    return run;
  }

  // Reads the recorded repairs from the file on disk, not from the backend's memory. The file does
  // not exist before the first repair, which counts as no rounds.
  Json rounds() const {
    const fs::path file = fixture.paths.supportDir() / "autofix/rounds.json";
    if (!fs::exists(file)) return Json::array();
    return Json::parse(readFile(file))["rounds"];
  }

  ScopedEnv env;
  FakeCodemagicApi fake;
  // A member so that a test can change it and store it again, as the one with its own Flutter
  // version does.
  Project shop;
};

// The two sources disagree on purpose: the run's log would lead to "kotlin_version", the passed
// log leads to "deployment_target_ios". The proposal id therefore shows which one was analysed.
TEST_F(RepairToolsTest, ThePassedLogWinsOverTheRunAndTheAnswerIsTheReportWithItsSource) {
  addRun("kotlin-run", RunStatus::failed, kKotlinFailure);

  const ToolAnswer answer = call("diagnose_build", Json{{"project", "shop"},
                                                        {"run_id", "kotlin-run"},
                                                        {"log", std::string(kDeploymentFailure)}});
  ASSERT_FALSE(answer.isError) << answer.text;
  const Json report = answer.json();
  // Parsing and dumping again gives the same text only if the answer is indented by two spaces;
  // the key order is checked separately below.
  EXPECT_EQ(answer.text, report.dump(2));
  EXPECT_EQ(keysOf(report), (std::vector<std::string>{"source", "facts", "proposals"}));
  EXPECT_EQ(report["source"], "übergebenes Log");
  EXPECT_EQ(proposalIds(report), std::vector<std::string>{"deployment_target_ios"});
  const Json& proposal = report["proposals"][0];
  EXPECT_EQ(proposal["commands"], (Json::array({"flutter pub get", "cd ios && pod install"})));
  // Files are named relative to the project folder.
  const std::string diff = proposal["diff"];
  EXPECT_NE(diff.find("--- a/ios/Podfile\n+++ b/ios/Podfile\n"), std::string::npos) << diff;
  EXPECT_EQ(diff.find(projectDir().string()), std::string::npos) << diff;
  // Diagnosing only describes the change: the Podfile still has its old bytes.
  EXPECT_EQ(readFile(podfile()), kPodfile);
}

// The log only warns about Kotlin 1.7.10, so the proposal depends on the flag alone. An empty
// optional leaves the key out, while Json(nullptr) sends an explicit null; both keep the warnings,
// as do "no" and 0.
TEST_F(RepairToolsTest, OnlyJsonFalseLeavesTheWarningsOut) {
  struct Case {
    std::optional<Json> includeWarnings;
    bool kotlinProposed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},  {Json("no"), true}, {Json(0), true},
      {Json(nullptr), true}, {Json(true), true}, {Json(false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.includeWarnings ? c.includeWarnings->dump() : "absent");
    Json arguments{{"project", "shop"}, {"log", std::string(kKotlinWarning)}};
    if (c.includeWarnings) arguments["include_warnings"] = *c.includeWarnings;
    const ToolAnswer answer = call("diagnose_build", arguments);
    ASSERT_FALSE(answer.isError) << answer.text;
    const Json report = answer.json();
    EXPECT_EQ(proposalIds(report), c.kotlinProposed ? std::vector<std::string>{"kotlin_version"}
                                                    : std::vector<std::string>{});
    EXPECT_EQ(report.contains("hint"), !c.kotlinProposed);
  }
}

// The project is given by its name here instead of its id. "proposals" stays in the report as an
// empty array, so a client can read it without checking for the key.
TEST_F(RepairToolsTest, ASuccessfulBuildsLogGetsNoProposalsButTheHint) {
  const ToolAnswer answer =
      call("diagnose_build", Json{{"project", "Shop"}, {"log", std::string(kSuccessLog)}});
  ASSERT_FALSE(answer.isError) << answer.text;
  const Json report = answer.json();
  EXPECT_EQ(keysOf(report), (std::vector<std::string>{"source", "facts", "proposals", "hint"}));
  EXPECT_EQ(report["facts"]["succeeded"], true);
  EXPECT_EQ(report["proposals"], Json::array());
  EXPECT_EQ(report["hint"], kNoRuleHint);
}

TEST_F(RepairToolsTest, WithoutALogTheNewestFailedBuildOfTheProjectIsDiagnosed) {
  ScopedTimeZone zone;
  // 14:07:09 UTC is 15:07:09 in Central Europe in March.
  const TimePoint start = *parseIsoDateTime("2026-03-05T14:07:09Z");
  struct Case {
    std::chrono::microseconds fraction;
    std::string time;
  };
  const std::vector<Case> cases = {
      {0us, "2026-03-05 15:07:09.000"},
      {123000us, "2026-03-05 15:07:09.123"},
      {123456us, "2026-03-05 15:07:09.123456"},
      {7us, "2026-03-05 15:07:09.000007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // The ids repeat in each pass, so the runs are replaced rather than piled up and the new start
    // has to show in the answer.
    addRun("failed-build", RunStatus::failed, kDeploymentFailure, RunKind::build, "shop",
           start + c.fraction);
    // Newer runs that do not count: a failed upload and a green build of the
    // project, a failed build of another project.
    addRun("failed-upload", RunStatus::failed, kKotlinFailure, RunKind::upload);
    addRun("green-build", RunStatus::success, kSuccessLog);
    addRun("other-build", RunStatus::failed, kKotlinFailure, RunKind::build, "other");

    const ToolAnswer answer = call("diagnose_build", Json{{"project", "shop"}});
    ASSERT_FALSE(answer.isError) << answer.text;
    const Json report = answer.json();
    EXPECT_EQ(report["source"], "lokaler Build failed-build vom " + c.time);
    // The failed upload and the other project's build carry the Kotlin failure, so reading either
    // of their logs would give "kotlin_version" here.
    EXPECT_EQ(proposalIds(report), std::vector<std::string>{"deployment_target_ios"});
  }

  // A run named explicitly, even one that succeeded.
  const ToolAnswer named =
      call("diagnose_build", Json{{"project", "shop"}, {"run_id", " green-build "}});
  // The id was passed with spaces around it and is trimmed. Naming a run lifts the limit to failed
  // builds: the green one is analysed, and its log gives no proposals.
  ASSERT_FALSE(named.isError) << named.text;
  EXPECT_EQ(named.json()["proposals"], Json::array());
  EXPECT_TRUE(
      named.json()["source"].get<std::string>().starts_with("lokaler Build green-build vom "));
}

// The start is 08:00:05 UTC plus 42.123456789 seconds, so 08:00:47.123456789. Cut to microseconds
// and shown in Central European Summer Time, two hours ahead, it reads 10:00:47.123456.
TEST_F(RepairToolsTest, ARunReadBackFromTheHistoryKeepsItsMicroseconds) {
  ScopedTimeZone zone;
  // The clock's nanoseconds are cut; the history file keeps microseconds.
  addRun("failed-build", RunStatus::failed, kDeploymentFailure, RunKind::build, "shop",
         *parseIsoDateTime("2026-07-01T08:00:05Z") + 42'123'456'789ns);
  // The coroutine runs on the backend's context while the test thread waits for the future. The
  // write has to be finished before load() below, or the history read back could lack the run.
  std::future<bool> flushed = boost::asio::co_spawn(
      fixture.context, flushRuns(fixture.backend->state().runs()), boost::asio::use_future);
  ASSERT_TRUE(flushed.get());
  fixture.onLoop([&] { fixture.backend->state().runs().load(); });

  const ToolAnswer answer = call("diagnose_build", Json{{"project", "shop"}});
  ASSERT_FALSE(answer.isError) << answer.text;
  EXPECT_EQ(answer.json()["source"], "lokaler Build failed-build vom 2026-07-01 10:00:47.123456");
}

// A log of blanks counts as not passed, so the tool goes on to look for a failed local build
// instead of analysing an empty text. A green build, a failed upload and another project's failure
// do not qualify. The message shows the project's name, not the id that was passed.
TEST_F(RepairToolsTest, WithoutAFailedLocalBuildTheToolSaysWhatToPass) {
  addRun("green-build", RunStatus::success, kSuccessLog);
  addRun("failed-upload", RunStatus::failed, kKotlinFailure, RunKind::upload);
  addRun("other-build", RunStatus::failed, kKotlinFailure, RunKind::build, "other");

  const ToolAnswer answer = call("diagnose_build", Json{{"project", "shop"}, {"log", "   \n"}});
  EXPECT_TRUE(answer.isError);
  EXPECT_EQ(answer.text,
            "Kein gescheiterter lokaler Build für „Shop\". log oder codemagic_build_id angeben.");
}

// A run that exists but is an upload or belongs to another project gets the same answer as an
// unknown id. For apply_build_fix the log's source is settled before the proposal:
// "kotlin_version" would match the logs of the first two runs, yet the error is about the run.
// diagnose_build has no proposal_id argument and ignores it.
TEST_F(RepairToolsTest, ARunThatIsNoBuildOfTheProjectIsNotFound) {
  addRun("failed-upload", RunStatus::failed, kKotlinFailure, RunKind::upload);
  addRun("other-build", RunStatus::failed, kKotlinFailure, RunKind::build, "other");
  for (const std::string& tool : std::vector<std::string>{"diagnose_build", "apply_build_fix"}) {
    for (const std::string& runId :
         std::vector<std::string>{"failed-upload", "other-build", "missing"}) {
      SCOPED_TRACE(tool + " " + runId);
      const ToolAnswer answer = call(
          tool, Json{{"project", "shop"}, {"run_id", runId}, {"proposal_id", "kotlin_version"}});
      EXPECT_TRUE(answer.isError);
      EXPECT_EQ(answer.text, "Lauf " + runId + " nicht gefunden.");
    }
  }
  EXPECT_EQ(readFile(gradleScript()), kOldKotlinScript);
}

TEST_F(RepairToolsTest, ApplyingAProposalOfAPassedLogWritesWithABackupAndRunsNothing) {
  // A project with a Flutter version of its own builds through fvm.
  shop.flutterVersion = "3.22.2";
  // Stored again so that the backend sees the Flutter version. It changes the commands in the
  // answer: "flutter pub get" becomes "fvm flutter pub get", while the pod command stays the same.
  storeProject(shop);
  // The project is left out because the repair changes it, and the support folder because the
  // backup and the round are written there. Everything else below the home has to be the same
  // afterwards, including the neighbouring project with the same faults.
  const std::map<std::string, std::string> outsideBefore =
      treeOf(fixture.home.path(), {"workspace/shop", "support"});
  std::map<std::string, std::string> projectBefore = treeOf(projectDir());

  const std::string log = std::string(kDeploymentFailure);
  const Json diagnosis = call("diagnose_build", Json{{"project", "shop"}, {"log", log}}).json();
  ASSERT_EQ(proposalIds(diagnosis), std::vector<std::string>{"deployment_target_ios"});

  const ToolAnswer answer =
      call("apply_build_fix",
           Json{{"project", "shop"}, {"log", log}, {"proposal_id", " deployment_target_ios "}});
  ASSERT_FALSE(answer.isError) << answer.text;
  const Json applied = answer.json();
  EXPECT_EQ(answer.text, applied.dump(2));
  EXPECT_EQ(keysOf(applied), (std::vector<std::string>{"applied", "backup_id", "written",
                                                       "run_next", "working_directory"}));
  EXPECT_EQ(applied["applied"], true);
  // The written files are given as absolute paths, unlike the diff of a proposal, which names them
  // relative to the project.
  EXPECT_EQ(applied["written"], Json::array({podfile().string()}));
  EXPECT_EQ(applied["run_next"], Json::array({"fvm flutter pub get", "cd ios && pod install"}));
  EXPECT_EQ(applied["working_directory"], projectDir().string());

  // The Podfile is raised, and nothing else changed, in the project or
  // outside it (the backup lives in the support folder).
  EXPECT_EQ(readFile(podfile()),
            "platform :ios, '13.0'\n\ntarget 'Runner' do\n  use_frameworks!\nend\n");
  // Only the Podfile's entry is updated in the earlier snapshot. The comparison then fails for any
  // other file in the project that was changed, added or removed.
  projectBefore["ios/Podfile"] = readFile(podfile());
  EXPECT_EQ(treeOf(projectDir()), projectBefore);
  EXPECT_EQ(treeOf(fixture.home.path(), {"workspace/shop", "support"}), outsideBefore);
  // The backup_id is the name of the folder below "autofix/backups"; its file "0.orig" holds the
  // Podfile's bytes from before the repair.
  const fs::path backup =
      fixture.paths.supportDir() / "autofix/backups" / applied["backup_id"].get<std::string>();
  EXPECT_EQ(readFile(backup / "0.orig"), kPodfile);

  // A passed log has no run: the round is recorded under "mcp".
  const Json recorded = rounds();
  ASSERT_EQ(recorded.size(), 1u) << recorded.dump();
  EXPECT_EQ(recorded[0]["runId"], "mcp");
  EXPECT_EQ(recorded[0]["projectId"], "shop");
  EXPECT_EQ(recorded[0]["proposalId"], "deployment_target_ios");
  EXPECT_EQ(recorded[0]["backupId"], applied["backup_id"]);

  // Applied once, the proposal is gone from the next analysis.
  const ToolAnswer again =
      call("apply_build_fix",
           Json{{"project", "shop"}, {"log", log}, {"proposal_id", "deployment_target_ios"}});
  // The log is the same, but the analysis also looks at the present project: the Podfile already
  // says 13.0, so nothing is left to propose and the list after "Vorhanden: " is empty.
  EXPECT_TRUE(again.isError);
  EXPECT_EQ(again.text, "Vorschlag „deployment_target_ios\" gibt es (nicht mehr). Vorhanden: ");
}

TEST_F(RepairToolsTest, AnUnknownProposalIsRefusedWithTheCurrentIds) {
  // Both failures in one log give two proposals, so the refusal has to list both ids, joined by a
  // comma.
  const std::string log = std::string(kDeploymentFailure) + std::string(kKotlinFailure);
  const ToolAnswer answer =
      call("apply_build_fix", Json{{"project", "shop"}, {"log", log}, {"proposal_id", "nope"}});
  EXPECT_TRUE(answer.isError);
  EXPECT_EQ(answer.text,
            "Vorschlag „nope\" gibt es (nicht mehr). Vorhanden: deployment_target_ios, "
            "kotlin_version");
  const ToolAnswer missing = call("apply_build_fix", Json{{"project", "shop"}, {"log", log}});
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "Argument „proposal_id\" fehlt.");
  EXPECT_EQ(readFile(podfile()), kPodfile);
  EXPECT_EQ(readFile(gradleScript()), kOldKotlinScript);
  // Both refusals come before anything is written, so not even the folder for backups has been
  // created.
  EXPECT_FALSE(fs::exists(fixture.paths.supportDir() / "autofix/backups"));
}

TEST_F(RepairToolsTest, UndoPutsBackTheExactBytes) {
  // Line ends and a last line without its break, as a Windows editor leaves
  // them.
  const std::string original =
      "# Pods für „Shop“\r\nplatform :ios, '11.0'\r\n\r\ntarget 'Runner' do\r\nend";
  // Replaces the Podfile from SetUp before the repair, so the backup is taken from these bytes.
  writeFile(podfile(), original);
  const std::string log = std::string(kDeploymentFailure);
  const Json applied =
      call("apply_build_fix",
           Json{{"project", "shop"}, {"log", log}, {"proposal_id", "deployment_target_ios"}})
          .json();
  ASSERT_EQ(applied["applied"], true) << applied.dump();
  // Makes sure the repair changed the file; otherwise the comparison after the undo would hold
  // even if undo did nothing.
  ASSERT_NE(readFile(podfile()), original);

  const ToolAnswer undone = call("undo_build_fix", Json{{"backup_id", applied["backup_id"]}});
  ASSERT_FALSE(undone.isError) << undone.text;
  EXPECT_EQ(
      undone.text,
      (Json{{"restored", Json::array({podfile().string()})}, {"skipped", Json::array()}}).dump(2));
  EXPECT_EQ(readFile(podfile()), original);
  // The round stays in the list after the undo and is only marked.
  EXPECT_EQ(rounds()[0]["undone"], true);

  // The backup is used up; an id that is no backup folder changes nothing.
  const std::vector<std::string> ids = {applied["backup_id"], "..", "../backups"};
  // Taken as paths below the backups folder, ".." would lead to "autofix" and "../backups" back to
  // the backups folder itself. Neither is accepted as a backup: like the id already used up, they
  // give two empty lists and no error.
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const ToolAnswer none = call("undo_build_fix", Json{{"backup_id", id}});
    EXPECT_FALSE(none.isError) << none.text;
    EXPECT_EQ(none.json(), (Json{{"restored", Json::array()}, {"skipped", Json::array()}}));
  }
  EXPECT_EQ(readFile(podfile()), original);
  // A blank id, unlike an unknown one, is an error, because the argument counts as absent.
  const ToolAnswer missing = call("undo_build_fix", Json{{"backup_id", "  "}});
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "Argument „backup_id\" fehlt.");
}

TEST_F(RepairToolsTest, UndoLeavesAFileEditedSinceTheRepairAlone) {
  const Json applied = call("apply_build_fix", Json{{"project", "shop"},
                                                    {"log", std::string(kDeploymentFailure)},
                                                    {"proposal_id", "deployment_target_ios"}})
                           .json();
  ASSERT_EQ(applied["applied"], true) << applied.dump();
  // The file now matches neither the backup nor what the repair wrote, so undo can tell that
  // someone edited it since.
  const std::string edited = readFile(podfile()) + "# von Hand\n";
  writeFile(podfile(), edited);

  const ToolAnswer undone = call("undo_build_fix", Json{{"backup_id", applied["backup_id"]}});
  ASSERT_FALSE(undone.isError) << undone.text;
  // A file left alone is not an error: the call succeeds and names the path under "skipped".
  EXPECT_EQ(undone.json(),
            (Json{{"restored", Json::array()}, {"skipped", Json::array({podfile().string()})}}));
  EXPECT_EQ(readFile(podfile()), edited);
  // Nothing was restored, so the round is not marked as undone.
  EXPECT_FALSE(rounds()[0].contains("undone"));
}

TEST_F(RepairToolsTest, ACloudBuildsFailureLogIsDiagnosedAndItsRepairRecordedUnderTheBuild) {
  // Of a failed step's log the last 3000 lines are analysed. In the first
  // build the error is the 3000th line from the end, in the second the
  // 3001st.
  const auto stepLog = [](int linesAfter) {
    std::string log;
    for (int i = 1; i <= 500; ++i) log += "> Task :app:before" + std::to_string(i) + "\n";
    // Takes the first line of the Kotlin failure with its line break. The text has to contain one:
    // without it, find() returns npos, adding 1 wraps to 0 and the piece would be empty. With 2999
    // lines after it the log has 3500 lines, with 3000 it has 3501.
    log += kKotlinFailure.substr(0, kKotlinFailure.find('\n') + 1);
    for (int i = 1; i <= linesAfter; ++i) log += "> Task :app:after" + std::to_string(i) + "\n";
    return log;
  };
  const auto failedBuild = [&](const std::string& id, const std::string& log) {
    // A build with a single failed step, whose "logUrl" is the address under which the fake server
    // offers the log.
    fake.addBuild(Json{{"_id", id},
                       {"appId", "app-1"},
                       {"status", "failed"},
                       {"buildActions", Json::array({Json{{"name", "Build"},
                                                          {"status", "failed"},
                                                          {"logUrl", fake.addLog(id, log)}}})}});
  };
  failedBuild("cm-1", stepLog(2999));
  failedBuild("cm-2", stepLog(3000));

  const ToolAnswer diagnosis =
      call("diagnose_build", Json{{"project", "shop"}, {"codemagic_build_id", "cm-1"}});
  ASSERT_FALSE(diagnosis.isError) << diagnosis.text;
  EXPECT_EQ(diagnosis.json()["source"], "Codemagic-Build cm-1");
  EXPECT_EQ(proposalIds(diagnosis.json()), std::vector<std::string>{"kotlin_version"});

  const ToolAnswer cutDiagnosis =
      call("diagnose_build", Json{{"project", "shop"}, {"codemagic_build_id", "cm-2"}});
  ASSERT_FALSE(cutDiagnosis.isError) << cutDiagnosis.text;
  // A log whose error line was cut off is still a valid source: the answer is a report without
  // proposals, not an error.
  EXPECT_EQ(cutDiagnosis.json()["proposals"], Json::array());

  const ToolAnswer applied = call(
      "apply_build_fix",
      Json{{"project", "shop"}, {"codemagic_build_id", "cm-1"}, {"proposal_id", "kotlin_version"}});
  ASSERT_FALSE(applied.isError) << applied.text;
  EXPECT_EQ(applied.json()["written"], Json::array({gradleScript().string()}));
  // This repair needs no commands afterwards; the key is still there, as an empty array.
  EXPECT_EQ(applied.json()["run_next"], Json::array());
  EXPECT_NE(readFile(gradleScript()).find("1.8.22"), std::string::npos);
  const Json recorded = rounds();
  ASSERT_EQ(recorded.size(), 1u);
  // The prefix keeps a cloud build's rounds apart from those of a passed log, which are recorded
  // under "mcp".
  EXPECT_EQ(recorded[0]["runId"], "codemagic:cm-1");

  // A build the service does not know: its German message.
  const ToolAnswer unknown =
      call("diagnose_build", Json{{"project", "shop"}, {"codemagic_build_id", "cm-9"}});
  EXPECT_TRUE(unknown.isError);
  // The service's refusal becomes a tool error, so the HTTP answer of "/mcp" itself still has
  // status 200, which call() checks. The text joins the German wording for the status with the
  // service's own message.
  EXPECT_EQ(unknown.text, "Nicht gefunden (404): Build not found");
}

TEST_F(RepairToolsTest, TheToolsAreListedWithTheirSchemas) {
  ClientRequest request{"POST", "/mcp", {}, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"};
  request.header("Content-Type", "application/json");
  request.bearer(BackendFixture::kToken);
  const Json tools = httpRequest(fixture.port, request).json()["result"]["tools"];
  // Has to be an ASSERT: the comparison at the end takes three elements from the start of the list
  // and would run past its end if there were fewer.
  ASSERT_GE(tools.size(), 3u);
  // The argument descriptions are written once and used for both tools that take a log source, so
  // diagnose_build and apply_build_fix have to describe these arguments in the same words. Only
  // "project" is required there; the run, the cloud build and the log are optional.
  const Json project = {{"type", "string"}, {"description", "id oder Name des Projekts"}};
  const Json runId = {{"type", "string"},
                      {"description", "lokaler Lauf (Standard: der letzte gescheiterte Build)"}};
  const Json buildId = {{"type", "string"},
                        {"description", "statt lokal: Log dieses Codemagic-Builds"}};
  const Json log = {{"type", "string"}, {"description", "statt lokal: dieses Log analysieren"}};
  const Json warnings = {
      {"type", "boolean"},
      {"description",
       "auch Vorwarnungen, an denen der Build (noch) nicht scheitert (Standard: ja)"}};
  const Json expected = Json::array({
      Json{{"name", "diagnose_build"},
           {"description",
            "Analysiert einen gescheiterten Build mit den Regeln der Anvilo: Befund "
            "(fehlgeschlagener Task, Kotlin-/Dart-Fehler, veraltete Plugins, Deployment-Target, "
            "compileSdk …) und Reparaturvorschläge mit Diff. Ändert nichts."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"project", project},
               {"run_id", runId},
               {"codemagic_build_id", buildId},
               {"log", log},
               {"include_warnings", warnings}}},
             {"required", Json::array({"project"})}}},
           {"annotations", {{"readOnlyHint", true}}}},
      Json{{"name", "apply_build_fix"},
           {"description",
            "Wendet einen Vorschlag aus diagnose_build an (gleiche Quelle angeben). Schreibt die "
            "Dateien mit Sicherung; Dateien, die sich seit der Diagnose geändert haben, bleiben "
            "unangetastet. Die nötigen Befehle (pub get, pod install) stehen in der Antwort und "
            "werden nicht ausgeführt."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"project", project},
               {"run_id", runId},
               {"codemagic_build_id", buildId},
               {"log", log},
               {"proposal_id",
                {{"type", "string"}, {"description", "id des Vorschlags aus diagnose_build"}}}}},
             {"required", Json::array({"project", "proposal_id"})}}},
           {"annotations", {{"readOnlyHint", false}}}},
      Json{{"name", "undo_build_fix"},
           {"description",
            "Nimmt eine mit apply_build_fix geschriebene Änderung zurück – nur für Dateien, die "
            "seitdem nicht weiter bearbeitet wurden."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"backup_id",
                {{"type", "string"}, {"description", "backup_id aus apply_build_fix"}}}}},
             {"required", Json::array({"backup_id"})}}},
           {"annotations", {{"readOnlyHint", false}}}},
  });
  // Only the first three entries are compared, so further tools may follow, but the repair tools
  // have to come first and in this order.
  EXPECT_EQ(Json(std::vector<Json>(tools.begin(), tools.begin() + 3)), expected);
}

}  // namespace
}  // namespace anvilo::test
