// Input the routes must refuse plainly: paths with a NUL byte, project files
// too large to be one, project folders that are no absolute path.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "models/build_preset.h"
#include "models/project.h"
#include "server/core_routes_fixture.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// A file of the size that takes no room on the disk.
void makeSparse(const fs::path& file, off_t size) {
  // open with O_CREAT makes the file but no folder above it, so the parents have to exist first.
  fs::create_directories(file.parent_path());
  // O_TRUNC drops whatever stood at that path, so the length set next starts from an empty file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The ASSERT macros leave the current function with a plain return, which is why this helper is
  // void. A failure here ends the helper, not the test that called it.
  ASSERT_GE(fd, 0);
  // Lengthening an empty file this way leaves a hole that reads as zeros, so the large size is
  // reported without that much data being written.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Runs each test against a backend started with default options. A test that must set options
// before the start does not fit here, because SetUp has already called start().
class BadInputTest : public CoreRoutesTest {
 protected:
  void SetUp() override { start(); }

  // A project whose web preset the editor rules accept.
  Project projectWithPreset() {
    // The preset goes into the local copy only, so storeProject has to follow before a route can
    // find "web" in "demo".
    Project project = addProject("demo");
    BuildPreset preset;
    preset.id = "web";
    preset.name = "Web";
    preset.platform = BuildPlatform::web;
    preset.outputType = OutputType::web;
    project.presets = {preset};
    storeProject(project);
    return project;
  }
};

// Sends one path with a NUL in its middle through each route that takes a path, then sends the
// plain path to show that the refusal comes from the NUL and not from the folder.
TEST_F(BadInputTest, PathsWithANulByteAreRefused) {
  Project project = addProject("demo");
  fixture.home.write("projects/demo/pubspec.yaml", "name: demo\nversion: 1.0.0+1\n");
  fixture.home.write("projects/demo/anvilo.json", "{}");
  // Cut at the NUL, each of these would name a file or folder that exists.
  const std::string cut = project.path + std::string(1, '\0') + "/anderswo";
  // One request and the field its error must name. Rows that send the path under another key, or
  // inside a project, give that name as the third value.
  struct Case {
    std::string route;
    Json body;
    std::string field = "path";
  };
  // Only the copy gets the cut path; project keeps the real one for the checks after the loop.
  Project nulProject = project;
  nulProject.path = cut;
  const std::vector<Case> cases{
      {"/fs/pubspec-version", {{"path", cut}}},
      {"/fs/exists", {{"path", cut}}},
      {"/fs/list", {{"path", cut}}},
      {"/project-settings/read", {{"path", cut}}},
      {"/project-settings/info", {{"path", cut}}},
      {"/project-settings/write", {{"project", nulProject.toJson()}}, "project.path"},
      {"/toolchain/detect", {{"path", cut}}},
      {"/toolchain/entry-points", {{"path", cut}}},
      {"/toolchain/fvm-version", {{"path", cut}}},
      {"/git/read", {{"path", cut}}},
      {"/mac/reveal", {{"path", cut}}},
      {"/fastlane/templates",
       {{"project", nulProject.toJson()}, {"android", true}},
       "project.path"},
      {"/uploads/key-file-exists", {{"path", cut}}},
      {"/macos/has-sparkle", {{"projectPath", cut}}, "projectPath"},
      {"/commands", {{"command", "true"}, {"workingDirectory", cut}}, "workingDirectory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The field is the only part that differs: for /macos/has-sparkle the text is "400 bad_request
    // Feld „projectPath" enthält ein NUL-Zeichen."
    EXPECT_EQ(errorOf(send("POST", c.route, c.body)),
              "400 bad_request Feld „" + c.field + "\" enthält ein NUL-Zeichen.");
  }
  // Stands outside the list because the loop sends only POST. The body here is the project itself,
  // so the field is "path" and not "project.path".
  EXPECT_EQ(errorOf(send("PUT", "/config/projects/demo", nulProject.toJson())),
            "400 bad_request Feld „path\" enthält ein NUL-Zeichen.");
  // The templates request above had android switched on, so a route that used the path up to the
  // NUL would have left this folder in the real project.
  EXPECT_FALSE(fs::exists(fs::path(project.path) / "android")) << "no templates written";

  // Without the NUL the same paths are served.
  EXPECT_EQ(send("POST", "/fs/pubspec-version", Json{{"path", project.path}}).json()["name"],
            "1.0.0");
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(send("POST", "/fs/exists", Json{{"path", project.path}}).json(),
            (Json{{"file", false}, {"directory", true}}));
  EXPECT_EQ(send("POST", "/project-settings/info", Json{{"path", project.path}}).json()["exists"],
            true);
}

// Makes the three project files too large, checks which one each route names, then replaces them
// with small ones to show that no refusal is remembered.
TEST_F(BadInputTest, ProjectFilesAboveTheLimitAreRefusedUnread) {
  const Project project = projectWithPreset();
  const fs::path folder = project.path;
  // 512 MiB each, none of it on the disk.
  makeSparse(folder / "pubspec.yaml", off_t{512} << 20);
  // 512 shifted left by 20 is 536,870,912 bytes, 512 times the 1 MiB named in the error.
  makeSparse(folder / ".fvmrc", off_t{512} << 20);
  makeSparse(folder / "anvilo.json", off_t{512} << 20);
  const std::string pubspec =
      "422 too_large „pubspec.yaml\" ist größer als 1 MiB und wird nicht gelesen.";
  const std::string fvmrc = "422 too_large „.fvmrc\" ist größer als 1 MiB und wird nicht gelesen.";
  struct Case {
    std::string route;
    Json body;
    std::string error;
  };
  // All three files are too large at once, so each row also fixes which file its route names:
  // detection and a build start must name pubspec.yaml, both fvm routes .fvmrc.
  const std::vector<Case> cases{
      {"/fs/pubspec-version", {{"path", project.path}}, pubspec},
      {"/builds/preset", {{"projectId", "demo"}, {"presetId", "web"}}, pubspec},
      {"/toolchain/detect", {{"path", project.path}}, pubspec},
      {"/toolchain/fvm-version", {{"path", project.path}}, fvmrc},
      {"/toolchain/uses-fvm", {{"project", project.toJson()}}, fvmrc},
      {"/project-settings/read",
       {{"path", project.path}},
       "422 too_large „anvilo.json\" ist größer als 1 MiB und wird nicht gelesen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(errorOf(send("POST", c.route, c.body)), c.error);
  }
  EXPECT_EQ(get("/queue").json(), Json::array()) << "the refused start queued nothing";

  // Files of a normal size are read again.
  fixture.home.write("projects/demo/pubspec.yaml", "name: demo\nversion: 2.1.0+7\n");
  fixture.home.write("projects/demo/.fvmrc", R"({"flutter": "3.24.3"})");
  // Small enough to be read but not JSON, so the 422 expected below comes from parsing and no
  // longer from the size.
  fixture.home.write("projects/demo/anvilo.json", "{ kaputt");
  // "2.1.0+7" is split at the plus sign: the name is "2.1.0" and the build number 7, a JSON number
  // and not a string.
  const Json version = send("POST", "/fs/pubspec-version", Json{{"path", project.path}}).json();
  EXPECT_EQ(version["name"], "2.1.0");
  EXPECT_EQ(version["buildNumber"], 7);
  EXPECT_EQ(send("POST", "/toolchain/fvm-version", Json{{"path", project.path}}).json(),
            (Json{{"version", "3.24.3"}}));
  const Json detected =
      send("POST", "/toolchain/detect", Json{{"path", project.path}}).json()["detected"];
  EXPECT_EQ(detected["versionName"], "2.1.0") << detected.dump();
  EXPECT_EQ(send("POST", "/project-settings/read", Json{{"path", project.path}}).status, 422)
      << "a broken file is still a format error";
  // No buildName is sent, so the run's version has to come from the rewritten pubspec.yaml.
  const ClientResponse started =
      send("POST", "/builds/preset", Json{{"projectId", "demo"}, {"presetId", "web"}});
  ASSERT_EQ(started.status, 200) << started.text();
  EXPECT_EQ(started.json()["run"]["versionName"], "2.1.0");
  // The accepted build may still be waiting or running. It is cancelled and the queue polled until
  // empty, so that no job works in the demo folder while the fixture goes away.
  send("POST", "/queue/cancel-all");
  EXPECT_TRUE(eventually([&] { return get("/queue").json().empty(); }));
}

// Sends well-formed JSON of the wrong shape and checks the whole answer, including that the home
// folder does not show up in it.
TEST_F(BadInputTest, MalformedBodiesAreTheClientsFaultAndNameNoFolderOfTheServer) {
  addProject("demo");
  // The body is kept as text so that each row shows exactly what goes over the wire; it is passed
  // to fixture.send unchanged.
  struct Case {
    std::string method;
    std::string route;
    std::string body;
    std::string error;
  };
  const std::string missingPath = "Feld „path\" fehlt oder hat den falschen Typ.";
  // A body that is no object counts as one without the field, so "[]" and a bare string get the
  // same error as a path of 5. No run r1 was added, yet its row expects 400: the body is judged
  // before the run is looked up.
  const std::vector<Case> cases{
      {"POST", "/fs/pubspec-version", "[]", missingPath},
      {"POST", "/fs/pubspec-version", R"("~/projects/demo")", missingPath},
      {"POST", "/fs/exists", R"({"path": 5})", missingPath},
      {"POST", "/config/projects/reorder", R"({"oldIndex": "1", "newIndex": 0})",
       "Feld „oldIndex\" fehlt oder hat den falschen Typ."},
      {"PUT", "/runs/r1/notes", R"({"notes": 5})",
       "Feld „notes\" fehlt oder hat den falschen Typ."},
      {"POST", "/builds/preset", R"({"projectId": {"id": "demo"}, "presetId": "web"})",
       "Feld „projectId\" fehlt oder hat den falschen Typ."},
      {"POST", "/builds/clean", R"({"projectId": "demo", "targetKeys": "alle"})",
       "Feld „targetKeys\" muss eine Liste sein."},
      {"POST", "/fastlane/templates", R"({"project": [{"path": 5}], "android": true})",
       "Feld „project\" fehlt oder hat den falschen Typ."},
      {"POST", "/project-settings/write", R"({"project": "demo"})",
       "Feld „project\" fehlt oder hat den falschen Typ."},
      {"POST", "/projects/demo/store-secrets/test", R"({"secret": ["play-service-account"]})",
       "Feld „secret\" fehlt oder hat den falschen Typ."},
  };
  const std::string home = fixture.home.path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.route + " " + c.body);
    const ClientResponse answer = fixture.send(c.method, c.route, c.body);
    EXPECT_EQ(answer.status, 400) << answer.text();
    // Compares the complete object, so an additional key in the error answer would fail as well.
    EXPECT_EQ(answer.json(), (Json{{"error", c.error}, {"code", "bad_request"}}));
    EXPECT_EQ(answer.text().find(home), std::string::npos) << answer.text();
  }
}

// Tries an empty, a relative and a tilde path, then the real folder with the same project as a
// counter-check.
TEST_F(BadInputTest, TemplatesNeedAnAbsoluteProjectFolder) {
  Project project = addProject("demo");
  const fs::path folder = project.path;
  // The tilde is not expanded: "~/kunde" counts as not absolute, just like "kunde".
  for (const std::string& path : {std::string(), std::string("kunde"), std::string("~/kunde")}) {
    SCOPED_TRACE(path);
    project.path = path;
    EXPECT_EQ(errorOf(send("POST", "/fastlane/templates",
                           Json{{"project", project.toJson()}, {"android", true}})),
              "400 bad_request Das Projekt hat keinen absoluten Ordnerpfad.");
  }
  // Relative paths resolve against the working folder of the process, so an empty project path
  // would have put "android" here and the second one "kunde".
  EXPECT_FALSE(fs::exists("android")) << "nothing in the working folder";
  EXPECT_FALSE(fs::exists("kunde"));

  // The loop overwrote the path, so the folder saved before it is put back.
  project.path = folder.string();
  const ClientResponse written =
      send("POST", "/fastlane/templates", Json{{"project", project.toJson()}, {"android", true}});
  ASSERT_EQ(written.status, 200) << written.text();
  EXPECT_EQ(written.json()["written"].size(), 2u);
}

}  // namespace
}  // namespace anvilo::test
