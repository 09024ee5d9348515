/*
 * Drives the routes that list the queue, analyse projects, start builds, clean-ups, command lists
 * and uploads, and preview a build, all over HTTP against a running backend. Two fakes stand in
 * for the upload and maintenance features and return shell commands instead of real work; a test
 * hands them over in the options before start(), and tests without them see how the routes answer
 * when the feature is absent. A start answers while its job is still queued, so tests wait with
 * finishedRun or eventually before they look at results. Shared helpers build presets, projects
 * and requests, and the fixture's destructor empties the queue after each test.
 */
#include "server/routes/build_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/command_builder.h"
#include "core/script_env.h"
#include "core/shell.h"
#include "models/build_request.h"
#include "server/core_routes_fixture.h"
#include "services/feature_hooks.h"
#include "services/queue_job.h"
#include "support/plan_steps.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// Uploads by a command list of the project, run as the upload kind.
class FakeUploads : public StoreUploadHooks {
 public:
  explicit FakeUploads(AppPaths paths) : paths_(std::move(paths)) {}

  // Offers a plan for every artifact and ignores the remaining arguments, so an upload is never
  // turned down for lack of a way. The channel name comes back in the run's label and preset name.
  // The 30 second sleep keeps the job alive until a test cancels it.
  std::optional<UploadPlan> planFor(const Artifact& artifact, const Project& project,
                                    const std::optional<std::string>&, std::optional<int64_t>,
                                    const std::optional<std::string>&,
                                    const std::optional<std::string>&) const override {
    return UploadPlan{.artifact = artifact,
                      .channel = "Test-Kanal",
                      .commands = {{"Hochladen", "sleep 30"}},
                      .workingDirectory = project.path};
  }

  // Turns the plan into an ordinary command job. The kind makes the queue report it as "upload",
  // where a plain command list shows "fix", and relatedRunId carries the link to the build that
  // made the artifact.
  std::shared_ptr<const QueueJob> makeUploadJob(UploadJobSpec spec) const override {
    return std::make_shared<CommandJob>(CommandJob::Spec{.runId = spec.runId,
                                                         .project = spec.project,
                                                         .settings = spec.settings,
                                                         .kind = RunKind::upload,
                                                         .label = spec.label,
                                                         .presetName = spec.presetName,
                                                         .steps = planSteps(spec.plan),
                                                         .relatedRunId = spec.relatedRunId},
                                        paths_);
  }

 private:
  // Kept from construction because the spec passed to makeUploadJob holds no paths, and the job
  // needs them.
  AppPaths paths_;
};

// One harmless command per target, never an automatic clean-up.
class FakeMaintenance : public MaintenanceHooks {
 public:
  // The set has already sorted the keys and removed duplicates: "ios" and "build" give the steps
  // "Ordner build" and "Ordner ios". An empty set gives no steps.
  std::vector<CommandStep> cleanCommands(const std::set<std::string>& targetKeys,
                                         const Project&) const override {
    std::vector<CommandStep> steps;
    for (const std::string& key : targetKeys) steps.push_back({"Ordner " + key, "true"});
    return steps;
  }
  // No clean-up follows a clean-up by itself.
  std::optional<std::string> autoCleanBlocker(bool, const BuildRun&,
                                              const AppSettings&) const override {
    // Any text blocks the automatic clean-up; the wording is not checked by a test.
    return "nicht im Test";
  }
};

// Leaves start() to each test, because options and fake tools have to be in place before the
// backend runs. requestFor and preview talk to the server and so work only after it.
class BuildRoutesTest : public CoreRoutesTest {
 public:
  // Runs before the base class is destroyed, so the fixture can still send requests here.
  ~BuildRoutesTest() override {
    // Nothing of a test may keep running into the next one.
    if (fixture.backend) {
      // Several tests leave jobs that sleep for 30 seconds; without the cancel they would still be
      // running at teardown.
      send("POST", "/queue/cancel-all");
      // Cancelling is not instant, so the queue is polled. The result is dropped: a queue that
      // stays full does not fail the test at this point.
      eventually([&] { return get("/queue").json().empty(); });
    }
  }

