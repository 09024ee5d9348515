/*
 * Checks the toolchain routes over HTTP against a running backend whose HOME is a temporary
 * folder. The fixture writes the sample projects first and then starts the backend; the tests post
 * a path or a project and compare the JSON answer. Folders that don't exist give empty results
 * with status 200, whereas a missing, mistyped or NUL-bearing path gives status 400. Paths are
 * sent with "~", in full and with a trailing slash, since these spellings have to lead to the same
 * answer.
 */
#include "server/routes/toolchain_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/backend_fixture.h"
#include "services/project_detector.h"
#include "support/environment.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// The routes that take a "path" field and share one refusal. "/toolchain/uses-fvm" is not among
// them: it takes a project and treats a malformed one as empty.
const std::vector<std::string> kPathRoutes = {"/toolchain/detect", "/toolchain/entry-points",
                                              "/toolchain/build-scripts", "/toolchain/fvm-version"};

// The backend with HOME in a folder of the test's, which holds a Flutter
// project "app" pinned to a Flutter version with fvm, with two entry points,
// a build script and a web folder.
class ToolchainRoutesTest : public ::testing::Test {
 protected:
  ToolchainRoutesTest() {
    home.write("app/.fvmrc", R"({"flutter": "3.24.3"})");
    home.write("app/pubspec.yaml",
               "name: demo\nversion: 1.2.3+4\n\ndependencies:\n  flutter:\n    sdk: flutter\n");
    home.write("app/lib/main.dart", "void main() {}\n");
    home.write("app/lib/main_dev.dart", "void main() {}\n");
    // Lies beside the entry points but has no main(), so it must not be listed. notes.txt plays
    // the same part for the build scripts.
    home.write("app/lib/app.dart", "class App {}\n");
    home.write("app/scripts/build.sh", "#!/bin/sh\n");
    home.write("app/scripts/notes.txt", "no script\n");
    home.write("app/web/index.html", "<html></html>\n");
    // The counterpart to "app": no fvm files, entry points or scripts, so its answers are empty
    // without the folder being missing.
    home.write("plain/pubspec.yaml", "name: plain\n");
    // Set before the backend starts, so that "~" leads to the sample projects from the first
    // request on.
    env.set("HOME", home.path().c_str());
    fixture.start();
  }

  // For requests that should succeed; refusals go through fixture.send() directly, because this
  // helper expects status 200.
  Json post(const std::string& route, const Json& body) {
    ClientResponse response = fixture.send("POST", route, body);
    EXPECT_EQ(response.status, 200) << route << " " << response.body;
    return response.json();
  }

  fs::path app() const { return home / "app"; }

  TempDir home;
  ScopedEnv env;
  // Declared last and so destroyed first, while the home folder and the changed environment still
  // exist.
  BackendFixture fixture;
};

