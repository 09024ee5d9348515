/*
 * Tests that starting a build sends the right request and that the answer comes back as a run, a
 * reason or an error. The fixture's transport answers each path from a map, so a test sets an
 * answer, awaits the call and compares the recorded body. The build number tests need no answers
 * at all: the static form is given the numbers, the member form gets them from two lookup
 * functions passed to the constructor. The live tests run the same calls against a real backend,
 * together with fetching a log's text and previewing a command.
 */
#include "client/build_starter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/gated_transport.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "client/text_providers.h"
#include "models/git.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using client::BuildStarter;
using client::PresetEnqueue;

// Every field set here is fixed, so two calls with the same id give equal runs. The tests rely on
// that: one serves as the transport's answer, the other as the expected result.
BuildRun runNamed(const std::string& id) {
  BuildRun run;
  run.id = id;
  run.projectId = "demo";
  run.status = RunStatus::queued;
  run.kind = RunKind::upload;
  return run;
}

// The enqueue tests look for this id as "projectId" in the bodies they compare.
Project demoProject() {
  Project project;
  project.id = "demo";
  project.path = "/Users/demo/app";
  return project;
}

// The id follows from the platform, so web gives "p-web". Auto-increment is on by default because
// the build number tests need it; with it off, a suggestion is just the current number.
BuildPreset presetFor(BuildPlatform platform, bool autoIncrement = true) {
  BuildPreset preset;
  preset.id = "p-" + std::string(wire(platform));
  preset.platform = platform;
  preset.autoIncrementBuildNumber = autoIncrement;
  return preset;
}

// A starter over a transport that answers each path with `answers[path]`
// (an ApiException for a path without an answer) and records the requests.
class BuildStarterTest : public ::testing::Test {
 protected:
  BuildStarterTest() {
    // The map is searched when a request arrives, so a test may set or change answers at any time
    // before its call.
    transport->setAnswer([this](const GatedTransport::Request& request) -> Json {
      auto found = answers.find(request.path);
      // Throwing from the answer function is how a test makes a request fail; the caller sees it
      // as an ApiException with status 404.
      if (found == answers.end()) throw ApiException::notFound("Gibt es nicht.");
      return found->second;
    });
  }

  // To be called after a request was made: a wrong count is recorded but does not stop the test,
  // and back() needs an element. It takes nothing away, so it may be called repeatedly for the
  // same request.
  const GatedTransport::Request& onlyRequest() {
    EXPECT_EQ(transport->requests().size(), 1u);
    return transport->requests().back();
  }

  std::map<std::string, Json> answers;
  // Built in this order, since api needs the transport and starter needs api; the constructor's
  // body then finds all of them ready.
  std::shared_ptr<GatedTransport> transport = std::make_shared<GatedTransport>();
  ApiClient api{transport};
  BuildStarter starter{api};
};

TEST_F(BuildStarterTest, StartsABuildRequestAndReadsTheRun) {
  answers["/builds"] = runNamed("r1").toJson();
  BuildRequest request;
  request.runId = "r1";
  request.project = demoProject();
  request.buildNumber = 7;
  EXPECT_EQ(settledValue(starter.start(request)), runNamed("r1"));
  EXPECT_EQ(onlyRequest().method, "POST");
  EXPECT_EQ(onlyRequest().body, request.toJson());
}

TEST_F(BuildStarterTest, APresetStartGivesTheRunOrTheReason) {
  struct Case {
    Json answer;
    PresetEnqueue result;
  };
  // A null and a missing key read alike. The first answer has a run and a null reason, the second
  // the reverse, and the empty object gives neither, which is a valid result and no error.
  for (const Case& c : std::vector<Case>{
           {Json{{"run", runNamed("r").toJson()}, {"skipped", nullptr}}, {runNamed("r"), {}}},
           {Json{{"run", nullptr}, {"skipped", "Projektordner fehlt: /x"}},
            {std::nullopt, "Projektordner fehlt: /x"}},
           {Json::object(), {}},
       }) {
    SCOPED_TRACE(c.answer.dump());
    answers["/builds/preset"] = c.answer;
    EXPECT_EQ(settledValue(
                  starter.enqueuePreset(demoProject(), presetFor(BuildPlatform::web), true, false)),
              c.result);
  }
  // Looks at the last case's request; all the cases send the same body. Clean and upload are
  // passed as true and false, so swapping the two would show.
  EXPECT_EQ(
      transport->requests().back().body,
      (Json{
          {"projectId", "demo"}, {"presetId", "p-web"}, {"clean", true}, {"uploadAfter", false}}));
}

