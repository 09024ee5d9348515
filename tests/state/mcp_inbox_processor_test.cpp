/*
 * Exercises the inbox processor of a real BackendState whose store uploads are faked. Requests go
 * in either directly through handle, which gives the answer back, or as JSON files that a tick
 * picks up and answers with a response file. Tests that queue work take a hold on the build queue
 * first, so the entries stay there to be looked at. Everything asynchronous advances only while
 * the fixture pumps its io_context, and with an inbox interval of an hour the cycles come from the
 * test; the last test uses a short interval to let the timer work.
 */
#include "state/mcp_inbox_processor.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/build_queue.h"
#include "services/build_starter.h"
#include "services/queue_job.h"
#include "services/store/upload_service.h"
#include "state/backend_state.h"
#include "support/plan_steps.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Store hooks that plan an upload (a command job) for every artifact, pick
// as the real planner does and validate with the issues the test sets.
class FakeUploads : public StoreUploadHooks {
 public:
  std::optional<UploadPlan> planFor(const Artifact& artifact, const Project&,
                                    const std::optional<std::string>& releaseNotes,
                                    std::optional<int64_t>, const std::optional<std::string>&,
                                    const std::optional<std::string>&) const override {
    // Without a plan the processor reports that no upload way is set up; such calls leave no entry
    // in the notes.
    if (!plans) return std::nullopt;
    notes.push_back(releaseNotes);
    return UploadPlan{artifact, "Google Play (internal)", {{"Hochladen", "true"}}, "/", {}};
  }
  std::vector<ConfigIssue> validate(const Artifact& artifact, const Project&,
                                    const std::optional<SigningIdentities>&,
                                    const std::set<StoreSecret>&) const override {
    // The warning comes first on purpose of the check: the answers expected below carry only the
    // error text, so a warning alone must not end up as the reason.
    if (artifact.fileName() == blockedFile) {
      return {ConfigIssue{IssueSeverity::warning, "upload", "Nur eine Warnung"},
              ConfigIssue{IssueSeverity::error, "upload", "Schlüssel fehlt"}};
    }
    return {};
  }
  std::vector<std::pair<StoreTarget, Artifact>> pickAutoUploads(
      const std::vector<Artifact>& artifacts, const Project& project) const override {
    return AutoUploadPlanner::pick(artifacts, project);
  }
  asio::awaitable<std::set<StoreSecret>> storedSecrets(std::string) const override {
    // Thrown inside the coroutine, so it reaches the processor only when the secrets are awaited.
    if (secretsFail) throw std::runtime_error("Schlüsselbund gesperrt");
    co_return std::set<StoreSecret>{};
  }
  std::shared_ptr<const QueueJob> makeUploadJob(UploadJobSpec spec) const override {
    CommandJob::Spec job{.runId = spec.runId,
                         .project = spec.project,
                         .settings = spec.settings,
                         .kind = RunKind::upload,
                         .label = spec.label,
                         .presetName = spec.presetName,
                         .steps = planSteps(spec.plan),
                         .relatedRunId = spec.relatedRunId};
    // The paths pointer must be set by now; the fixture does that at the start of SetUp.
    return std::make_shared<CommandJob>(std::move(job), *paths);
  }

  bool plans = true;
  bool secretsFail = false;
  std::optional<std::string> blockedFile;
  // Borrowed from the fixture, not owned.
  const AppPaths* paths = nullptr;
  // Mutable because the hook that records into it is const. It holds one entry per plan made,
  // empty where no release notes were given.
  mutable std::vector<std::optional<std::string>> notes;
};

class McpInboxProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.ensureDirectories();
    uploads->paths = &paths;
    BackendStateOptions options;
    options.uploads = uploads;
    options.storeLookupWait = 100ms;
    // Far longer than a test lasts, so no delayed save of the runs comes due in between.
    options.runsSaveDelay = std::chrono::hours(1);
    options.inboxInterval = std::chrono::hours(1);  // cycles come from the test
    state = std::make_unique<BackendState>(context.get_executor(), paths, options);
    state->load();
    AppSettings settings = state->currentSettings();
    settings.shellMode = ShellMode::direct;
    static_cast<void>(state->settings().update(settings));

    project.id = "p1";
    project.name = "Kunde";
    project.path = (dir / "app").string();
    // The 1.4.0+7 in the answer to a build without its own version values comes from this file.
    dir.write("app/pubspec.yaml", "name: app\nversion: 1.4.0+7\n");
    project.uploadConfig.androidMode = AndroidUploadMode::supply;
    android.id = "android";
    android.name = "Android";
    android.platform = BuildPlatform::android;
    android.outputType = OutputType::appbundle;
    web.id = "web";
    web.name = "Web Release";
    web.platform = BuildPlatform::web;
    web.outputType = OutputType::web;
    // One preset only, so a build request need not name one; the web preset is added by the test
    // that needs a choice.
    project.presets = {android};
    state->config().upsertProject(project);
    // The second project shows up in the list of known ids and owns the run that must not be
    // uploadable through p1.
    Project other;
    other.id = "p2";
    other.name = "Andere";
    other.path = (dir / "other").string();
    state->config().upsertProject(other);
  }

  void TearDown() override {
    // The hold ends before the state whose queue it belongs to. After the state is gone the
    // context runs a little longer, so that handlers still queued can finish while the test's
    // folder exists.
    hold.release();
    state.reset();
    context.run_for(50ms);
  }

  McpInboxProcessor& processor() { return state->mcpInboxProcessor(); }

  template <typename T>
  T await(asio::awaitable<T> work) {
    // Polls the future and runs the context in between. The work guard keeps the context from
    // stopping when nothing is queued for a moment, and get() passes on an exception of the
    // coroutine.
    auto future = asio::co_spawn(context, std::move(work), asio::use_future);
    while (future.wait_for(0s) != std::future_status::ready) context.run_one_for(10ms);
    return future.get();
  }

  // Takes the request straight to the processor, without request or response files.
  InboxResponse handle(InboxRequest request) { return await(processor().handle(request)); }
  void tick() { await(processor().tick()); }

  static InboxRequest request(std::string id, InboxKind kind, std::string projectText = "p1") {
    return InboxRequest{.id = std::move(id), .kind = kind, .project = std::move(projectText)};
  }

  // Each run carries an APK and a bundle of 1.4.0+7 and is finished at the time of the call, so of
  // two calls the later one gives the newer run.
  BuildRun finishedBuild(std::string id, RunStatus status, std::string projectId = "p1") {
    BuildRun run;
    run.id = std::move(id);
    run.projectId = std::move(projectId);
    run.presetId = android.id;
    run.kind = RunKind::build;
    run.status = status;
    run.versionName = "1.4.0";
    run.buildNumber = 7;
    run.finishedAt = std::chrono::system_clock::now();
    run.artifacts = {Artifact{.type = ArtifactType::apk, .sourcePath = "/out/app.apk"},
                     Artifact{.type = ArtifactType::aab, .sourcePath = "/out/app.aab"}};
    return run;
  }

  // Puts version 1.3.0 with the given build number into the Google Play history, the number that
  // later builds are compared with.
  void recordUpload(int64_t buildNumber) {
    UploadRecord record;
    record.projectId = project.id;
    record.store = StoreTarget::googlePlay;
    record.versionName = "1.3.0";
    record.buildNumber = buildNumber;
    record.uploadedAt = std::chrono::system_clock::now();
    state->uploadHistory().record(record);
  }

  std::vector<std::string> queuedIds() const {
    std::vector<std::string> ids;
    for (const BuildQueue::Entry& entry : state->buildQueue().entries())
      ids.push_back(entry.run.id);
    return ids;
  }

  // A request file as an outside client leaves it.
  void putRequest(const std::string& id, const Json& json) {
    writeFile(processor().inbox().request(id), json.dump());
  }
  // Going through the JSON form means that comparisons cover what was really written to disk.
  InboxResponse answerFile(const std::string& id) {
    return InboxResponse::fromJson(Json::parse(readFile(processor().inbox().response(id))));
  }

  TempDir dir;
  AppPaths paths{dir / "support"};
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::shared_ptr<FakeUploads> uploads = std::make_shared<FakeUploads>();
  // Declared after the context and before the hold, so even without TearDown it would be destroyed
  // after the hold and before the context.
  std::unique_ptr<BackendState> state;
  // Nothing the tests queue starts: there is no flutter here.
  BuildQueue::StartHold hold;
  Project project;
  BuildPreset android;
  BuildPreset web;
};

