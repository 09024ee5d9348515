/*
 * Fixes the JSON contract of projects and their build presets: which keys are written, in what
 * order, and what odd input turns into. Full records are parsed, written and compared as text,
 * since comparing parsed values could hide a change of key order. The lenient tests feed wrong
 * types and expect a conversion, a default or a dropped entry instead of an error.
 */
#include "models/project.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Serves as input and as expected output, so its keys must stand in the order toJson() writes
// them, without blanks between them. A new preset field belongs here too, at the place where it is
// written.
constexpr const char* kFullPreset =
    R"({"id":"android-prod","name":"Android Prod","platform":"android","commandMode":"flutter",)"
    R"("outputType":"appbundle","buildMode":"release","flavor":"prod","target":"lib/main_prod.dart",)"
    R"("dartDefines":{"API":"https://api.example.com","B":"2"},"dartDefineFromFile":"env/prod.json",)"
    R"("env":{"JAVA_HOME":"/opt/jdk"},"extraArgs":["--obfuscate","--split-debug-info=build/symbols"],)"
    R"("exportOptionsPlist":"ios/ExportOptions.plist","preSteps":["podInstall","clean"],)"
    R"("autoIncrementBuildNumber":true,"customCommand":"make build","customScriptPath":"tools/build.sh",)"
    R"("artifactGlobs":["build/**/*.aab"],"timeoutMinutes":45})";

TEST(BuildPreset, FullRecordWritesEveryKeyInOrderAndRoundTrips) {
  BuildPreset preset = BuildPreset::fromJson(parse(kFullPreset));
  EXPECT_EQ(preset.toJson().dump(), kFullPreset);
  EXPECT_EQ(BuildPreset::fromJson(preset.toJson()), preset);
  EXPECT_EQ(preset.preSteps, (std::vector<PreStep>{PreStep::podInstall, PreStep::clean}));
  EXPECT_EQ(preset.dartDefines.valueOr("API", ""), "https://api.example.com");
}

TEST(BuildPreset, EmptyRecordWritesOnlyTheAlwaysKeys) {
  BuildPreset preset = BuildPreset::fromJson(Json::object());
  EXPECT_EQ(preset.toJson().dump(),
            R"({"id":"","name":"Preset","platform":"other","commandMode":"flutter",)"
            R"("outputType":"custom","buildMode":"release"})");
  EXPECT_EQ(preset, BuildPreset{});
}

TEST(BuildPreset, ReadsLeniently) {
  BuildPreset preset = BuildPreset::fromJson(parse(
      R"({"id":"w","name":"  ","platform":"windows","commandMode":"Custom","outputType":3,
          "buildMode":null,"flavor":"  ","target":5,"dartDefines":[1],"env":{"A":1,"B":null},
          "extraArgs":["--x",2],"preSteps":[3,"pubget","buildRunner","clean"],
          "autoIncrementBuildNumber":"TRUE","timeoutMinutes":"15","artifactGlobs":"x"})"));
  // A name of blanks counts as missing and falls back to the id.
  EXPECT_EQ(preset.name, "w");
  // Unknown or wrongly typed choices take the default: "windows" is no platform here, "Custom" is
  // not matched, and 3 and null are no texts.
  EXPECT_EQ(preset.platform, BuildPlatform::other);
  EXPECT_EQ(preset.commandMode, CommandMode::flutter);
  EXPECT_EQ(preset.outputType, OutputType::custom);
  EXPECT_EQ(preset.buildMode, BuildModeOption::release);
  EXPECT_FALSE(preset.flavor);
  EXPECT_FALSE(preset.target);
  EXPECT_TRUE(preset.dartDefines.empty());
  // Maps turn a number into text and drop null, whereas the text list below drops the number 2
  // instead of converting it.
  EXPECT_EQ(preset.env, (StringMap{{"A", "1"}}));
  EXPECT_EQ(preset.extraArgs, (std::vector<std::string>{"--x"}));
  // 3 and "pubget" match no step and vanish; the rest keep their order.
  EXPECT_EQ(preset.preSteps, (std::vector<PreStep>{PreStep::buildRunner, PreStep::clean}));
  EXPECT_TRUE(preset.autoIncrementBuildNumber);
  EXPECT_EQ(preset.timeoutMinutes, 15);
  EXPECT_TRUE(preset.artifactGlobs.empty());

  Json written = preset.toJson();
  // Writing settles the types: "15" and "TRUE" were read as texts and leave as a number and a
  // boolean.
  EXPECT_EQ(written["platform"], "other");
  EXPECT_EQ(written["timeoutMinutes"], Json(15));
  EXPECT_EQ(written["autoIncrementBuildNumber"], Json(true));
}

