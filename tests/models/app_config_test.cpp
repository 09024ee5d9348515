/*
 * Checks the app's configuration with its projects, the issues found in it and the state that
 * carries both to a client. Configurations behave as values: changing one returns a new one and
 * leaves the old as it was, so callers have to keep the result. The JSON tests cover the full
 * written form and a reader that replaces bad fields with defaults.
 */
#include "models/app_config.h"

#include <gtest/gtest.h>

#include "models/config_state.h"

namespace anvilo {
namespace {

Project project(const char* id, const char* name) {
  Project p;
  p.id = id;
  p.name = name;
  return p;
}

TEST(AppConfig, DefaultIsReadFromAnEmptyObjectAndWrittenInFull) {
  // An empty object and a default-built config must be equal, so the defaults of the reader and of
  // the type can't drift apart.
  AppConfig config = AppConfig::fromJson(Json::object());
  EXPECT_EQ(config, AppConfig{});
  EXPECT_EQ(config.toJson().dump(),
            R"({"schemaVersion":1,"artifactRoot":"~/Builds/qv-anvilo","projects":[]})");
}

TEST(AppConfig, SchemaVersionIsKeptAsRead) {
  // The version isn't raised to the current one: the text "2" is read as 2 and written back as a
  // number. Text that is no number falls back to 1.
  EXPECT_EQ(AppConfig::fromJson(Json::parse(R"({"schemaVersion":"2"})")).toJson()["schemaVersion"],
            Json(2));
  EXPECT_EQ(AppConfig::fromJson(Json::parse(R"({"schemaVersion":"x"})")).schemaVersion, 1);
}

TEST(AppConfig, ReadsProjectObjectsOnlyAndRoundTrips) {
  // The 7 between the two projects is dropped, so "b" moves up to index 1.
  AppConfig config = AppConfig::fromJson(Json::parse(
      R"({"artifactRoot":"/Volumes/Builds","projects":[{"id":"a","path":"/p/a"},7,{"id":"b"}]})"));
  ASSERT_EQ(config.projects.size(), 2u);
  EXPECT_EQ(config.projects[1].id, "b");
  EXPECT_EQ(config.artifactRoot, "/Volumes/Builds");
  EXPECT_EQ(AppConfig::fromJson(config.toJson()), config);
  // The lookup returns a pointer into the projects list of the config itself, so it holds only as
  // long as that list isn't changed or destroyed. An unknown id gives nullptr.
  EXPECT_EQ(config.projectById("b"), &config.projects[1]);
  EXPECT_EQ(config.projectById("c"), nullptr);
}

TEST(AppConfig, UpsertReplacesInPlaceOrAppends) {
  AppConfig config;
  config.projects = {project("a", "A"), project("b", "B"), project("c", "C")};

  // A known id keeps its place in the list, so "b" stays between "a" and "c". Only a new id goes
  // to the end.
  AppConfig replaced = config.upsertProject(project("b", "B2"));
  ASSERT_EQ(replaced.projects.size(), 3u);
  EXPECT_EQ(replaced.projects[1].name, "B2");
  EXPECT_EQ(replaced.projects[2].id, "c");
  EXPECT_EQ(config.projects[1].name, "B") << "the original stays unchanged";

  AppConfig appended = config.upsertProject(project("d", "D"));
  ASSERT_EQ(appended.projects.size(), 4u);
  EXPECT_EQ(appended.projects[3].id, "d");
}

TEST(AppConfig, RemoveDropsEveryProjectOfTheId) {
  AppConfig config;
  // The id "a" stands twice on purpose: removing only the first match would leave "A2" behind.
  config.projects = {project("a", "A"), project("b", "B"), project("a", "A2"), project("c", "C")};
  AppConfig removed = config.removeProject("a");
  ASSERT_EQ(removed.projects.size(), 2u);
  EXPECT_EQ(removed.projects[0].id, "b");
  EXPECT_EQ(removed.projects[1].id, "c");
}

TEST(ConfigIssue, SeverityIsErrorUnlessExactlyWarning) {
  struct Case {
    const char* json;
    IssueSeverity severity;
  };
  // Anything but the exact text "warning" reads as an error, even a missing key, so an unclear
  // issue is shown as the graver kind.
  const Case cases[] = {{R"({"severity":"warning"})", IssueSeverity::warning},
                        {R"({"severity":"Warning"})", IssueSeverity::error},
                        {R"({"severity":"error"})", IssueSeverity::error},
                        {R"({})", IssueSeverity::error}};
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigIssue::fromJson(Json::parse(c.json)).severity, c.severity) << c.json;
  }
  ConfigIssue issue = ConfigIssue::fromJson(Json::parse(R"({"path":3,"message":"  "})"));
  // A path of the wrong type becomes empty, while a blank message is kept as it is and not
  // trimmed.
  EXPECT_EQ(issue.path, "");
  EXPECT_EQ(issue.message, "  ");
  ConfigIssue full{IssueSeverity::warning, "projects[0].id", "ist doppelt vergeben: \"a\""};
  EXPECT_EQ(
      full.toJson().dump(),
      R"({"severity":"warning","path":"projects[0].id","message":"ist doppelt vergeben: \"a\""})");
  EXPECT_EQ(ConfigIssue::fromJson(full.toJson()), full);
}

TEST(ConfigState, WritesAllFiveKeysAndRoundTrips) {
  ConfigState state;
  // Unset messages are written as null, so a client finds all five keys even in the default state.
  EXPECT_EQ(state.toJson().dump(),
            R"({"config":{"schemaVersion":1,"artifactRoot":"~/Builds/qv-anvilo","projects":[]},)"
            R"("issues":[],"loadErrorMessage":null,"saveErrorMessage":null,"isLoading":false})");

  state.config.projects = {project("a", "A")};
  state.issues = {
      {IssueSeverity::error, "projects[0].path", "ist Pflicht (Pfad zum Projektordner)"}};
  state.loadErrorMessage = "config.json ist ungültig";
  state.saveErrorMessage = "Speichern abgelehnt";
  state.isLoading = true;
  EXPECT_EQ(ConfigState::fromJson(state.toJson()), state);
}

TEST(ConfigState, ReadsLeniently) {
  // A config that is no object gives the default config, and the missing keys beside it take their
  // defaults too.
  ConfigState state = ConfigState::fromJson(Json::parse(R"({"config":5})"));
  EXPECT_EQ(state.config, AppConfig{});
  EXPECT_TRUE(state.issues.empty());
  EXPECT_FALSE(state.isLoading);

  state = ConfigState::fromJson(
      Json::parse(R"({"issues":[1,{"severity":"warning"}],"isLoading":"true"})"));
  ASSERT_EQ(state.issues.size(), 2u);  // a non-object issue reads as an empty one
  EXPECT_EQ(state.issues[0].severity, IssueSeverity::error);
  EXPECT_EQ(state.issues[1].severity, IssueSeverity::warning);
  EXPECT_FALSE(state.isLoading) << "only the truth value true counts";
}

}  // namespace
}  // namespace anvilo