TEST_F(BuildStarterTest, AnUploadSendsSourceRunAndNotesOnlyWhenGiven) {
  Artifact artifact;
  artifact.type = ArtifactType::aab;
  artifact.sourcePath = "/x/app.aab";
  answers["/builds/upload"] = Json{{"run", runNamed("u").toJson()}};
  EXPECT_EQ(settledValue(
                starter.enqueueUpload(artifact, demoProject(), "Neu: Dunkelmodus", runNamed("b"))),
            runNamed("u"));
  // Only the id "b" of the source run is sent, not the run itself. "automatic" goes out as false
  // although the call does not mention it.
  EXPECT_EQ(dumpJson(*transport->requests().back().body),
            dumpJson(Json{{"projectId", "demo"},
                          {"artifact", artifact.toJson()},
                          {"sourceRunId", "b"},
                          {"automatic", false},
                          {"releaseNotes", "Neu: Dunkelmodus"}}));

  // An answer with a null run is no failure; it comes back as an empty optional.
  answers["/builds/upload"] = Json{{"run", nullptr}};
  EXPECT_EQ(
      settledValue(starter.enqueueUpload(artifact, demoProject(), std::nullopt, std::nullopt)),
      std::nullopt);
  // The whole body is compared, so a "sourceRunId" or "releaseNotes" sent as null would fail: a
  // value that is not given leaves its key out.
  EXPECT_EQ(
      dumpJson(*transport->requests().back().body),
      dumpJson(Json{{"projectId", "demo"}, {"artifact", artifact.toJson()}, {"automatic", false}}));
}

TEST_F(BuildStarterTest, ACleanWithoutTargetsAsksNothing) {
  // An empty selection is settled in the client without a request. The count of zero also matters
  // for onlyRequest further down, which expects exactly one.
  EXPECT_EQ(settledValue(starter.enqueueClean(demoProject(), {})), std::nullopt);
  EXPECT_TRUE(transport->requests().empty());

  answers["/builds/clean"] = Json{{"run", runNamed("c").toJson()}};
  // The keys are given as "ios", "build" and sent as "build", "ios": their order carries no
  // meaning here, unlike that of commands.
  EXPECT_EQ(settledValue(starter.enqueueClean(demoProject(), {"ios", "build"})), runNamed("c"));
  EXPECT_EQ(onlyRequest().body,
            (Json{{"projectId", "demo"}, {"targetKeys", Json::array({"build", "ios"})}}));
}

TEST_F(BuildStarterTest, CommandsKeepTheirOrderAndLabels) {
  answers["/builds/commands"] = runNamed("k").toJson();
  // "Zwei" comes before "Eins" on purpose: sorting by label would swap them, and commands have to
  // run in the order given.
  EXPECT_EQ(
      settledValue(starter.enqueueCommands({{"Zwei", "echo 2"}, {"Eins", "echo 1"}},
                                           "Befehle · Demo", "Eigene Befehle", demoProject())),
      runNamed("k"));
  EXPECT_EQ(onlyRequest().body,
            (Json{{"projectId", "demo"},
                  {"label", "Befehle · Demo"},
                  {"presetName", "Eigene Befehle"},
                  {"commands", Json::array({Json{{"label", "Zwei"}, {"command", "echo 2"}},
                                            Json{{"label", "Eins"}, {"command", "echo 1"}}})}}));
}

TEST_F(BuildStarterTest, FailuresReachTheCaller) {
  // No answers: every request fails with 404.
  EXPECT_EQ(settle(starter.start(BuildRequest{})).apiError->statusCode(), 404);
  EXPECT_TRUE(
      settle(starter.enqueuePreset(demoProject(), presetFor(BuildPlatform::web), false, false))
          .apiError);
  EXPECT_TRUE(
      settle(starter.enqueueUpload({}, demoProject(), std::nullopt, std::nullopt)).apiError);
  // Needs at least one target, because an empty selection sends nothing and so could not fail.
  EXPECT_TRUE(settle(starter.enqueueClean(demoProject(), {"build"})).apiError);
  EXPECT_TRUE(settle(starter.enqueueCommands({{"A", "true"}}, "L", "P", demoProject())).apiError);
}