TEST_F(ToolchainRoutesTest, DetectAnswersTheDetectionWithItsSuggestedPresets) {
  const ProjectDetector detector;
  // The expected answer comes from calling the detector directly. The literal values further down
  // keep the test from passing when route and detector share the same mistake.
  const DetectedProject expected = detector.detect(app());
  Json suggestions = Json::array();
  for (const BuildPreset& preset : detector.suggestPresets(expected)) {
    suggestions.push_back(preset.toJson());
  }
  for (const std::string& path : {std::string("~/app"), app().string(), app().string() + "/"}) {
    SCOPED_TRACE(path);
    const Json answer = post("/toolchain/detect", Json{{"path", path}});
    EXPECT_EQ(answer, (Json{{"detected", expected.toJson()}, {"suggestions", suggestions}}));
    const Json& detected = answer["detected"];
    // Holds for all three spellings: "~" is expanded and the trailing slash is gone.
    EXPECT_EQ(detected["path"], app().string());
    EXPECT_EQ(detected["appName"], "demo");
    // The pubspec's "1.2.3+4" is split at the plus: the name stays text, the build number becomes
    // the number 4.
    EXPECT_EQ(detected["versionName"], "1.2.3");
    EXPECT_EQ(detected["buildNumber"], 4);
    EXPECT_EQ(detected["flutterVersion"], "3.24.3");
    // Braces around plain strings build a JSON array, here ["web"], not a string.
    EXPECT_EQ(detected["platforms"], (Json{"web"}));
    EXPECT_EQ(detected["entryPoints"], (Json{"lib/main.dart", "lib/main_dev.dart"}));
    EXPECT_EQ(detected["buildScripts"], (Json{"scripts/build.sh"}));
    EXPECT_EQ(detected["looksLikeFlutter"], true);
    std::vector<std::string> ids;
    for (const Json& preset : answer["suggestions"]) ids.push_back(preset["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"web-release", "script-build"}));
  }
}

TEST_F(ToolchainRoutesTest, FolderRoutesAnswerWhatTheFolderHolds) {
  struct Case {
    std::string route;
    std::string path;
    Json expected;
  };
  const std::string missing = (home / "gone").string();
  // A folder without matches and a folder that doesn't exist answer alike: an empty array, or a
  // null version for fvm.
  const std::vector<Case> cases{
      {"/toolchain/entry-points", "~/app", Json{"lib/main.dart", "lib/main_dev.dart"}},
      {"/toolchain/entry-points", app().string(), Json{"lib/main.dart", "lib/main_dev.dart"}},
      {"/toolchain/entry-points", "~/plain", Json::array()},
      {"/toolchain/entry-points", missing, Json::array()},
      {"/toolchain/build-scripts", "~/app", Json{"scripts/build.sh"}},
      {"/toolchain/build-scripts", app().string() + "/", Json{"scripts/build.sh"}},
      {"/toolchain/build-scripts", missing, Json::array()},
      {"/toolchain/fvm-version", "~/app", Json{{"version", "3.24.3"}}},
      {"/toolchain/fvm-version", app().string(), Json{{"version", "3.24.3"}}},
      {"/toolchain/fvm-version", "~/plain", Json{{"version", nullptr}}},
      {"/toolchain/fvm-version", missing, Json{{"version", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.path);
    EXPECT_EQ(post(c.route, Json{{"path", c.path}}), c.expected);
  }
  // The system would cut these short at the NUL byte and read "lib" as the
  // folder of entry points and ".fvmrc" as the fvm file; they are refused.
  for (const auto& [route, path] : std::vector<std::pair<std::string, fs::path>>{
           {"/toolchain/entry-points", app() / "lib"},
           {"/toolchain/fvm-version", app() / ".fvmrc"}}) {
    SCOPED_TRACE(route);
    // The NUL is appended as a counted string. Appending the literal "\0" would add nothing,
    // because it ends at its first character.
    const ClientResponse answer =
        fixture.send("POST", route, Json{{"path", path.string() + std::string(1, '\0')}});
    EXPECT_EQ(answer.status, 400) << answer.text();
    EXPECT_EQ(answer.json()["error"], "Feld „path\" enthält ein NUL-Zeichen.");
  }
}

TEST_F(ToolchainRoutesTest, PathsNameTheApplicationsFilesInTheirOrder) {
  const ClientResponse response = fixture.get("/toolchain/paths");
  ASSERT_EQ(response.status, 200) << response.body;
  const Json paths = response.json();
  const std::string support = fixture.paths.supportDir().string();
  std::vector<std::string> keys;
  for (const auto& [key, value] : paths.items()) keys.push_back(key);
  // The order counts too: "supportDir" comes before "configFile", so the keys are not sorted by
  // name.
  EXPECT_EQ(keys, (std::vector<std::string>{"supportDir", "configFile", "runsFile", "settingsFile",
                                            "uploadsFile", "logsDir", "tmpDir", "home", "shell"}));
  EXPECT_EQ(paths["supportDir"], support);
  EXPECT_EQ(paths["configFile"], support + "/config.json");
  EXPECT_EQ(paths["uploadsFile"], support + "/uploads.json");
  EXPECT_EQ(paths["logsDir"], support + "/logs");
  EXPECT_EQ(paths["home"], home.path().string());
  // The shell depends on the machine running the test, so its value is not fixed here.
  EXPECT_FALSE(paths["shell"].get<std::string>().empty());
}

TEST_F(ToolchainRoutesTest, DetectionOfAMissingFolderIsEmpty) {
  const std::string missing = (home / "gone").string();
  const Json answer = post("/toolchain/detect", Json{{"path", missing}});
  EXPECT_EQ(answer["suggestions"], Json::array());
  const Json& detected = answer["detected"];
  // The path comes back even though nothing is there, so the answer still says which folder was
  // meant.
  EXPECT_EQ(detected["path"], missing);
  EXPECT_EQ(detected["flutterVersion"], nullptr);
  EXPECT_EQ(detected["platforms"], Json::array());
  EXPECT_EQ(detected["entryPoints"], Json::array());
  EXPECT_EQ(detected["buildScripts"], Json::array());
  EXPECT_EQ(detected["hasPubspec"], false);
}

TEST_F(ToolchainRoutesTest, PathRoutesRefuseAMissingOrMistypedPath) {
  const Json refusal = {{"error", "Feld „path\" fehlt oder hat den falschen Typ."},
                        {"code", "bad_request"}};
  // An empty body, a missing field, null and three wrong types all get the same refusal, so an
  // empty body is not reported as a JSON error.
  const std::vector<std::string> bodies = {"",
                                           "{}",
                                           R"({"path": null})",
                                           R"({"path": 5})",
                                           R"({"path": ["~/app"]})",
                                           R"({"path": {"folder": "~/app"}})",
                                           R"({"folder": "~/app"})"};
  for (const std::string& route : kPathRoutes) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(route + " " + body);
      ClientResponse response = fixture.send("POST", route, body);
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.json(), refusal);
    }
  }
}

TEST_F(ToolchainRoutesTest, UsesFvmTellsWhetherTheProjectRunsThroughFvm) {
  home.write("legacy/.fvm/fvm_config.json", R"({"flutterSdkVersion": "3.19.0"})");
  // An empty file is enough: the entry's presence marks the project as using fvm, and it doesn't
  // have to lead to an SDK.
  home.write("linked/.fvm/flutter_sdk", "");
  struct Case {
    std::string body;
    bool expected;
  };
  // A version in the project itself also counts: "plain" has no fvm files and answers false, but
  // true once "flutterVersion" is given.
  const std::vector<Case> cases{
      {R"({"project": {"path": "~/app"}})", true},
      {R"({"project": {"path": ")" + app().string() + R"("}})", true},
      {R"({"project": {"path": "~/legacy"}})", true},
      {R"({"project": {"path": "~/linked"}})", true},
      {R"({"project": {"path": "~/plain"}})", false},
      {R"({"project": {"path": "~/plain", "flutterVersion": "3.22.0"}})", true},
      {R"({"project": {"path": "~/gone"}})", false},
      // Anything but an object reads as an empty project.
      {R"({"project": "~/app"})", false},
      {R"({"project": ["~/app"]})", false},
      {R"({"project": null})", false},
      {"{}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ClientResponse response = fixture.send("POST", "/toolchain/uses-fvm", c.body);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), (Json{{"usesFvm", c.expected}}));
  }
}

}  // namespace
}  // namespace anvilo::test
