// What the clean screens say a clean frees: the chosen targets that exist,
// and build/ and .dart_tool/ whenever a step runs flutter clean (which
// deletes both), less build/web when the clean keeps it.
#include "ui/cleanup/clean_targets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace anvilo {
namespace {

constexpr int64_t kBuild = 5000;
constexpr int64_t kWeb = 1200;
constexpr int64_t kDartTool = 700;
constexpr int64_t kPods = 300;
constexpr int64_t kGradle = 40;

CleanTarget target(const CleanTargetInfo& info, int64_t size) {
  return CleanTarget{std::string(info.key),
                     std::string(info.relativePath),
                     std::string(info.label),
                     std::string(info.hint),
                     size,
                     size > 0};
}

// A folder with every target and, when asked, a web build inside build/.
ProjectSpace space(bool web) {
  ProjectSpace measured;
  measured.targets = {target(kCleanTargets[0], kBuild), target(kCleanTargets[1], kDartTool),
                      target(kCleanTargets[2], kPods), target(kCleanTargets[3], kGradle)};
  measured.webBuildExists = web;
  measured.webBuildBytes = web ? kWeb : 0;
  return measured;
}

TEST(FreedBytes, CountsWhatFlutterCleanDeletesBesideTheChosenTargets) {
  struct Case {
    const char* name;
    std::set<std::string> keys;
    bool web;
    int64_t freed;
  };
  const std::vector<Case> cases = {
      {"build alone also takes .dart_tool", {"build"}, false, kBuild + kDartTool},
      {".dart_tool alone also takes build", {"dart_tool"}, false, kBuild + kDartTool},
      {"build/web stays", {"build"}, true, kBuild - kWeb + kDartTool},
      {".dart_tool with build/web", {"dart_tool"}, true, kBuild - kWeb + kDartTool},
      {"both once", {"build", "dart_tool"}, true, kBuild - kWeb + kDartTool},
      {"no flutter clean", {"ios_pods", "android_build"}, true, kPods + kGradle},
      {"everything",
       {"build", "dart_tool", "ios_pods", "android_build"},
       true,
       kBuild - kWeb + kDartTool + kPods + kGradle},
      {"nothing chosen", {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freedBytes(space(c.web), c.keys), c.freed);
  }
}

TEST(FreedBytes, MissingFoldersCountNothing) {
  // No build/ at all: flutter clean still deletes .dart_tool.
  ProjectSpace measured = space(false);
  measured.targets[0].exists = false;
  measured.targets[0].sizeBytes = 0;
  EXPECT_EQ(freedBytes(measured, {"build"}), kDartTool);
  // A folder that does not exist has no targets.
  EXPECT_EQ(freedBytes(ProjectSpace{}, {"build", "dart_tool"}), 0);
}

TEST(CleanTargets, LabelsFollowTheTableOrder) {
  EXPECT_EQ(chosenLabels({"android_build", "build", "ios_pods"}).toStdString(),
            "build/, ios/Pods/, android/.gradle/");
  EXPECT_TRUE(runsFlutterClean({"dart_tool"}));
  EXPECT_FALSE(runsFlutterClean({"ios_pods"}));
}

}  // namespace
}  // namespace anvilo
