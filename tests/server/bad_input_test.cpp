// Input the routes must refuse plainly: paths with a NUL byte, project folders
// that are no absolute path.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "models/project.h"
#include "server/core_routes_fixture.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

class BadInputTest : public CoreRoutesTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(BadInputTest, PathsWithANulByteAreRefused) {
  Project project = addProject("demo");
  fixture.home.write("projects/demo/pubspec.yaml", "name: demo\nversion: 1.0.0+1\n");
  fixture.home.write("projects/demo/anvilo.json", "{}");
  // Cut at the NUL, each of these would name a file or folder that exists.
  const std::string cut = project.path + std::string(1, '\0') + "/anderswo";
  struct Case {
    std::string route;
    Json body;
    std::string field = "path";
  };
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
    EXPECT_EQ(errorOf(send("POST", c.route, c.body)),
              "400 bad_request Feld „" + c.field + "\" enthält ein NUL-Zeichen.");
  }
  EXPECT_EQ(errorOf(send("PUT", "/config/projects/demo", nulProject.toJson())),
            "400 bad_request Feld „path\" enthält ein NUL-Zeichen.");
  EXPECT_FALSE(fs::exists(fs::path(project.path) / "android")) << "no templates written";

  // Without the NUL the same paths are served.
  EXPECT_EQ(send("POST", "/fs/pubspec-version", Json{{"path", project.path}}).json()["name"],
            "1.0.0");
  EXPECT_EQ(send("POST", "/fs/exists", Json{{"path", project.path}}).json(),
            (Json{{"file", false}, {"directory", true}}));
  EXPECT_EQ(send("POST", "/project-settings/info", Json{{"path", project.path}}).json()["exists"],
            true);
}

TEST_F(BadInputTest, TemplatesNeedAnAbsoluteProjectFolder) {
  Project project = addProject("demo");
  const fs::path folder = project.path;
  for (const std::string& path : {std::string(), std::string("kunde"), std::string("~/kunde")}) {
    SCOPED_TRACE(path);
    project.path = path;
    EXPECT_EQ(errorOf(send("POST", "/fastlane/templates",
                           Json{{"project", project.toJson()}, {"android", true}})),
              "400 bad_request Das Projekt hat keinen absoluten Ordnerpfad.");
  }
  EXPECT_FALSE(fs::exists("android")) << "nothing in the working folder";
  EXPECT_FALSE(fs::exists("kunde"));

  project.path = folder.string();
  const ClientResponse written =
      send("POST", "/fastlane/templates", Json{{"project", project.toJson()}, {"android", true}});
  ASSERT_EQ(written.status, 200) << written.text();
  EXPECT_EQ(written.json()["written"].size(), 2u);
}

}  // namespace
}  // namespace anvilo::test