  // A web preset that the editor rules accept.
  static BuildPreset webPreset(std::string id = "web") {
    // Output type web matters: a preset in Flutter command mode whose output type is custom counts
    // as incomplete and is skipped. Android and custom tests start from this preset and change its
    // fields.
    BuildPreset preset;
    preset.id = std::move(id);
    preset.name = "Web";
    preset.platform = BuildPlatform::web;
    preset.outputType = OutputType::web;
    return preset;
  }

  Project projectWithPresets(std::vector<BuildPreset> presets) {
    // The project is added first and stored again with its presets, since the routes look presets
    // up in the stored project and not in the returned copy.
    Project project = addProject("demo", "Demo");
    project.presets = std::move(presets);
    storeProject(project);
    return project;
  }

  // A request as the start dialog sends it, with the test settings.
  BuildRequest requestFor(const Project& project, const BuildPreset& preset, std::string runId) {
    // The settings are read from the running server, so the request carries what that server uses.
    // Name 1.2.3 and number 4 are fixed, and previews that print the build name rely on them.
    return BuildRequest::forPreset({.runId = std::move(runId),
                                    .project = project,
                                    .preset = preset,
                                    .settings = AppSettings::fromJson(get("/settings").json()),
                                    .buildName = "1.2.3",
                                    .buildNumber = 4,
                                    .artifactRoot = artifactRoot().string()});
  }

  std::string preview(const BuildRequest& request, const GitContext& git = {}) {
    ClientResponse answer =
        send("POST", "/builds/preview", Json{{"request", request.toJson()}, {"git", git.toJson()}});
    // EXPECT is used because an ASSERT cannot return from a function with a result. If the text is
    // missing, the empty default makes the caller's comparison fail instead of throwing.
    EXPECT_EQ(answer.status, 200) << answer.text();
    return answer.json().value("text", "");
  }
};

// ---- queue -------------------------------------------------------------------

TEST_F(BuildRoutesTest, TheQueueListsCommandAndUploadJobsAndIsCancelled) {
  // Queues a command list and an upload that both sleep, reads them back in order, then removes
  // the second before the first to show that each can be cancelled by itself.
  BackendOptions options;
  options.state.uploads = std::make_shared<FakeUploads>(fixture.paths);
  start(std::move(options));
  Project project = addProject("demo");
  EXPECT_EQ(get("/queue").json(), Json::array());

  // The innermost pairs form one object and the braces around it an array, so "commands" is a list
  // with a single entry.
  ClientResponse commands =
      send("POST", "/builds/commands",
           Json{{"projectId", "demo"},
                {"commands", {{{"label", "Warten"}, {"command", "sleep 30"}}}},
                {"label", "Befehle · Demo"},
                {"presetName", "Eigene Befehle"}});
  ASSERT_EQ(commands.status, 200) << commands.text();
  // The artifact's file does not exist. That does no harm here, since the fake plan only sleeps
  // and never opens it.
  ClientResponse upload = send(
      "POST", "/builds/upload",
      Json{{"projectId", "demo"}, {"artifact", {{"type", "aab"}, {"sourcePath", "/x/a.aab"}}}});
  ASSERT_EQ(upload.status, 200) << upload.text();
  const std::string first = commands.json()["id"];
  // The upload route wraps its run in "run", which is null when there is no plan, while the
  // commands route answers with the run itself.
  const std::string second = upload.json()["run"]["id"];

  Json queue = get("/queue").json();
  ASSERT_EQ(queue.size(), 2u) << queue.dump();
  EXPECT_EQ(queue[0]["run"]["id"], first);
  EXPECT_EQ(queue[0]["kind"], "fix");
  EXPECT_EQ(queue[0]["label"], "Befehle · Demo");
  EXPECT_EQ(queue[0]["preSteps"], Json::array());
  EXPECT_EQ(queue[0]["projectPath"], project.path);
  EXPECT_EQ(queue[1]["run"]["id"], second);
  EXPECT_EQ(queue[1]["kind"], "upload");
  EXPECT_EQ(queue[1]["label"], "Upload · Test-Kanal");
  EXPECT_EQ(queue[1]["preSteps"], Json::array());

  // Only the status is checked; the order after the move is not compared.
  EXPECT_EQ(send("POST", "/queue/" + second + "/move", Json{{"delta", -1}}).status, 204);
  EXPECT_EQ(errorOf(send("POST", "/queue/" + second + "/move", Json{{"delta", "x"}})),
            "400 bad_request Feld „delta\" fehlt oder hat den falschen Typ.");
  // Cancelling an id that is not in the queue is no error, so a client may cancel a job that has
  // just ended.
  EXPECT_EQ(send("POST", "/queue/unknown/cancel").status, 204);
  EXPECT_EQ(send("POST", "/queue/" + second + "/cancel").status, 204);
  // Has to arrive while the first job is still in its sleep: the upload ends by its own cancel and
  // not by running out.
  EXPECT_EQ(finishedRun(second)["status"], "cancelled");
  // The upload is already gone, and the call still answers 204. The command job must end as
  // cancelled whichever of the two calls reaches it.
  EXPECT_EQ(send("POST", "/queue/cancel-waiting").status, 204);
  EXPECT_EQ(send("POST", "/queue/cancel-all").status, 204);
  EXPECT_EQ(finishedRun(first)["status"], "cancelled");
  // A run can be marked finished before its job has left the queue, so emptiness is polled and not
  // read once.
  EXPECT_TRUE(eventually([&] { return get("/queue").json().empty(); }));
}