// ---- build numbers -----------------------------------------------------------

TEST(BuildNumberSuggestion, CountsOnFromTheLastBuildAndPastTheLastUpload) {
  struct Case {
    bool autoIncrement;
    std::optional<int64_t> current;
    std::optional<int64_t> lastSuccessful;
    std::optional<int64_t> upload;
    std::optional<int64_t> suggested;
  };
  // With auto-increment the count goes on from the last successful build, or from the current
  // number if there is none, and must also exceed the last upload. So 41 with upload 45 gives 46,
  // with upload 40 it gives 42, and with 42 it gives 43. An upload of 7 alone gives 8, and with no
  // number at all nothing is suggested. Without auto-increment the current number is returned as
  // it is, even when empty.
  for (const Case& c : std::vector<Case>{
           {true, 10, 41, 45, 46},
           {true, 10, 41, 40, 42},
           {true, 10, 41, 42, 43},
           {false, 10, 41, 45, 10},
           {false, std::nullopt, 41, 45, std::nullopt},
           {true, 10, std::nullopt, std::nullopt, 11},
           {true, std::nullopt, 41, std::nullopt, 42},
           {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
           {true, std::nullopt, std::nullopt, 7, 8},
           {true, 10, std::nullopt, 10, 11},
           {true, 10, std::nullopt, 11, 12},
       }) {
    // The -1 stands for a missing number in the trace only; it does not reach the function under
    // test.
    SCOPED_TRACE(::testing::Message()
                 << c.autoIncrement << " " << c.current.value_or(-1) << " "
                 << c.lastSuccessful.value_or(-1) << " " << c.upload.value_or(-1));
    EXPECT_EQ(BuildStarter::suggestBuildNumber(presetFor(BuildPlatform::ios, c.autoIncrement),
                                               c.current, c.lastSuccessful, c.upload),
              c.suggested);
  }
}

TEST(BuildNumberSuggestion, ReadsTheLastBuildAndTheUploadOfThePlatformsStore) {
  std::vector<std::string> asked;
  // Held here for the whole test, as the starters below are given only a reference to the client.
  auto api = std::make_shared<ApiClient>(std::make_shared<GatedTransport>());
  // The lookups note what they were asked and return fixed numbers, so the result tells which were
  // used: 45 + 1 = 46 when the upload counted, 41 + 1 = 42 when only the last build did.
  BuildStarter starter(
      *api,
      [&](std::string_view projectId, std::string_view presetId) -> std::optional<int64_t> {
        asked.push_back("run " + std::string(projectId) + " " + std::string(presetId));
        return 41;
      },
      [&](std::string_view projectId, StoreTarget store) -> std::optional<int64_t> {
        asked.push_back("upload " + std::string(projectId) + " " + std::string(wire(store)));
        return 45;
      });
  struct Case {
    BuildPlatform platform;
    std::optional<std::string> store;
    int64_t suggested;
  };
  // A platform without a store must not trigger an upload lookup at all, which the comparison of
  // asked checks besides the number.
  for (const Case& c : std::vector<Case>{{BuildPlatform::android, "googlePlay", 46},
                                         {BuildPlatform::ios, "appStore", 46},
                                         {BuildPlatform::macos, "macos", 46},
                                         {BuildPlatform::web, std::nullopt, 42},
                                         {BuildPlatform::other, std::nullopt, 42}}) {
    SCOPED_TRACE(std::string(wire(c.platform)));
    asked.clear();
    const BuildPreset preset = presetFor(c.platform);
    EXPECT_EQ(starter.suggestBuildNumber(preset, demoProject(), 3), c.suggested);
    // Order counts: the last build is looked up before the upload.
    std::vector<std::string> expected{"run demo " + preset.id};
    if (c.store) expected.push_back("upload demo " + *c.store);
    EXPECT_EQ(asked, expected);
  }

  // With no lookup functions only the current number is left, so 3 gives 4.
  BuildStarter withoutSources(*api);
  EXPECT_EQ(withoutSources.suggestBuildNumber(presetFor(BuildPlatform::android), demoProject(), 3),
            4);
}

// ---- against the real backend ------------------------------------------------

class LiveBuildStarterTest : public ::testing::Test {
 protected:
  // Runs while the backend is still alive, so nothing a test queued is left going.
  ~LiveBuildStarterTest() override { emptyLiveQueue(live); }

  LiveBackend live;
  Project project = addLiveProject(live);
  BuildStarter starter{live.client()};
};

TEST_F(LiveBuildStarterTest, CommandsRunAndTheirLogTextIsFetched) {
  BuildRun run = settledValue(
      starter.enqueueCommands({{"Gruß", "echo hallo"}}, "Befehle · Demo", "Eigene", project));
  ASSERT_FALSE(run.id.empty());
  // Commands of the user's own are recorded by the backend under the kind fix, with the preset
  // name passed in the call.
  EXPECT_EQ(run.kind, RunKind::fix);
  EXPECT_EQ(run.presetName, "Eigene");
  // The log is fetched after the run has succeeded, so the output is there to be found.
  ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, run.id) == "success"; }, 15000));

  const std::string text = settledValue(client::runLogText(live.client(), run.id));
  EXPECT_NE(text.find("hallo"), std::string::npos) << text;
  // The label of a command appears in the log as a heading between dashes, next to what the
  // command printed.
  EXPECT_NE(text.find("── Gruß ──"), std::string::npos) << text;

  Settled<std::string> unknown = settle(client::runLogText(live.client(), "gibt-es-nicht"));
  ASSERT_TRUE(unknown.apiError);
  EXPECT_EQ(unknown.apiError->statusCode(), 404);
}

