/*
 * Pins the table of folders that can be cleaned and the record holding their sizes, from lookup by
 * key through the JSON form to the sums. sample() builds its record from the table itself, so the
 * tests that write and sum rest on the table's order: index 0 is build, 1 is dart_tool, 3 is
 * android_build. The lenient reading test starts from raw JSON and compares with default values
 * instead.
 */
#include "models/project_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo {
namespace {

ProjectSpace sample() {
  ProjectSpace space;
  for (const CleanTargetInfo& info : kCleanTargets) {
    space.targets.push_back(CleanTarget{.key = std::string(info.key),
                                        .relativePath = std::string(info.relativePath),
                                        .label = std::string(info.label),
                                        .hint = std::string(info.hint)});
  }
  space.targets[0].exists = true;
  space.targets[0].sizeBytes = 4096;
  space.targets[1].exists = true;
  space.targets[1].sizeBytes = 1024;
  // Not there: its size never counts.
  space.targets[3].sizeBytes = 999;
  // Kept outside the targets, so these 2048 bytes are missing from the total: 4096 + 1024 = 5120.
  space.webBuildExists = true;
  space.webBuildBytes = 2048;
  return space;
}

TEST(CleanTargets, TheTableKeepsItsOrderKeysAndTexts) {
  std::vector<std::string> keys;
  for (const CleanTargetInfo& info : kCleanTargets) keys.emplace_back(info.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "dart_tool", "ios_pods", "android_build"}));
  EXPECT_EQ(cleanTargetInfo("ios_pods")->relativePath, "ios/Pods");
  EXPECT_EQ(cleanTargetInfo("android_build")->relativePath, "android/.gradle");
  EXPECT_EQ(cleanTargetInfo("build")->hint,
            "Ergebnisse aller bisherigen Builds – wächst am schnellsten. build/web bleibt.");
  EXPECT_EQ(cleanTargetInfo("dart_tool")->label, ".dart_tool/");
  // Keys match exactly: an unknown one gives a null pointer, and a capital letter is enough to
  // miss.
  EXPECT_EQ(cleanTargetInfo("pods"), nullptr);
  EXPECT_TRUE(isCleanTargetKey("android_build"));
  EXPECT_FALSE(isCleanTargetKey("Build"));
}

TEST(ProjectSpace, WritesEveryKeyInOrderAndReadsItBack) {
  const ProjectSpace space = sample();
  const Json json = space.toJson();
  EXPECT_EQ(json["targets"][0].dump(),
            R"({"key":"build","relativePath":"build","label":"build/","hint":")"
            "Ergebnisse aller bisherigen Builds – wächst am schnellsten. build/web bleibt."
            R"(","sizeBytes":4096,"exists":true})");
  EXPECT_EQ(json["webBuildBytes"], 2048);
  EXPECT_EQ(json["webBuildExists"], true);
  EXPECT_EQ(ProjectSpace::fromJson(json), space);
}

TEST(ProjectSpace, ReadsLeniently) {
  EXPECT_EQ(ProjectSpace::fromJson(Json::parse("null")), ProjectSpace());
  EXPECT_EQ(ProjectSpace::fromJson(Json::parse(R"({"targets": "x"})")), ProjectSpace());
  // The bare 3 is dropped, while an object with wrong field types stays as an entry with defaults:
  // 12.9 is cut to 12, but the texts "12" and "true" count as neither number nor flag.
  const ProjectSpace read = ProjectSpace::fromJson(Json::parse(
      R"({"targets": [3, {"key": 5, "sizeBytes": 12.9, "exists": "true"},
                      {"key": "build", "sizeBytes": "12", "exists": true}],
          "webBuildBytes": "7", "webBuildExists": 1})"));
  ASSERT_EQ(read.targets.size(), 2u);
  EXPECT_EQ(read.targets[0], (CleanTarget{.sizeBytes = 12}));
  EXPECT_EQ(read.targets[1], (CleanTarget{.key = "build", .exists = true}));
  EXPECT_EQ(read.webBuildBytes, 0);
  EXPECT_FALSE(read.webBuildExists);
}

TEST(ProjectSpace, SumsOnlyTargetsThatExist) {
  const ProjectSpace space = sample();
  EXPECT_EQ(space.totalBytes(), 5120);
  EXPECT_EQ(space.bytesFor({"build"}), 4096);
  // android_build adds nothing although it carries 999 bytes, because it does not exist.
  EXPECT_EQ(space.bytesFor({"dart_tool", "android_build"}), 1024);
  EXPECT_EQ(space.bytesFor({}), 0);
  EXPECT_TRUE(space.hasAnything());
  EXPECT_EQ(space.target("dart_tool")->sizeBytes, 1024);
  EXPECT_EQ(space.target("web"), nullptr);

  ProjectSpace empty;
  EXPECT_FALSE(empty.hasAnything());
  EXPECT_EQ(empty.totalBytes(), 0);
  ProjectSpace zero = sample();
  // Two targets still exist and the web build keeps its 2048 bytes, yet neither makes
  // hasAnything() true.
  for (CleanTarget& target : zero.targets) target.sizeBytes = 0;
  EXPECT_FALSE(zero.hasAnything());
}

}  // namespace
}  // namespace anvilo