// ---- analysis ----------------------------------------------------------------

TEST_F(BuildRoutesTest, AnAnalysisStartsInTheBackgroundAndIsDropped) {
  // Follows one analysis from the request through its state and event to its removal, with the
  // fake flutter doing the work.
  start();
  addProject("demo");
  fixture.home.write("projects/demo/pubspec.yaml", "name: demo\n");
  EXPECT_EQ(get("/analysis").json(), Json::object());
  EXPECT_EQ(errorOf(send("POST", "/analysis/nope")), "404 not_found Projekt nope gibt es nicht.");
  // Dropping the state of an unknown project succeeds, although starting an analysis for it one
  // line earlier is a 404.
  EXPECT_EQ(send("DELETE", "/analysis/nope").status, 204);

  // The 204 only confirms the start; the result turns up later under GET /analysis.
  EXPECT_EQ(send("POST", "/analysis/demo", Json{{"force", true}}).status, 204);
  EXPECT_TRUE(eventually([&] {
    Json states = get("/analysis").json();
    // contains comes first because the subscript on a non-const Json adds a null entry for a
    // missing key. Waiting for a result as well as for running to be false rules out a state
    // without an outcome.
    return states.contains("demo") && states["demo"]["running"] == false &&
           !states["demo"]["result"].is_null();
  })) << get("/analysis").json().dump();
  EXPECT_FALSE(nextEvent("analysis").is_null());
  // Shows that the result came from a real call of the tool and not from an earlier state.
  EXPECT_FALSE(tools.calls("flutter").empty()) << "the analysis ran the fake flutter";

  EXPECT_EQ(send("DELETE", "/analysis/demo").status, 204);
  EXPECT_EQ(get("/analysis").json(), Json::object());
}

// ---- build starts ------------------------------------------------------------