TEST(Project, NameFallsBackToIdThenToProjekt) {
  struct Case {
    const char* json;
    const char* id;
    const char* name;
  };
  // A name counts only if it is a text with more than blanks, and the id stands in for it before
  // the fixed "Projekt". A blank id becomes empty and so falls through as well. An accepted name
  // is not trimmed: " Kunde A " keeps its blanks.
  const Case cases[] = {
      {R"({"id":"abc"})", "abc", "abc"},
      {R"({})", "", "Projekt"},
      {R"({"id":"abc","name":"   "})", "abc", "abc"},
      {R"({"id":"abc","name":7})", "abc", "abc"},
      {R"({"id":"  ","name":null})", "", "Projekt"},
      {R"({"id":"abc","name":" Kunde A "})", "abc", " Kunde A "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Project p = Project::fromJson(parse(c.json));
    EXPECT_EQ(p.id, c.id);
    EXPECT_EQ(p.name, c.name);
  }
}

TEST(Project, DefaultProjectWritesIdNameAndPathOnly) {
  EXPECT_EQ(Project::fromJson(Json::object()).toJson().dump(),
            R"({"id":"","name":"Projekt","path":""})");
  EXPECT_EQ(Project::fromJson(Json::object()), Project{});
}

TEST(Project, FullRecordWritesEveryKeyInOrderAndRoundTrips) {
  std::string full =
      R"({"id":"kunde-a","name":"Kunde A","path":"~/dev/kunde_a","flutterVersion":"3.22.1",)"
      R"("autoFlutterHotfix":true,"gitBranch":"release","commitWebBuild":true,)"
      R"("packageName":"com.kunde.a","bundleId":"com.kunde.a.ios",)"
      R"("playConsoleUrl":"https://play.google.com/console/x","appStoreConnectUrl":"https://appstoreconnect.apple.com/y",)"
      R"("defaultEnv":{"Z":"1","A":"2"},"defaultDartDefines":{"FLAVOR":"prod"},)"
      R"("checklistTemplate":["Build ok","Kunde informiert"],)"
      R"("upload":{"androidMode":"api","playTrack":"beta"},)"
      R"("codemagic":{"appId":"cm1","appName":"Kunde A"},)"
      R"("presets":[{"id":"p1","name":"P1","platform":"android","commandMode":"flutter",)"
      R"("outputType":"appbundle","buildMode":"release"}]})";
  Project project = Project::fromJson(Json::parse(full));
  EXPECT_EQ(project.toJson().dump(), full);
  EXPECT_EQ(Project::fromJson(project.toJson()), project);
  EXPECT_EQ(project.uploadConfig.androidMode, AndroidUploadMode::api);
  ASSERT_TRUE(project.codemagic);
  EXPECT_EQ(project.codemagic->appId, "cm1");
  ASSERT_NE(project.presetById("p1"), nullptr);
  EXPECT_EQ(project.presetById("p1")->name, "P1");
  EXPECT_EQ(project.presetById("p2"), nullptr);
}

TEST(Project, ReadsLeniently) {
  Project p = Project::fromJson(parse(
      R"({"id":"x","autoFlutterHotfix":"TRUE","commitWebBuild":1,"checklistTemplate":{"a":1},
          "presets":[1,{"id":"p"},"x"],"upload":"none","codemagic":{"appId":"   "},
          "defaultEnv":{"K":2.5,"L":true,"M":[]}})"));
  // The text "TRUE" counts as a flag, the number 1 does not.
  EXPECT_TRUE(p.autoFlutterHotfix);
  EXPECT_FALSE(p.commitWebBuild);
  EXPECT_FALSE(p.checklistTemplate);
  // Entries that are no objects are skipped, so [1, {"id":"p"}, "x"] leaves one preset.
  ASSERT_EQ(p.presets.size(), 1u);
  EXPECT_EQ(p.presets[0].id, "p");
  EXPECT_EQ(p.uploadConfig, UploadConfig{});
  // A blank appId makes the whole codemagic part absent, not one with an empty id.
  EXPECT_FALSE(p.codemagic);
  EXPECT_EQ(p.defaultEnv, (StringMap{{"K", "2.5"}, {"L", "true"}}));

  Json written = p.toJson();
  EXPECT_EQ(written["autoFlutterHotfix"], Json(true));
  EXPECT_FALSE(written.contains("commitWebBuild"));
  EXPECT_FALSE(written.contains("upload"));
  EXPECT_FALSE(written.contains("codemagic"));
}

TEST(Project, EmptyChecklistTemplateIsNotWrittenAndReadsBackAsNone) {
  Project p = Project::fromJson(parse(R"({"id":"x","checklistTemplate":[]})"));
  // An empty template and no template differ in memory, but the written form cannot tell them
  // apart, so one save and load turns the first into the second.
  ASSERT_TRUE(p.checklistTemplate);
  EXPECT_TRUE(p.checklistTemplate->empty());
  Json written = p.toJson();
  EXPECT_FALSE(written.contains("checklistTemplate"));
  EXPECT_FALSE(Project::fromJson(written).checklistTemplate);

  // A list of non-texts is still a template, only an empty one.
  EXPECT_TRUE(Project::fromJson(parse(R"({"checklistTemplate":[1]})")).checklistTemplate);
}

TEST(Project, MapsKeepTheirOrder) {
  Project p = Project::fromJson(parse(R"({"defaultEnv":{"Z":"1","A":"2","M":"3"}})"));
  // Compared as text because the order is the point: Z, A, M is neither sorted nor reversed.
  EXPECT_EQ(p.toJson()["defaultEnv"].dump(), R"({"Z":"1","A":"2","M":"3"})");
}

}  // namespace
}  // namespace anvilo
