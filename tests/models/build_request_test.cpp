/*
 * Checks how a BuildRequest is put together from a project, a preset and app settings, and how it
 * survives JSON. A shared fixture supplies a project and a preset with overlapping maps; the merge
 * functions are tested alone first, then forPreset() is compared against them. The remaining tests
 * start from default requests to fix the written keys, the fallback values and the meaning of
 * equality.
 */
#include "models/build_request.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

// Project and preset share one key in each map, LOG and A, and the preset lists its new key first,
// so a merge has to show both overriding and placement.
struct RequestFixture : testing::Test {
  Project project;
  BuildPreset preset;

  RequestFixture() {
    project.id = "kunde-a";
    project.defaultDartDefines = {{"API", "prod"}, {"LOG", "off"}, {"X", "1"}};
    project.defaultEnv = {{"A", "1"}};
    preset.id = "android";
    preset.dartDefines = {{"Z", "z"}, {"LOG", "on"}};
    preset.env = {{"B", "2"}, {"A", "9"}};
    preset.preSteps = {PreStep::podInstall, PreStep::clean};
    preset.extraArgs = {"--obfuscate"};
  }
};

TEST_F(RequestFixture, MergedMapsKeepTheProjectOrderAndThePresetWins) {
  // LOG takes the preset's "on" but stays in the project's second place; Z is new and goes to the
  // end, although the preset lists it before LOG.
  EXPECT_EQ(BuildRequest::mergeDartDefines(project, preset),
            (StringMap{{"API", "prod"}, {"LOG", "on"}, {"X", "1"}, {"Z", "z"}}));
  EXPECT_EQ(BuildRequest::mergePresetEnv(project, preset), (StringMap{{"A", "9"}, {"B", "2"}}));
}

TEST_F(RequestFixture, ForPresetTakesThePresetsListsAsListed) {
  AppSettings settings;
  settings.maxParallelBuilds = 3;
  BuildRequest request = BuildRequest::forPreset({.runId = "r1",
                                                  .project = project,
                                                  .preset = preset,
                                                  .settings = settings,
                                                  .buildName = "1.4.0",
                                                  .buildNumber = 17,
                                                  .artifactRoot = "/builds"});
  EXPECT_EQ(request.runId, "r1");
  // podInstall stays ahead of clean: steps are taken in the preset's order, not rearranged.
  EXPECT_EQ(request.preSteps, preset.preSteps);
  EXPECT_EQ(request.extraArgs, preset.extraArgs);
  EXPECT_FALSE(request.writeBackToPubspec);
  EXPECT_EQ(request.buildNumber, 17);
  EXPECT_EQ(request.settings.maxParallelBuilds, 3);
  EXPECT_EQ(request.env, BuildRequest::mergePresetEnv(project, preset));
  // Equality leaves out the settings, so this round trip says nothing about them;
  // maxParallelBuilds needs its own check above.
  EXPECT_EQ(BuildRequest::fromJson(Json::parse(request.toJson().dump())), request);
}

TEST_F(RequestFixture, WritesAllTwelveKeysInOrderWithoutPruning) {
  BuildRequest request;
  Json json = request.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "project", "preset", "settings", "dartDefines",
                                            "env", "preSteps", "buildName", "buildNumber",
                                            "extraArgs", "writeBackToPubspec", "artifactRoot"}));
  // Unlike Artifact, a request keeps its empty values: an empty map is written as {}, an unset
  // buildName as null and false as false.
  EXPECT_EQ(json["dartDefines"], Json::object());
  EXPECT_EQ(json["buildName"], Json());
  EXPECT_EQ(json["writeBackToPubspec"], Json(false));
}

TEST_F(RequestFixture, ReadsMissingPartsAsTheirDefaults) {
  BuildRequest request =
      BuildRequest::fromJson(Json::parse(R"({"project":3,"preSteps":["x","clean"]})"));
  EXPECT_EQ(request.artifactRoot, "~/Builds/qv-anvilo");
  EXPECT_EQ(request.project.id, "");
  EXPECT_EQ(request.project.name, "Projekt");
  EXPECT_EQ(request.preset.name, "Preset");
  EXPECT_EQ(request.settings, AppSettings{});
  EXPECT_EQ(request.preSteps, std::vector<PreStep>{PreStep::clean});
}

TEST_F(RequestFixture, EqualityIgnoresTheSettings) {
  BuildRequest a;
  a.runId = "r";
  BuildRequest b = a;
  b.settings.maxParallelBuilds = 8;
  EXPECT_EQ(a, b);
  // Changing one compared field shows that the earlier match came from skipping the settings
  // alone.
  b.buildNumber = 2;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace anvilo