TEST_F(BuildRoutesTest, ABuildNeedsAFreshRunId) {
  start();
  Project project = projectWithPresets({webPreset()});
  // Puts a finished record into the history directly, inside onLoop because the backend is already
  // running. This takes the id without having to run a build.
  fixture.onLoop([&] {
    BuildRun taken;
    taken.id = "taken";
    taken.projectId = "demo";
    fixture.backend->state().runs().upsert(taken);
  });

  // The two refusals differ: an empty id is a malformed request with 400, an id already in the
  // history a conflict with 409.
  EXPECT_EQ(errorOf(send("POST", "/builds", requestFor(project, webPreset(), "").toJson())),
            "400 bad_request runId fehlt.");
  EXPECT_EQ(errorOf(send("POST", "/builds", requestFor(project, webPreset(), "taken").toJson())),
            "409 conflict Lauf taken gibt es schon.");
  EXPECT_EQ(get("/queue").json(), Json::array()) << "nothing was queued";
}

TEST_F(BuildRoutesTest, ABuildIsQueuedAndRunsTheFakeFlutter) {
  start();
  Project project = projectWithPresets({webPreset()});
  // The client picks the run id, so the test can wait for "build-1" without reading it from the
  // answer.
  ClientResponse started =
      send("POST", "/builds", requestFor(project, webPreset(), "build-1").toJson());
  ASSERT_EQ(started.status, 200) << started.text();
  EXPECT_EQ(started.json()["id"], "build-1");
  EXPECT_EQ(started.json()["status"], "queued");
  EXPECT_EQ(started.json()["projectId"], "demo");

  Json queue = nextEvent("queue");
  ASSERT_TRUE(queue.is_array()) << queue.dump();
  // The tool's calls are complete only once the run has ended, so this wait must come before the
  // loop.
  finishedRun("build-1");
  bool built = false;
  for (const std::vector<std::string>& call : tools.calls("flutter")) {
    // Flutter may also be called with fewer arguments, so the size is checked before the first two
    // are read. The build is the call that begins with "build", "web".
    if (call.size() >= 2 && call[0] == "build" && call[1] == "web") built = true;
  }
  EXPECT_TRUE(built);
}

TEST_F(BuildRoutesTest, TheQueueEventShowsAStartedBuild) {
  // Replaces the quick fake flutter with one that sleeps, so the build is still in the queue when
  // its event is read.
  tools.add("flutter", "sleep 30");
  start();
  Project project = projectWithPresets({webPreset()});
  ASSERT_EQ(send("POST", "/builds", requestFor(project, webPreset(), "slow").toJson()).status, 200);
  Json queue = nextEvent("queue");
  ASSERT_EQ(queue.size(), 1u) << queue.dump();
  EXPECT_EQ(queue[0]["run"]["id"], "slow");
  EXPECT_EQ(queue[0]["kind"], "build");
  // The label joins the project name and the preset name, not their ids "demo" and "web".
  EXPECT_EQ(queue[0]["label"], "Demo · Web");
}

TEST_F(BuildRoutesTest, APresetBuildIsQueuedOrSkipped) {
  start();
  // A Flutter command needs a concrete output type. With custom the preset can be stored but not
  // built, which is the case the skip below needs.
  BuildPreset incomplete = webPreset("half");
  incomplete.outputType = OutputType::custom;
  projectWithPresets({webPreset(), incomplete});

  // The checks go from outside in: unknown project, then unknown preset, then a missing presetId.
  // The second message names the project by its name "Demo", not its id.
  EXPECT_EQ(
      errorOf(send("POST", "/builds/preset", Json{{"projectId", "nope"}, {"presetId", "web"}})),
      "404 not_found Projekt nope gibt es nicht.");
  EXPECT_EQ(
      errorOf(send("POST", "/builds/preset", Json{{"projectId", "demo"}, {"presetId", "nope"}})),
      "404 not_found Preset nope gibt es in Demo nicht.");
  EXPECT_EQ(errorOf(send("POST", "/builds/preset", Json{{"projectId", "demo"}})),
            "400 bad_request Feld „presetId\" fehlt oder hat den falschen Typ.");

  // A preset that cannot be built is no request error: the answer is 200 with a null run and the
  // reason in "skipped".
  ClientResponse skipped =
      send("POST", "/builds/preset", Json{{"projectId", "demo"}, {"presetId", "half"}});
  ASSERT_EQ(skipped.status, 200);
  EXPECT_EQ(skipped.json(), (Json{{"run", nullptr},
                                  {"skipped",
                                   "Preset unvollständig: Im Modus \"Flutter-Befehl\" muss ein "
                                   "konkreter Output-Typ gewählt sein."}}));

  // Name and number from the request become the run's version. "clean" is a string here where a
  // yes or no would be expected, and the start must still go through.
  ClientResponse queued = send("POST", "/builds/preset",
                               Json{{"projectId", "demo"},
                                    {"presetId", "web"},
                                    {"runId", "preset-1"},
                                    {"buildName", "2.0.0"},
                                    {"buildNumber", 7},
                                    {"clean", "ja"}});
  ASSERT_EQ(queued.status, 200) << queued.text();
  EXPECT_TRUE(queued.json()["skipped"].is_null());
  EXPECT_EQ(queued.json()["run"]["id"], "preset-1");
  EXPECT_EQ(queued.json()["run"]["versionName"], "2.0.0");
  EXPECT_EQ(queued.json()["run"]["buildNumber"], 7);
  finishedRun("preset-1");
}

