#include "client/project_detector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/mirror_transport.h"
#include "support/environment.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using client::ProjectDetector;
using mirrors::MirrorTransport;
using mirrors::outcomeOf;
using mirrors::SentRequest;
using mirrors::valueOf;
using Texts = std::vector<std::string>;

Project projectAt(std::string path) {
  Project project;
  project.id = "p1";
  project.name = "Demo";
  project.path = std::move(path);
  return project;
}

// The ids of the presets, in order.
Texts idsOf(const std::vector<BuildPreset>& presets) {
  Texts ids;
  for (const BuildPreset& preset : presets) ids.push_back(preset.id);
  return ids;
}

Json presetJson(std::string id) {
  BuildPreset preset;
  preset.id = std::move(id);
  return preset.toJson();
}

// ---------------------------------------------------------------------------
// What goes over the wire, and how odd answers read.

class ProjectDetectorWireTest : public ::testing::Test {
 protected:
  std::shared_ptr<MirrorTransport> transport = std::make_shared<MirrorTransport>();
  ApiClient api{transport};
  ProjectDetector detector{api};
};

TEST_F(ProjectDetectorWireTest, EachOperationPostsItsRouteAndBody) {
  struct Case {
    std::function<void(ProjectDetector&)> call;
    std::string line;
    Json body;
  };
  const std::vector<Case> cases{
      {[](ProjectDetector& d) { valueOf(d.detect("~/app")); }, "POST /toolchain/detect",
       Json{{"path", "~/app"}}},
      {[](ProjectDetector& d) { valueOf(d.detectEntryPoints("/p")); },
       "POST /toolchain/entry-points", Json{{"path", "/p"}}},
      {[](ProjectDetector& d) { valueOf(d.detectBuildScripts("/p")); },
       "POST /toolchain/build-scripts", Json{{"path", "/p"}}},
      {[](ProjectDetector& d) { valueOf(d.readFvmVersion("/p")); }, "POST /toolchain/fvm-version",
       Json{{"path", "/p"}}},
      {[](ProjectDetector& d) { valueOf(d.usesFvm(projectAt("/p"))); }, "POST /toolchain/uses-fvm",
       Json{{"project", projectAt("/p").toJson()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    transport->sent.clear();
    c.call(detector);
    ASSERT_EQ(transport->lines(), (Texts{c.line}));
    EXPECT_EQ(transport->sent[0].body.value_or(Json()), c.body);
  }
}

TEST_F(ProjectDetectorWireTest, OddAnswersReadAsNothing) {
  struct Case {
    Json answer;
    Texts texts;
    std::optional<std::string> version;
    bool usesFvm;
  };
  const std::vector<Case> cases{
      {Json{"lib/main.dart", 5, nullptr, "lib/main_dev.dart"},
       Texts{"lib/main.dart", "lib/main_dev.dart"}, std::nullopt, false},
      {Json{{"version", "3.24.3"}, {"usesFvm", true}}, Texts{}, "3.24.3", true},
      {Json{{"version", 3}, {"usesFvm", "true"}}, Texts{}, std::nullopt, false},
      {Json{{"version", nullptr}, {"usesFvm", 1}}, Texts{}, std::nullopt, false},
      {Json{{"usesFvm", false}}, Texts{}, std::nullopt, false},
      {Json(), Texts{}, std::nullopt, false},
      {Json("lib/main.dart"), Texts{}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    transport->respond = [&c](const SentRequest&) { return c.answer; };
    EXPECT_EQ(valueOf(detector.detectEntryPoints("/p")), c.texts);
    EXPECT_EQ(valueOf(detector.detectBuildScripts("/p")), c.texts);
    EXPECT_EQ(valueOf(detector.readFvmVersion("/p")), c.version);
    EXPECT_EQ(valueOf(detector.usesFvm(projectAt("/p"))), c.usesFvm);
  }
}

TEST_F(ProjectDetectorWireTest, SuggestionsStayWithTheLatestDetectionOfTheirPath) {
  Json answer;
  transport->respond = [&answer](const SentRequest&) { return answer; };
  DetectedProject unknown;
  unknown.path = "/home/u/app";
  EXPECT_TRUE(detector.suggestPresets(unknown).empty());

  answer = Json{{"detected", Json{{"path", "/home/u/app"}, {"appName", "demo"}}},
                {"suggestions", Json{presetJson("web-release"), 7, presetJson("script-build")}}};
  DetectedProject detected = valueOf(detector.detect("~/app"));
  EXPECT_EQ(detected.path, "/home/u/app");
  EXPECT_EQ(detected.appName, "demo");
  EXPECT_EQ(idsOf(detector.suggestPresets(detected)), (Texts{"web-release", "script-build"}));
  // The caller completes the detection; its suggestions stay.
  detected.gitBranch = "main";
  EXPECT_EQ(idsOf(detector.suggestPresets(detected)), (Texts{"web-release", "script-build"}));

  // Another folder's detection leaves them; a new one of the same folder
  // replaces them.
  answer = Json{{"detected", Json{{"path", "/home/u/other"}}},
                {"suggestions", Json{presetJson("android-release")}}};
  const DetectedProject other = valueOf(detector.detect("/home/u/other"));
  EXPECT_EQ(idsOf(detector.suggestPresets(other)), (Texts{"android-release"}));
  EXPECT_EQ(idsOf(detector.suggestPresets(detected)), (Texts{"web-release", "script-build"}));
  answer = Json{{"detected", Json{{"path", "/home/u/app"}}}, {"suggestions", "none"}};
  valueOf(detector.detect("/home/u/app"));
  EXPECT_TRUE(detector.suggestPresets(detected).empty());

  // A "detected" that is no object is an empty detection.
  answer = Json{{"detected", "/home/u/app"}};
  EXPECT_EQ(valueOf(detector.detect("/home/u/app")), DetectedProject{});
}

TEST_F(ProjectDetectorWireTest, FailuresReachTheCaller) {
  transport->respond = [](const SentRequest&) -> Json {
    throw ApiException::badRequest("Feld „path\" fehlt oder hat den falschen Typ.");
  };
  const ApiException expected =
      ApiException::badRequest("Feld „path\" fehlt oder hat den falschen Typ.");
  EXPECT_EQ(outcomeOf(detector.detect("/p")).apiError, expected);
  EXPECT_EQ(outcomeOf(detector.detectEntryPoints("/p")).apiError, expected);
  EXPECT_EQ(outcomeOf(detector.detectBuildScripts("/p")).apiError, expected);
  EXPECT_EQ(outcomeOf(detector.readFvmVersion("/p")).apiError, expected);
  EXPECT_EQ(outcomeOf(detector.usesFvm(projectAt("/p"))).apiError, expected);
}

// ---------------------------------------------------------------------------
// Against the real backend, over a project folder in the home folder.

class ProjectDetectorLiveTest : public ::testing::Test {
 protected:
  ProjectDetectorLiveTest() {
    home.write("app/.fvmrc", R"({"flutter": "3.24.3"})");
    home.write("app/pubspec.yaml",
               "name: demo\nversion: 1.2.3+4\n\ndependencies:\n  flutter:\n    sdk: flutter\n");
    home.write("app/lib/main.dart", "void main() {}\n");
    home.write("app/lib/main_dev.dart", "void main() {}\n");
    home.write("app/scripts/build.sh", "#!/bin/sh\n");
    home.write("plain/pubspec.yaml", "name: plain\n");
    env.set("HOME", home.path().c_str());
    live = std::make_unique<LiveBackend>();
  }

  TempDir home;
  ScopedEnv env;
  std::unique_ptr<LiveBackend> live;
};

TEST_F(ProjectDetectorLiveTest, DetectsTheProjectWithItsSuggestions) {
  ProjectDetector detector(live->client());
  const std::string app = (home / "app").string();
  for (const std::string& path : {std::string("~/app"), app}) {
    SCOPED_TRACE(path);
    const DetectedProject detected = valueOf(detector.detect(path));
    EXPECT_EQ(detected.path, app);
    EXPECT_EQ(detected.appName, "demo");
    EXPECT_EQ(detected.versionName, "1.2.3");
    EXPECT_EQ(detected.buildNumber, 4);
    EXPECT_EQ(detected.flutterVersion, "3.24.3");
    EXPECT_EQ(detected.entryPoints, (Texts{"lib/main.dart", "lib/main_dev.dart"}));
    EXPECT_EQ(detected.buildScripts, (Texts{"scripts/build.sh"}));
    EXPECT_TRUE(detected.looksLikeFlutter);
    const std::vector<BuildPreset> suggestions = detector.suggestPresets(detected);
    ASSERT_EQ(idsOf(suggestions), (Texts{"script-build"}));
    EXPECT_EQ(suggestions[0].customScriptPath, "scripts/build.sh");
  }
}

TEST_F(ProjectDetectorLiveTest, ReadsEntryPointsScriptsAndFvm) {
  ProjectDetector detector(live->client());
  const std::string missing = (home / "gone").string();
  EXPECT_EQ(valueOf(detector.detectEntryPoints("~/app")),
            (Texts{"lib/main.dart", "lib/main_dev.dart"}));
  EXPECT_EQ(valueOf(detector.detectBuildScripts("~/app")), (Texts{"scripts/build.sh"}));
  EXPECT_EQ(valueOf(detector.readFvmVersion("~/app")), "3.24.3");
  EXPECT_TRUE(valueOf(detector.usesFvm(projectAt("~/app"))));

  EXPECT_EQ(valueOf(detector.readFvmVersion("~/plain")), std::nullopt);
  EXPECT_FALSE(valueOf(detector.usesFvm(projectAt("~/plain"))));
  Project pinned = projectAt("~/plain");
  pinned.flutterVersion = "3.22.0";
  EXPECT_TRUE(valueOf(detector.usesFvm(pinned)));

  // A folder that is not there holds nothing.
  EXPECT_TRUE(valueOf(detector.detectEntryPoints(missing)).empty());
  EXPECT_TRUE(valueOf(detector.detectBuildScripts(missing)).empty());
  EXPECT_EQ(valueOf(detector.readFvmVersion(missing)), std::nullopt);
  const DetectedProject nothing = valueOf(detector.detect(missing));
  EXPECT_EQ(nothing.path, missing);
  EXPECT_FALSE(nothing.hasPubspec);
  EXPECT_TRUE(detector.suggestPresets(nothing).empty());
}

TEST_F(ProjectDetectorLiveTest, AnUnreachableBackendReachesTheCaller) {
  ProjectDetector detector(live->client());
  live->stop();
  const auto outcome = outcomeOf(detector.detectEntryPoints("~/app"));
  ASSERT_TRUE(outcome.apiError.has_value());
  EXPECT_EQ(outcome.apiError->statusCode(), 0);
  EXPECT_EQ(outcome.apiError->code(), "offline");
}

}  // namespace
}  // namespace anvilo::test