TEST_F(McpInboxProcessorTest, FindsTheProjectByIdNameOrPath) {
  EXPECT_EQ(processor().project("p1")->id, "p1");
  EXPECT_EQ(processor().project("KUNDE")->id, "p1");
  EXPECT_EQ(processor().project(project.path)->id, "p1");
  EXPECT_FALSE(processor().project("p3"));
  // Names are matched as the tools match them, umlauts included.
  project.name = "Ärzte-App";
  // The id is unchanged, so this replaces the stored project instead of adding a third.
  state->config().upsertProject(project);
  EXPECT_EQ(processor().project("ärzte-APP")->id, "p1");

  // The refusal names the ids that exist, which tells the client what it could have asked for.
  InboxResponse answer = handle(request("r1", InboxKind::build, "unbekannt"));
  EXPECT_EQ(answer,
            InboxResponse::refusal("r1", "Projekt „unbekannt\" nicht gefunden. Vorhanden: p1, p2"));
}

TEST_F(McpInboxProcessorTest, ChoosesThePreset) {
  Project two = project;
  two.presets = {android, web};
  struct Case {
    const char* name;
    // A reference, so both projects have to outlive the table; the fixture's project is given its
    // second preset only after the loop.
    const Project& project;
    std::optional<std::string> preset;
    // Empty means that no preset may be chosen, either because the request leaves it open between
    // two or because the name matches none.
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"the only one", project, std::nullopt, "android"},
      {"none of two", two, std::nullopt, std::nullopt},
      {"by id", two, "web", "web"},
      {"by name in other letter case", two, "web RELEASE", "web"},
      {"unknown", two, "ios", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<BuildPreset> chosen = McpInboxProcessor::presetFor(c.project, c.preset);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.chosen);
  }

  project.presets = {android, web};
  state->config().upsertProject(project);
  // No preset named and an unknown one are both refused with the list of presets, but with
  // different first sentences.
  EXPECT_EQ(handle(request("r1", InboxKind::build)).message,
            "Welches Preset? Vorhanden: android (Android), web (Web Release)");
  InboxRequest named = request("r2", InboxKind::build);
  named.preset = "ios";
  EXPECT_EQ(handle(named).message,
            "Preset „ios\" gibt es nicht. Vorhanden: android (Android), web (Web Release)");
  EXPECT_TRUE(state->buildQueue().entries().empty());
}

TEST_F(McpInboxProcessorTest, ABuildRunsUnderTheRequestIdWithTheRequestedValues) {
  // Taken before the request, because a build that is queued without a hold could start right
  // away.
  hold = state->buildQueue().holdStarts();
  InboxRequest build = request("req-1", InboxKind::build, "kunde");
  build.uploadAfter = true;
  InboxResponse answer = handle(build);
  // The run takes over the request's id, so the client knows its run without a second lookup. The
  // lower-case project name still finds the project.
  EXPECT_EQ(answer, (InboxResponse{.id = "req-1",
                                   .accepted = true,
                                   .runIds = {"req-1"},
                                   .message = "Android 1.4.0+7 eingereiht."}));
  EXPECT_EQ(queuedIds(), (std::vector<std::string>{"req-1"}));
  // The wish to upload afterwards is kept by run id in the state.
  EXPECT_TRUE(state->forcedUploadRunIds().contains("req-1"));

  InboxRequest given = request("req-2", InboxKind::build);
  given.buildName = "2.0.0";
  given.buildNumber = 99;
  given.clean = true;
  EXPECT_EQ(handle(given).message, "Android 2.0.0+99 eingereiht.");
  auto entry = state->buildQueue().entryFor("req-2");
  ASSERT_TRUE(entry);
  // A clean build is queued with the cleaning as its first step.
  EXPECT_EQ(entry->job->preSteps().front(), PreStep::clean);
}