TEST_F(BuildRoutesTest, ACleanTakesAListOfTargets) {
  BackendOptions options;
  options.state.maintenance = std::make_shared<FakeMaintenance>();
  start(std::move(options));
  addProject("demo");

  // A string, a number, an object and a boolean: none is a list, and each must be refused instead
  // of being taken as a single target.
  for (const Json& keys : {Json("build"), Json(3), Json{{"build", true}}, Json(true)}) {
    SCOPED_TRACE(keys.dump());
    EXPECT_EQ(
        errorOf(send("POST", "/builds/clean", Json{{"projectId", "demo"}, {"targetKeys", keys}})),
        "400 bad_request Feld „targetKeys\" muss eine Liste sein.");
  }
  EXPECT_EQ(errorOf(send("POST", "/builds/clean", Json{{"projectId", "nope"}})),
            "404 not_found Projekt nope gibt es nicht.");
  // A missing list, a null and a list without any string all leave no target. That is a valid
  // request with nothing to do, so no run is made and no error given.
  for (const Json& body :
       {Json{{"projectId", "demo"}}, Json{{"projectId", "demo"}, {"targetKeys", nullptr}},
        Json{{"projectId", "demo"}, {"targetKeys", Json::array({1, false})}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(send("POST", "/builds/clean", body).json(), (Json{{"run", nullptr}}));
  }

  // Entries that are not strings are dropped one by one: of "build", 4 and "ios" two keys remain,
  // hence "2 Ordner" in the preset name.
  ClientResponse clean = send("POST", "/builds/clean",
                              Json{{"projectId", "demo"}, {"targetKeys", {"build", 4, "ios"}}});
  ASSERT_EQ(clean.status, 200);
  EXPECT_EQ(clean.json()["run"]["kind"], "clean");
  EXPECT_EQ(clean.json()["run"]["presetName"], "Aufräumen (2 Ordner)");
  finishedRun(clean.json()["run"]["id"]);
  EXPECT_TRUE(eventually([&] { return get("/queue").json().empty(); })) << get("/queue").text();
}

TEST_F(BuildRoutesTest, ACommandListNeedsACommandInEveryEntry) {
  start();
  addProject("demo");
  const Json good = {{"label", "Eins"}, {"command", "true"}};
  // Covers no list at all, an empty one, and entries whose command is missing, empty or only
  // blanks. One bad entry spoils the whole list even when a good one stands before it.
  for (const Json& commands :
       {Json(), Json::array(), Json("true"), Json::array({{{"label", "Nur Label"}}}),
        Json::array({{{"command", ""}}}), Json::array({{{"command", "  \t"}}}),
        Json::array({good, {{"label", "Zwei"}}}), Json::array({good, 5})}) {
    SCOPED_TRACE(commands.dump());
    // Label and preset name are missing: the commands are checked first.
    Json body = {{"projectId", "demo"}};
    // The null case stands for a body without the key, so it is left out instead of being sent as
    // null.
    if (!commands.is_null()) body["commands"] = commands;
    EXPECT_EQ(errorOf(send("POST", "/builds/commands", body)), "400 bad_request Keine Befehle.");
  }
  EXPECT_EQ(errorOf(send("POST", "/builds/commands",
                         Json{{"projectId", "nope"}, {"commands", Json::array({good})}})),
            "404 not_found Projekt nope gibt es nicht.");
  // With a valid command the check gets past the list and reaches the label, which is the next
  // field to be missed.
  EXPECT_EQ(errorOf(send("POST", "/builds/commands",
                         Json{{"projectId", "demo"}, {"commands", Json::array({good})}})),
            "400 bad_request Feld „label\" fehlt oder hat den falschen Typ.");
  // None of the refused requests may have left a job behind.
  EXPECT_EQ(get("/queue").json(), Json::array());
}

TEST_F(BuildRoutesTest, ACommandListRunsWithItsLabels) {
  start();
  addProject("demo");
  // The label of the entry is the number 3 on purpose; the run must accept it and print it as
  // text.
  ClientResponse started = send("POST", "/builds/commands",
                                Json{{"projectId", "demo"},
                                     {"commands", {{{"label", 3}, {"command", "echo hallo"}}}},
                                     {"label", "Befehle"},
                                     {"presetName", "Eigene"}});
  ASSERT_EQ(started.status, 200) << started.text();
  Json run = started.json();
  EXPECT_EQ(run["kind"], "fix");
  EXPECT_EQ(run["commandLine"], "echo hallo");
  EXPECT_EQ(run["presetName"], "Eigene");
  EXPECT_EQ(finishedRun(run["id"])["status"], "success");

  std::vector<std::string> texts;
  // The log is read after finishedRun, so both the heading and the command's output are already in
  // it.
  const Json log = get("/runs/" + run["id"].get<std::string>() + "/log").json();
  for (const Json& line : log["lines"]) {
    texts.push_back(line["x"]);
  }
  // Each command is introduced in the log by its label between rules, here "── 3 ──". The search
  // looks at whole lines, so other lines around it do not matter.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "── 3 ──"), texts.end())
      << "a number as label is its text";
  EXPECT_NE(std::find(texts.begin(), texts.end(), "hallo"), texts.end());
}

TEST_F(BuildRoutesTest, AnUploadNeedsItsProjectAndSourceRun) {
  // Started without upload hooks, which the last check depends on. The two checks before it must
  // fail on the project and the source run, not on the absent feature.
  start();
  addProject("demo");
  const Json artifact = {{"type", "aab"}, {"sourcePath", "/x/app.aab"}};
  EXPECT_EQ(
      errorOf(send("POST", "/builds/upload", Json{{"projectId", "nope"}, {"artifact", artifact}})),
      "404 not_found Projekt nope gibt es nicht.");
  EXPECT_EQ(
      errorOf(send("POST", "/builds/upload",
                   Json{{"projectId", "demo"}, {"artifact", artifact}, {"sourceRunId", "nope"}})),
      "404 not_found Lauf nope gibt es nicht.");
  // Having no way to upload is answered like an empty clean-up: a null run and no error.
  EXPECT_EQ(
      send("POST", "/builds/upload", Json{{"projectId", "demo"}, {"artifact", artifact}}).json(),
      (Json{{"run", nullptr}}))
      << "without an upload feature there is no way to upload";
}

TEST_F(BuildRoutesTest, AnUploadOfABuildFollowsIt) {
  BackendOptions options;
  options.state.uploads = std::make_shared<FakeUploads>(fixture.paths);
  start(std::move(options));
  addProject("demo");
  // The finished build is written straight into the history, so the upload has a source run to
  // refer to without anything being built.
  fixture.onLoop([&] {
    BuildRun source;
    source.id = "source";
    source.projectId = "demo";
    source.status = RunStatus::success;
    source.versionName = "1.4.0";
    source.buildNumber = 12;
    fixture.backend->state().runs().upsert(source);
  });
  ClientResponse upload = send("POST", "/builds/upload",
                               Json{{"projectId", "demo"},
                                    {"artifact", {{"type", "aab"}, {"sourcePath", "/x/app.aab"}}},
                                    {"sourceRunId", "source"},
                                    {"releaseNotes", "Neu"}});
  ASSERT_EQ(upload.status, 200) << upload.text();
  Json run = upload.json()["run"];
  EXPECT_EQ(run["kind"], "upload");
  // The link is set from sourceRunId and travels through the upload spec into the job's run.
  EXPECT_EQ(run["relatedRunId"], "source");
  EXPECT_EQ(run["presetName"], "Upload → Test-Kanal");
}

// ---- preview -----------------------------------------------------------------

TEST_F(BuildRoutesTest, ThePreviewShowsWhatABuildWillRun) {
  start();
  Project project = addProject("demo");
  // Adds the git line at the end of a web preview. It stays set for the Android request below, so
  // the missing line there is due to the platform alone.
  project.commitWebBuild = true;
  BuildPreset web = webPreset();
  // The steps appear in the preview in this order, each on its own line before the build command.
  web.preSteps = {PreStep::pubGet, PreStep::buildRunner};
  const BuildRequest webRequest = requestFor(project, web, "r");
  // The expected line comes from the same builder that the program uses, so this test fixes the
  // order and surroundings of the command and not its exact arguments.
  const std::string webLine =
      CommandBuilder::prettyCommand(CommandBuilder::displayCommand(webRequest, false));
  EXPECT_EQ(preview(webRequest),
            "flutter pub get\n"
            "dart run build_runner build --delete-conflicting-outputs\n" +
                webLine + "\ngit add -A -- build/web && git commit -- build/web");

  BuildPreset android = webPreset("android");
  android.platform = BuildPlatform::android;
  android.outputType = OutputType::apk;
  const BuildRequest androidRequest = requestFor(project, android, "r");
  EXPECT_EQ(preview(androidRequest),
            CommandBuilder::prettyCommand(CommandBuilder::displayCommand(androidRequest, false)))
      << "only a web build is committed";

  // The same request gives another text once this file exists: the preview looks into the project
  // folder on each call, and both flutter and dart get the fvm prefix.
  fixture.home.write("projects/demo/.fvmrc", R"({"flutter": "3.22.0"})");
  const std::string fvmPreview = preview(webRequest);
  EXPECT_TRUE(fvmPreview.starts_with("fvm flutter pub get\nfvm dart run build_runner"))
      << fvmPreview;
  EXPECT_NE(fvmPreview.find("fvm flutter build web"), std::string::npos) << fvmPreview;
}

TEST_F(BuildRoutesTest, ThePreviewOfAWebScriptQuotesItsArgument) {
  start();
  Project project = addProject("demo");
  // With this script in the project folder, the preview shows a call of the script instead of
  // flutter build web.
  fixture.home.write("projects/demo/build_web.sh", "#!/bin/sh\n");
  BuildRequest request = requestFor(project, webPreset(), "r");
  // The blanks at both ends are trimmed away. The one inside stays, so the value needs quotes to
  // remain a single argument in the shell.
  request.dartDefines.set("API_HOST", " https://api.example.com/a b ");
  EXPECT_EQ(preview(request), defaultShellPath() + " " + project.path +
                                  "/build_web.sh 'https://api.example.com/a b'");
}

TEST_F(BuildRoutesTest, ThePreviewKeepsSecretValuesMasked) {
  start();
  Project project = addProject("demo");
  BuildPreset android = webPreset("android");
  android.platform = BuildPlatform::android;
  android.outputType = OutputType::apk;
  BuildRequest request = requestFor(project, android, "r");
  // The secret reaches the server unmasked in the request; hiding it is the job of the preview
  // text.
  request.dartDefines.set("API_TOKEN", "geheim-0123456789");
  const std::string flutter = preview(request);
  EXPECT_EQ(flutter.find("geheim-0123456789"), std::string::npos) << flutter;
  EXPECT_NE(flutter.find("API_TOKEN=***"), std::string::npos) << flutter;

  // Covers the other way a define gets into the text: the script call takes a value as a plain
  // argument, without the key=value form that is masked above. Only the absence of the secret is
  // checked.
  fixture.home.write("projects/demo/build_web.sh", "#!/bin/sh\n");
  BuildRequest web = requestFor(project, webPreset(), "r");
  web.dartDefines.set("API_TOKEN", "geheim-0123456789");
  const std::string script = preview(web);
  EXPECT_EQ(script.find("geheim-0123456789"), std::string::npos) << script;
}

TEST_F(BuildRoutesTest, ThePreviewOfACustomPresetShowsItsScript) {
  start();
  Project project = addProject("demo");
  BuildPreset custom = webPreset("custom");
  custom.commandMode = CommandMode::custom;
  // Branch and build name are known before the start and are filled in: "main" from the git
  // context, "1.2.3" from requestFor. The two folders belong to a run, so they appear as shell
  // variables.
  custom.customCommand =
      "echo {{AV_GIT_BRANCH}} {{AV_BUILD_NAME}} {{AV_ARTIFACT_DIR}} {{AV_TMP_DIR}}";
  GitContext git;
  git.branch = "main";
  git.commit = "ab12cd3";
  git.isRepository = true;
  EXPECT_EQ(preview(requestFor(project, custom, "r"), git),
            "#!" + defaultShellPath() + "\necho main 1.2.3 ${AV_ARTIFACT_DIR} ${AV_TMP_DIR}");

  // A relative script path is shown below the project folder. The inline command is still set,
  // which is what makes this a test of precedence.
  custom.customScriptPath = "scripts/build.sh";
  EXPECT_EQ(preview(requestFor(project, custom, "r"), git),
            defaultShellPath() + " " + project.path + "/scripts/build.sh")
      << "the script file wins over the inline command";

  // With neither script nor command, only the shell line and its line break remain.
  custom.customScriptPath.reset();
  custom.customCommand.reset();
  EXPECT_EQ(preview(requestFor(project, custom, "r"), git), "#!" + defaultShellPath() + "\n");
}

// Compares the first line of the preview with the one in the script file that a real run executes,
// so the two cannot drift apart unnoticed.
TEST_F(BuildRoutesTest, ThePreviewNamesTheShellTheBuildsScriptFileGets) {
  start();
  Project project = addProject("demo");
  BuildPreset custom = webPreset("custom");
  custom.commandMode = CommandMode::custom;
  // The script writes down its own first line, which the build put in front.
  const fs::path firstLine = fixture.home / "first-line.txt";
  // $0 is the path of the running script, so head copies that file's own first line. The target
  // path is in single quotes in case it contains blanks.
  custom.customCommand = "head -n 1 \"$0\" > '" + firstLine.string() + "'";
  // Preview and build use the same request object, so a difference can only come from how each
  // handles it.
  const BuildRequest request = requestFor(project, custom, "shebang");
  const std::string shown = preview(request);

  ClientResponse started = send("POST", "/builds", request.toJson());
  ASSERT_EQ(started.status, 200) << started.text();
  // The file is complete only after the run has ended, so this wait must come before the read.
  EXPECT_EQ(finishedRun("shebang")["status"], "success");
  std::string written = fixture.home.read("first-line.txt");
  // pop_back on an empty string is undefined, so the line break is asserted before it is removed.
  ASSERT_TRUE(written.ends_with('\n')) << written;
  written.pop_back();
  // Cuts the preview at its first line break, leaving the shell line without the command below it.
  EXPECT_EQ(shown.substr(0, shown.find('\n')), written);
  EXPECT_EQ(written, "#!" + defaultShellPath());
}

}  // namespace
}  // namespace anvilo::test
