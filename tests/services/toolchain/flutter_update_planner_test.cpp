/*
 * Checks how a project's pinned versions and a list of releases become updates with ready-made
 * edits. Everything stays in memory: the helpers build values with made-up paths and lines, and no
 * file is read or written. The planner picks its targets from the list and compares the needs of
 * each target's Flutter line with the project's Android plugin, Gradle and Kotlin. The differences
 * become gaps, and a required gap that nothing blocks also becomes an edit next to the one for the
 * pin.
 */
#include "services/toolchain/flutter_update_planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo {
namespace {

// The line has to contain the text, because an edit is this same line with the version replaced.
FileValue value(std::string text, std::string file, int lineNumber, std::string line) {
  return FileValue{std::move(text), std::move(file), lineNumber, std::move(line)};
}

FileValue fvmrc(const std::string& version) {
  return value(version, "/p/.fvmrc", 2, "  \"flutter\": \"" + version + "\"");
}
FileValue legacy(const std::string& version) {
  return value(version, "/p/.fvm/fvm_config.json", 2,
               "  \"flutterSdkVersion\": \"" + version + "\",");
}
FileValue agp(const std::string& version) {
  return value(version, "/p/android/settings.gradle.kts", 21,
               "    id(\"com.android.application\") version \"" + version + "\" apply false");
}
// The "-all" ending is there to show that an edit keeps the kind of distribution and changes the
// number alone.
FileValue gradle(const std::string& version) {
  return value(
      version, "/p/android/gradle/wrapper/gradle-wrapper.properties", 5,
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-" + version + "-all.zip");
}
FileValue kotlin(const std::string& version) {
  return value(version, "/p/android/settings.gradle.kts", 22,
               "    id(\"org.jetbrains.kotlin.android\") version \"" + version + "\" apply false");
}

// The tests pass the versions newest first, the order in which FlutterReleases::parse() returns
// them. Dart version and date are fillers that no test here looks at.
std::vector<FlutterRelease> releases(const std::vector<std::string>& versions) {
  std::vector<FlutterRelease> list;
  for (const std::string& version : versions) list.push_back({version, "3.9.0", std::nullopt});
  return list;
}

// Leaves plugin, Gradle and Kotlin empty. Tests that need gaps add them afterwards; without them
// the plan holds edits for the fvm files alone.
ProjectToolchain pinned(const std::string& version) {
  ProjectToolchain toolchain;
  toolchain.projectPath = "/p";
  toolchain.fvmrc = fvmrc(version);
  return toolchain;
}

// One constant planner serves all tests, since plan() works on a const object and takes its whole
// input as arguments.
const FlutterUpdatePlanner planner;

std::vector<std::string> labels(const FlutterUpdate& update) {
  std::vector<std::string> result;
  for (const MigrationEdit& edit : update.edits) result.push_back(edit.label);
  return result;
}

TEST(FlutterUpdatePlanner, HotfixOfTheOwnLineAndTheNewestOfANewerLine) {
  const auto plan =
      planner.plan(pinned("3.35.2"), releases({"3.38.5", "3.38.4", "3.35.7", "3.35.6"}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->current, "3.35.2");
  ASSERT_TRUE(plan->newest);
  EXPECT_EQ(plan->newest->version, "3.38.5");
  ASSERT_TRUE(plan->hotfix);
  EXPECT_EQ(plan->hotfix->kind, FlutterUpdateKind::hotfix);
  EXPECT_EQ(plan->hotfix->release.version, "3.35.7");
  EXPECT_EQ(plan->hotfix->from, "3.35.2");
  ASSERT_EQ(plan->releases.size(), 1u);
  EXPECT_EQ(plan->releases[0].kind, FlutterUpdateKind::release);
  EXPECT_EQ(plan->releases[0].release.version, "3.38.5");
  EXPECT_TRUE(plan->hasUpdates());
  EXPECT_FALSE(plan->isNewest());
  EXPECT_FALSE(plan->note);

  // Before and after differ in the version alone; indentation and quotes are carried over, so the
  // edit replaces exactly one line.
  const MigrationEdit& pin = plan->releases[0].edits.at(0);
  EXPECT_EQ(pin.filePath, "/p/.fvmrc");
  EXPECT_EQ(pin.lineNumber, 2);
  EXPECT_EQ(pin.before, "  \"flutter\": \"3.35.2\"");
  EXPECT_EQ(pin.after, "  \"flutter\": \"3.38.5\"");
  EXPECT_EQ(pin.label, "Flutter 3.35.2 → 3.38.5");
  EXPECT_EQ(pin.rationale, "Die Version, die fvm für dieses Projekt nimmt.");
}

TEST(FlutterUpdatePlanner, WhatTheListOffersDecidesTheUpdates) {
  struct Case {
    std::string pin;
    std::vector<std::string> list;
    std::string hotfix;   // empty: none
    std::string release;  // empty: none
    bool newest;
  };
  const std::vector<Case> cases{
      {"3.38.5", {"3.38.5", "3.38.4", "3.35.7"}, "", "", true},
      {"3.38.9", {"3.38.5", "3.35.7"}, "", "", false},
      {"3.36.1", {"3.38.5", "3.35.7"}, "", "3.38.5", false},
      {"3.35.7", {"3.38.5", "3.35.7"}, "", "3.38.5", false},
      {"3.29.0", {"3.38.5", "3.35.7", "3.29.3"}, "3.29.3", "3.38.5", false},
      {"3.44.0", {"3.38.5"}, "", "", false},
      {"3.35.2", {}, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    const auto plan = planner.plan(pinned(c.pin), releases(c.list));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->hotfix ? plan->hotfix->release.version : "", c.hotfix);
    EXPECT_EQ(plan->releases.empty() ? "" : plan->releases[0].release.version, c.release);
    EXPECT_LE(plan->releases.size(), 1u);
    EXPECT_EQ(plan->isNewest(), c.newest);
    // The newest release is known even when there is nothing to update; only an empty list leaves
    // it out.
    EXPECT_EQ(plan->newest.has_value(), !c.list.empty());
  }
}

TEST(FlutterUpdatePlanner, APinThatIsNoVersionGetsTheNote) {
  // A channel name cannot be compared with versions, so the plan has a note instead of updates but
  // still names the newest release.
  const auto plan = planner.plan(pinned("stable"), releases({"3.38.5", "3.35.7"}));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->note,
            "„stable\" ist keine feste Version, sondern ein Kanal oder Commit – welche Version "
            "läuft, entscheidet fvm. Eine feste Version in .fvmrc macht Builds wiederholbar.");
  EXPECT_FALSE(plan->hasUpdates());
  ASSERT_TRUE(plan->newest);
  EXPECT_EQ(plan->newest->version, "3.38.5");

  ProjectToolchain none;
  none.agp = agp("8.1.0");
  // Without any fvm pin there is no plan at all, even though an Android plugin version is known.
  EXPECT_FALSE(planner.plan(none, releases({"3.38.5"})));
}

TEST(FlutterUpdatePlanner, BothFvmFilesMoveTogether) {
  ProjectToolchain both = pinned("3.35.2");
  // Both files start at the same version, so one hotfix has to carry two edits, with .fvmrc first.
  both.legacyFvm = legacy("3.35.2");
  const auto plan = planner.plan(both, releases({"3.35.7"}));
  ASSERT_TRUE(plan && plan->hotfix);
  EXPECT_EQ(labels(*plan->hotfix),
            (std::vector<std::string>{"Flutter 3.35.2 → 3.35.7",
                                      "Flutter 3.35.2 → 3.35.7 (fvm_config.json)"}));
  EXPECT_EQ(plan->hotfix->edits[1].after, "  \"flutterSdkVersion\": \"3.35.7\",");
  EXPECT_EQ(plan->hotfix->edits[1].rationale,
            "Die alte Datei von fvm 2 – Editoren, die sie noch lesen, sollen dieselbe Version "
            "sehen.");

  // The old file already has the target version, so it gets no edit. The pin in .fvmrc still
  // decides what counts as current.
  both.legacyFvm = legacy("3.35.7");
  const auto already = planner.plan(both, releases({"3.35.7"}));
  ASSERT_TRUE(already && already->hotfix);
  EXPECT_EQ(labels(*already->hotfix), (std::vector<std::string>{"Flutter 3.35.2 → 3.35.7"}));

  ProjectToolchain onlyLegacy;
  onlyLegacy.legacyFvm = legacy("3.35.2");
  // With the old file alone, its version becomes the current one, and no edit for a .fvmrc is made
  // up.
  const auto old = planner.plan(onlyLegacy, releases({"3.35.7"}));
  ASSERT_TRUE(old && old->hotfix);
  EXPECT_EQ(old->current, "3.35.2");
  EXPECT_EQ(labels(*old->hotfix),
            (std::vector<std::string>{"Flutter 3.35.2 → 3.35.7 (fvm_config.json)"}));
}

TEST(FlutterUpdatePlanner, ARaisedPluginRaisesTheGradleItNeeds) {
  ProjectToolchain toolchain = pinned("3.38.5");
  toolchain.agp = agp("8.1.0");
  toolchain.gradle = gradle("8.3");
  toolchain.kotlin = kotlin("1.9.0");
  const auto plan = planner.plan(toolchain, releases({"3.44.2", "3.38.5"}));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->releases.size(), 1u);
  const FlutterUpdate& update = plan->releases[0];
  ASSERT_TRUE(update.requirements);
  EXPECT_EQ(update.requirements->flutter, "3.44");
  // AGP 8.6.0 needs Gradle 8.7 by the plugin's table, as high as the line's 8.7.
  EXPECT_EQ(update.gaps, (std::vector<ToolchainGap>{
                             {"Android-Gradle-Plugin", "8.1.0", "8.6.0", true, std::nullopt},
                             {"Gradle", "8.3", "8.7", true, std::nullopt},
                             {"Kotlin", "1.9.0", "2.0.0", true, std::nullopt},
                         }));
  // The order is fixed: pin, Android plugin, Gradle, Kotlin. The checks below reach the edits by
  // index and rely on it.
  EXPECT_EQ(labels(update),
            (std::vector<std::string>{"Flutter 3.38.5 → 3.44.2", "AGP 8.1.0 → 8.6.0",
                                      "Gradle 8.3 → 8.7", "Kotlin 1.9.0 → 2.0.0"}));
  EXPECT_EQ(update.edits[1].rationale, "Flutter 3.44 bricht unter AGP 8.6.0 ab.");
  EXPECT_EQ(update.edits[1].after,
            "    id(\"com.android.application\") version \"8.6.0\" apply false");
  EXPECT_EQ(update.edits[2].rationale, "Flutter 3.44 bricht unter Gradle 8.7 ab.");
  EXPECT_EQ(update.edits[2].after,
            "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-all.zip");
  EXPECT_EQ(update.edits[3].rationale, "Flutter 3.44 bricht unter Kotlin 2.0.0 ab.");
  EXPECT_FALSE(update.touchesOnlyFvm());
  // All three gaps are required, but each has its edit, so nothing is left to do by hand.
  EXPECT_TRUE(update.blockers().empty());
}

TEST(FlutterUpdatePlanner, TheProjectsPluginCanAskMoreGradleThanTheLine) {
  ProjectToolchain toolchain = pinned("3.35.2");
  // The plugin is new enough for the line and gets no gap, but 8.7.0 itself needs Gradle 8.9. That
  // is above the project's 8.4, so the higher demand wins and the rationale names the plugin
  // instead of Flutter.
  toolchain.agp = agp("8.7.0");
  toolchain.gradle = gradle("8.4");
  const auto plan = planner.plan(toolchain, releases({"3.35.7"}));
  ASSERT_TRUE(plan && plan->hotfix);
  EXPECT_EQ(plan->hotfix->gaps,
            (std::vector<ToolchainGap>{{"Gradle", "8.4", "8.9", true, std::nullopt}}));
  ASSERT_EQ(plan->hotfix->edits.size(), 2u);
  EXPECT_EQ(plan->hotfix->edits[1].label, "Gradle 8.4 → 8.9");
  EXPECT_EQ(plan->hotfix->edits[1].rationale, "AGP 8.7.0 verlangt mindestens Gradle 8.9.");
}

TEST(FlutterUpdatePlanner, AWrapperChecksumBlocksTheGradleEdit) {
  ProjectToolchain toolchain = pinned("3.35.2");
  toolchain.agp = agp("8.1.1");
  toolchain.gradle = gradle("8.2");
  // A new Gradle version would no longer match the stored checksum, so the planner must not change
  // the address by itself.
  toolchain.gradleHasChecksum = true;
  const auto plan = planner.plan(toolchain, releases({"3.35.7"}));
  ASSERT_TRUE(plan && plan->hotfix);
  const FlutterUpdate& update = *plan->hotfix;
  // The fields are name, current version, target, whether it is required, and the reason that
  // blocks an edit.
  const ToolchainGap blocked{"Gradle", "8.2", "8.3", true,
                             "In gradle-wrapper.properties steht eine Prüfsumme, die mit der "
                             "Version geändert werden muss."};
  EXPECT_EQ(update.gaps,
            (std::vector<ToolchainGap>{
                {"Android-Gradle-Plugin", "8.1.1", "8.6.0", false, std::nullopt}, blocked}));
  EXPECT_EQ(labels(update), (std::vector<std::string>{"Flutter 3.35.2 → 3.35.7"}));
  // The only edit is the pin, yet the answer is false, because a required gap remains open outside
  // the fvm files.
  EXPECT_FALSE(update.touchesOnlyFvm());
  // The plugin gap is merely recommended and has no blocker text, so it is not listed.
  EXPECT_EQ(update.blockers(), (std::vector<ToolchainGap>{blocked}));
}

TEST(FlutterUpdatePlanner, RecommendedVersionsAreOptionalGapsWithoutEdits) {
  ProjectToolchain toolchain = pinned("3.38.1");
  toolchain.agp = agp("8.3.0");
  toolchain.gradle = gradle("8.4");
  toolchain.kotlin = kotlin("1.9.22");
  const auto plan = planner.plan(toolchain, releases({"3.38.5"}));
  ASSERT_TRUE(plan && plan->hotfix);
  EXPECT_EQ(plan->hotfix->gaps,
            (std::vector<ToolchainGap>{
                {"Android-Gradle-Plugin", "8.3.0", "8.6.0", false, std::nullopt},
                {"Gradle", "8.4", "8.7", false, std::nullopt},
                {"Kotlin", "1.9.22", "2.1.0", false, std::nullopt},
            }));
  EXPECT_EQ(plan->hotfix->edits.size(), 1u);
  // Recommended gaps do not count here: without a required one, the update is a matter of the fvm
  // files alone.
  EXPECT_TRUE(plan->hotfix->touchesOnlyFvm());
}

TEST(FlutterUpdatePlanner, LinesOutsideTheTableAndProjectsWithoutAndroid) {
  ProjectToolchain old = pinned("3.29.0");
  old.agp = agp("7.0.0");
  old.gradle = gradle("7.0");
  const auto below = planner.plan(old, releases({"3.29.3"}));
  ASSERT_TRUE(below && below->hotfix);
  EXPECT_FALSE(below->hotfix->requirements);
  EXPECT_TRUE(below->hotfix->gaps.empty());
  EXPECT_EQ(below->hotfix->edits.size(), 1u);
  EXPECT_TRUE(below->hotfix->touchesOnlyFvm());

  const auto beyond = planner.plan(pinned("3.47.0"), releases({"3.50.1"}));
  ASSERT_TRUE(beyond && beyond->releases.size() == 1);
  ASSERT_TRUE(beyond->releases[0].requirements);
  EXPECT_EQ(beyond->releases[0].requirements->flutter, "3.47");
  EXPECT_TRUE(FlutterAndroidRequirements::isBeyondTable("3.50.1"));

  ProjectToolchain kotlinOnly = pinned("3.35.2");
  // Kotlin 1.7.0 is old, but with neither an Android plugin nor a Gradle version in the project it
  // is not measured.
  kotlinOnly.kotlin = kotlin("1.7.0");
  const auto noAndroid = planner.plan(kotlinOnly, releases({"3.35.7"}));
  ASSERT_TRUE(noAndroid && noAndroid->hotfix);
  EXPECT_TRUE(noAndroid->hotfix->gaps.empty());
  EXPECT_EQ(noAndroid->hotfix->edits.size(), 1u);
}

TEST(FlutterUpdatePlanner, JdkGapOfTheTarget) {
  const auto to338 = planner.plan(pinned("3.35.2"), releases({"3.38.5"}));
  ASSERT_TRUE(to338 && to338->releases.size() == 1);
  const auto gap = to338->releases[0].jdkGap(11);
  ASSERT_TRUE(gap);
  EXPECT_TRUE(gap->required);
  EXPECT_EQ(gap->target, "17");
  EXPECT_TRUE(gap->blocker);

  const auto to332 = planner.plan(pinned("3.29.0"), releases({"3.32.8"}));
  ASSERT_TRUE(to332 && to332->releases.size() == 1);
  EXPECT_FALSE(to332->releases[0].jdkGap(17));
}

}  // namespace
}  // namespace anvilo