TEST_F(McpInboxProcessorTest, ABuildTheStarterRefusesGivesItsReason) {
  // Without the folder the starter refuses before anything is queued, so this test needs no hold.
  fs::remove_all(project.path);
  EXPECT_EQ(handle(request("r1", InboxKind::build)),
            InboxResponse::refusal("r1", "Projektordner fehlt: " + project.path));
}

TEST_F(McpInboxProcessorTest, AnUploadWithoutRunIdTakesTheNewestSuccessfulBuild) {
  hold = state->buildQueue().holdStarts();
  state->runs().upsert(finishedBuild("older", RunStatus::success));
  // The newest run, but failed, so the search has to pass over it and settle on the older one.
  state->runs().upsert(finishedBuild("newer", RunStatus::failed));
  InboxRequest upload = request("u1", InboxKind::upload);
  upload.releaseNotes = "Neu";
  InboxResponse answer = handle(upload);
  ASSERT_TRUE(answer.accepted) << answer.message.value_or("");
  // The planner's pick: the bundle wins over the APK for Google Play.
  ASSERT_EQ(answer.runIds.size(), 1u);
  // The APK that was not picked does not count as skipped, so there is nothing to explain.
  EXPECT_FALSE(answer.message);
  auto entry = state->buildQueue().entryFor(answer.runIds[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->run.relatedRunId, "older");
  EXPECT_EQ(entry->run.kind, RunKind::upload);
  // One plan was asked for, with the release notes of the request.
  EXPECT_EQ(uploads->notes, (std::vector<std::optional<std::string>>{"Neu"}));
}

TEST_F(McpInboxProcessorTest, AnUploadOfANamedTypeTakesEveryArtifactOfIt) {
  hold = state->buildQueue().holdStarts();
  BuildRun run = finishedBuild("b1", RunStatus::success);
  run.artifacts.push_back(Artifact{.type = ArtifactType::aab, .sourcePath = "/out/second.aab"});
  state->runs().upsert(run);
  InboxRequest upload = request("u1", InboxKind::upload);
  upload.runId = "b1";
  // Types are matched regardless of letter case, and naming one replaces the planner's single
  // pick: app.aab and second.aab both go.
  upload.artifact = "AAB";
  EXPECT_EQ(handle(upload).runIds.size(), 2u);

  // A file name works as well, again in other letter case, and it lets the APK go that the pick
  // would have left out.
  upload.artifact = "App.APK";
  EXPECT_EQ(handle(upload).runIds.size(), 1u);

  // The refusal repeats the wish in lower case and lists the artifacts of the run in their order.
  upload.artifact = "IPA";
  EXPECT_EQ(handle(upload),
            InboxResponse::refusal(
                "u1", "Kein hochladbares Artefakt „ipa\". Im Lauf: app.apk, app.aab, second.aab"));
}

TEST_F(McpInboxProcessorTest, RefusesUploadsOfRunsThatDoNotFit) {
  state->runs().upsert(finishedBuild("theirs", RunStatus::success, "p2"));
  state->runs().upsert(finishedBuild("broken", RunStatus::failed));
  // Project p1 has only a failed run here and the successful one belongs to p2, so a request
  // without a run id finds nothing.
  InboxRequest upload = request("u1", InboxKind::upload);
  EXPECT_EQ(handle(upload).message, "Kein erfolgreicher Build von „Kunde\".");
  // Gets the same answer as an id that does not exist, so the other project's run is not revealed.
  upload.runId = "theirs";  // another project's run
  EXPECT_EQ(handle(upload).message, "Lauf theirs nicht gefunden.");
  upload.runId = "gone";
  EXPECT_EQ(handle(upload).message, "Lauf gone nicht gefunden.");
  upload.runId = "broken";
  EXPECT_EQ(handle(upload).message, "Lauf broken ist kein erfolgreicher Build.");

  BuildRun empty = finishedBuild("empty", RunStatus::success);
  empty.artifacts.clear();
  state->runs().upsert(empty);
  upload.runId = "empty";
  // The list of artifacts is empty, so the message ends right after the colon.
  EXPECT_EQ(handle(upload).message, "Kein hochladbares Artefakt. Im Lauf: ");
  EXPECT_TRUE(state->buildQueue().entries().empty());
}

TEST_F(McpInboxProcessorTest, SkipsArtifactsWhoseBuildNumberTheStoreHasOrThatCannotGo) {
  hold = state->buildQueue().holdStarts();
  // The store now has 7, the very number of the run b7, so equal numbers already count as taken.
  recordUpload(7);
  state->runs().upsert(finishedBuild("b7", RunStatus::success));
  InboxRequest upload = request("u1", InboxKind::upload);
  upload.runId = "b7";
  EXPECT_EQ(handle(upload),
            InboxResponse::refusal(
                "u1", "app.aab: Build-Nr. 7 liegt in Google Play schon (zuletzt 1.3.0+7)."));

  BuildRun above = finishedBuild("b8", RunStatus::success);
  // 8 is above the recorded 7, so the build number no longer stands in the way and only the
  // blocked file is left out.
  above.buildNumber = 8;
  above.artifacts.push_back(Artifact{.type = ArtifactType::aab, .sourcePath = "/out/second.aab"});
  state->runs().upsert(above);
  upload.runId = "b8";
  upload.artifact = "aab";
  uploads->blockedFile = "second.aab";
  InboxResponse partly = handle(upload);
  // One artifact that can go is enough for an accepted answer; the message then names what was
  // skipped and why.
  EXPECT_TRUE(partly.accepted);
  EXPECT_EQ(partly.runIds.size(), 1u);
  EXPECT_EQ(partly.message, "second.aab: Schlüssel fehlt");

  // With the blocked file as the only candidate nothing is queued, and the same text becomes a
  // refusal.
  upload.artifact = "second.aab";
  EXPECT_EQ(handle(upload), InboxResponse::refusal("u1", "second.aab: Schlüssel fehlt"));

  // Now app.aab fails for want of a plan while second.aab still reports its configuration error,
  // so that error takes precedence over the missing plan. The reasons are joined one per line.
  uploads->plans = false;
  upload.artifact = "aab";
  EXPECT_EQ(handle(upload), InboxResponse::refusal("u1",
                                                   "app.aab: kein Upload-Weg eingerichtet.\n"
                                                   "second.aab: Schlüssel fehlt"));
  // Across all these requests only app.aab of b8 was queued.
  EXPECT_EQ(queuedIds().size(), 1u);
}

TEST_F(McpInboxProcessorTest, CancelsQueuedRunsOnly) {
  hold = state->buildQueue().holdStarts();
  ASSERT_TRUE(handle(request("b1", InboxKind::build)).accepted);
  InboxRequest cancel = request("c1", InboxKind::cancel);
  // The build request b1 gave its id to the run, so the run can be cancelled under it.
  cancel.runId = "b1";
  EXPECT_EQ(handle(cancel), (InboxResponse{.id = "c1", .accepted = true, .runIds = {"b1"}}));
  // The cancelled run leaves the queue but stays in the recorded runs with its new status.
  EXPECT_EQ(state->runs().runById("b1")->status, RunStatus::cancelled);

  // Finished now: refused with its id; without an id "?".
  EXPECT_EQ(handle(cancel).message, "Lauf b1 läuft nicht und wartet nicht.");
  cancel.runId.reset();
  EXPECT_EQ(handle(cancel).message, "Lauf ? läuft nicht und wartet nicht.");
}

TEST_F(McpInboxProcessorTest, ACycleAnswersRequestFilesAndWritesTheHeartbeat) {
  hold = state->buildQueue().holdStarts();
  fs::create_directories(processor().inbox().folder());
  putRequest("r1", Json{{"id", "r1"}, {"kind", "build"}, {"project", "p1"}});
  // Has no run id, so the same cycle has to answer one request with a run and one with a refusal.
  putRequest("r2", Json{{"id", "r2"}, {"kind", "cancel"}, {"project", "p1"}});
  tick();
  EXPECT_TRUE(fs::exists(processor().inbox().alive()));
  EXPECT_EQ(answerFile("r1").runIds, (std::vector<std::string>{"r1"}));
  EXPECT_EQ(answerFile("r2").message, "Lauf ? läuft nicht und wartet nicht.");
  // Once answered, neither the request nor its claimed form stays behind, so a later cycle cannot
  // handle it twice.
  EXPECT_FALSE(fs::exists(processor().inbox().request("r1")));
  EXPECT_FALSE(fs::exists(processor().inbox().claimed("r1")));
  EXPECT_EQ(processor().cycles(), 1);
}

TEST_F(McpInboxProcessorTest, AFailureWhileHandlingIsTheAnswer) {
  state->runs().upsert(finishedBuild("b1", RunStatus::success));
  // The request gets as far as reading the secrets of the store; the text of the exception thrown
  // there becomes the refusal, and the cycle itself ends normally.
  uploads->secretsFail = true;
  fs::create_directories(processor().inbox().folder());
  putRequest("u1", Json{{"id", "u1"}, {"kind", "upload"}, {"project", "p1"}});
  tick();
  EXPECT_EQ(answerFile("u1"), InboxResponse::refusal("u1", "Schlüsselbund gesperrt"));
}

// A build runs under the id of its request, so an id that is already taken would collide with a
// recorded run. The file is answered and removed, not left for the next cycle.
TEST_F(McpInboxProcessorTest, ARequestIdOfAnExistingRunIsUnreadable) {
  state->runs().upsert(finishedBuild("taken", RunStatus::success));
  fs::create_directories(processor().inbox().folder());
  putRequest("taken", Json{{"id", "taken"}, {"kind", "build"}, {"project", "p1"}});
  tick();
  EXPECT_EQ(answerFile("taken"), InboxResponse::refusal("taken", "Auftrag nicht lesbar."));
  EXPECT_TRUE(state->buildQueue().entries().empty());
  EXPECT_FALSE(fs::exists(processor().inbox().request("taken")));
}

TEST_F(McpInboxProcessorTest, AnAnswerThatCannotBeWrittenIsRetriedAndTheWorkNotQueuedAgain) {
  hold = state->buildQueue().holdStarts();
  state->runs().upsert(finishedBuild("b1", RunStatus::success));
  const AppInbox& inbox = processor().inbox();
  fs::create_directories(inbox.response("u1"));  // a folder in the way of the answer
  putRequest("u1", Json{{"id", "u1"}, {"kind", "upload"}, {"project", "p1"}, {"runId", "b1"}});

  tick();
  ASSERT_EQ(queuedIds().size(), 1u);
  const std::string upload = queuedIds()[0];
  // The work is done but its answer could not be stored, so the processor keeps the answer in
  // memory.
  EXPECT_EQ(processor().unwrittenAnswers().size(), 1u);
  // Two more cycles fail to write as well; the queue must still hold the one upload of the first.
  tick();
  tick();
  EXPECT_EQ(queuedIds(), (std::vector<std::string>{upload}));
  EXPECT_FALSE(fs::exists(inbox.request("u1")));

  // With the folder gone the next cycle can write the kept answer, which still names the upload
  // queued in the first cycle.
  fs::remove(inbox.response("u1"));
  tick();
  EXPECT_EQ(answerFile("u1"), (InboxResponse{.id = "u1", .accepted = true, .runIds = {upload}}));
  EXPECT_FALSE(fs::exists(inbox.claimed("u1")));
  EXPECT_TRUE(processor().unwrittenAnswers().empty());
  EXPECT_EQ(queuedIds().size(), 1u);
}

TEST_F(McpInboxProcessorTest, TheFirstCycleSweepsAndThenEveryThreeHundredth) {
  const AppInbox& inbox = processor().inbox();
  fs::create_directories(inbox.folder());
  auto oldFile = [&](const std::string& name) {
    fs::path file = inbox.folder() / name;
    writeFile(file, "{}");
    // Two hours old, which is past the age at which a sweep removes a response file.
    fs::last_write_time(file, fs::file_time_type::clock::now() - 2h);
    return file;
  };
  fs::path first = oldFile("first.response.json");
  tick();
  EXPECT_FALSE(fs::exists(first));

  fs::path second = oldFile("second.response.json");
  // The tick above was cycle 1 and these are cycles 2 to 300, none of which sweeps; with a sweep
  // every 300 cycles the next is due in cycle 301.
  for (int i = 1; i < 300; ++i) tick();
  EXPECT_EQ(processor().cycles(), 300);
  EXPECT_TRUE(fs::exists(second));
  tick();  // the 301st
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(McpInboxProcessorTest, TwoStartsMakeOneTimerAndEachRunsACycle) {
  // Also waits until the processor is no longer busy, as the count alone does not tell that the
  // cycle has ended. The limit of 500 turns lets a broken start fail the test instead of hanging
  // it.
  auto runUntilCycles = [&](int64_t count) {
    for (int i = 0; i < 500 && (processor().cycles() < count || processor().busy()); ++i) {
      context.run_one_for(10ms);
    }
  };
  EXPECT_FALSE(processor().timerRunning());
  processor().start();
  EXPECT_TRUE(processor().timerRunning());
  // The hour-long timer does not fire; the cycle of the start runs.
  runUntilCycles(1);
  EXPECT_EQ(processor().cycles(), 1);
  EXPECT_TRUE(fs::exists(processor().inbox().alive()));
  // Starting again runs one more cycle at once, and the pause afterwards shows that it stays at
  // one.
  processor().start();
  runUntilCycles(2);
  EXPECT_EQ(processor().cycles(), 2);
  context.run_for(50ms);
  EXPECT_EQ(processor().cycles(), 2);
  EXPECT_TRUE(processor().timerRunning());
  processor().stop();
  EXPECT_FALSE(processor().timerRunning());
}

TEST_F(McpInboxProcessorTest, ACycleThatStartsWhileAnotherWaitsIsSkipped) {
  // Both are queued before the context runs, so the second begins while the first is waiting and
  // returns without being counted.
  auto first = asio::co_spawn(context, processor().tick(), asio::use_future);
  auto second = asio::co_spawn(context, processor().tick(), asio::use_future);
  while (first.wait_for(0s) != std::future_status::ready ||
         second.wait_for(0s) != std::future_status::ready) {
    context.run_one_for(10ms);
  }
  EXPECT_EQ(processor().cycles(), 1);
  // The skipped cycle leaves no block behind: the next one runs and counts as the second.
  tick();
  EXPECT_EQ(processor().cycles(), 2);
}

TEST_F(McpInboxProcessorTest, TheTimerRunsCyclesUntilStopped) {
  // The first state goes before another is built over the same paths.
  state.reset();
  BackendStateOptions options;
  options.uploads = uploads;
  options.inboxInterval = 5ms;
  state = std::make_unique<BackendState>(context.get_executor(), paths, options);
  state->load();
  processor().start();
  // The start itself accounts for one cycle, so reaching four needs the timer to have fired
  // repeatedly.
  for (int i = 0; i < 500 && processor().cycles() < 4; ++i) context.run_one_for(10ms);
  EXPECT_GE(processor().cycles(), 4);
  processor().stop();
  // A cycle the timer began before the stop may still finish.
  context.run_for(20ms);
  for (int i = 0; i < 500 && processor().busy(); ++i) context.run_one_for(10ms);
  // Read only once no cycle is under way; otherwise one still finishing could be mistaken for a
  // timer that goes on after the stop.
  const int64_t stopped = processor().cycles();
  context.run_for(50ms);
  EXPECT_EQ(processor().cycles(), stopped);
}

}  // namespace
}  // namespace anvilo::test