TEST_F(LiveBuildStarterTest, APresetStartSaysWhyItQueuedNothing) {
  // A copy under a new id whose path names a folder that the test does not create. It carries the
  // preset itself, because a start sends only the ids and the backend looks the rest up in its
  // stored configuration.
  Project gone = project;
  gone.id = "weg";
  gone.path = (live.home() / "fehlt").string();
  BuildPreset web = presetFor(BuildPlatform::web, false);
  web.name = "Web";
  web.outputType = OutputType::web;
  gone.presets = {web};
  // Has to come before the start, since the backend must know project and preset to get as far as
  // checking the folder.
  ASSERT_EQ(live.request("PUT", "/config/projects/weg", gone.toJson().dump()).status, 200);

  PresetEnqueue skipped = settledValue(starter.enqueuePreset(gone, web, false, false));
  EXPECT_FALSE(skipped.run);
  EXPECT_EQ(skipped.skipped, "Projektordner fehlt: " + gone.path);

  // The other project was not given this preset here. An unknown preset is an error with status
  // 404, while a missing folder is a normal answer with a reason.
  Settled<PresetEnqueue> unknown = settle(starter.enqueuePreset(project, web, false, false));
  ASSERT_TRUE(unknown.apiError);
  EXPECT_EQ(unknown.apiError->statusCode(), 404);
}

TEST_F(LiveBuildStarterTest, PreviewsTheCommandOfABuild) {
  BuildPreset web = presetFor(BuildPlatform::web, false);
  web.outputType = OutputType::web;
  BuildRequest request = BuildRequest::forPreset(
      {.runId = "vorschau", .project = project, .preset = web, .settings = {}});
  // The key is the request body as text: the build request and the git state in one JSON object,
  // which commandPreview parses again.
  const std::string key =
      dumpJson(Json{{"request", request.toJson()}, {"git", GitContext().toJson()}});
  const std::string text = settledValue(client::commandPreview(live.client(), key));
  EXPECT_NE(text.find("build web"), std::string::npos) << text;
  EXPECT_TRUE(live.request("GET", "/queue").json().empty()) << "a preview starts nothing";
}

TEST(CommandPreview, AKeyThatIsNoJsonSendsNothing) {
  auto transport = std::make_shared<GatedTransport>();
  ApiClient api(transport);
  // The returned task is not awaited, so the exception has to come from the call itself, before
  // any request is sent.
  EXPECT_ANY_THROW(client::commandPreview(api, "{kein json"));
  EXPECT_TRUE(transport->requests().empty());

  // An answer without a command gives an empty text, not an error.
  transport->setAnswer([](const GatedTransport::Request&) { return Json::object(); });
  EXPECT_EQ(settledValue(client::commandPreview(api, R"({"request": {}})")), "");
  // The key is passed on as it stands; a missing "git" is not filled in.
  EXPECT_EQ(transport->requests().back().body, (Json{{"request", Json::object()}}));
}

}  // namespace
}  // namespace anvilo::test
