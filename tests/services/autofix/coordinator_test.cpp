#include <gtest/gtest.h>

#include <filesystem>

#include "services/autofix/auto_fix_coordinator.h"
#include "services/autofix/engine_fixture.h"
#include "support/shell_run.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;
using test::idsOf;

constexpr std::string_view kDeploymentLog =
    "10:00:00.000 [err] The iOS deployment target is too low. Xcode requires at least 13.0.\n"
    "10:00:01.000 [err] BUILD FAILED\n";

class CoordinatorTest : public EngineTest {
 protected:
  CoordinatorTest() : coordinator_(AppPaths(support_.path()), pool(), engine_) {}

  AutoFixReport analyze(std::string_view log) {
    return run([&] { return coordinator_.analyze("flutter", std::string(log), project_.path()); });
  }
  AppliedFix apply(const FixProposal& proposal, std::optional<std::string> signature = std::nullopt,
                   std::string runId = "run-1") {
    return run([&] {
      return coordinator_.apply(signature, "p1", std::string("Shop"), project_.path(), proposal,
                                runId);
    });
  }
  UndoResult undo(const std::string& backupId) {
    return run([&] { return coordinator_.undo(backupId); });
  }
  AutoFixChain chain(std::optional<std::string> signature = std::nullopt,
                     std::optional<TimePoint> since = {}) {
    return run([&] { return coordinator_.chain(signature, since, "p1"); });
  }
  std::vector<AutoFixRound> learnable(std::optional<TimePoint> since, TimePoint until) {
    return run([&] { return coordinator_.learnableAfter(since, "p1", until); });
  }

  // A pbxproj with three build configurations, far enough apart for two hunks.
  static std::string pbxproj() {
    std::string text = "// !$*UTF8*$!\n{\n";
    for (int configuration = 0; configuration < 3; ++configuration) {
      text +=
          "  IPHONEOS_DEPLOYMENT_TARGET = " + std::string(configuration == 2 ? "14.0" : "12.0") +
          ";\n";
      for (int i = 0; i < 12; ++i)
        text += "  SETTING_" + std::to_string(configuration * 100 + i) + " = YES;\n";
    }
    return text + "}\n";
  }

  AutoFixCoordinator coordinator_;
};

TEST_F(CoordinatorTest, ASuccessfulLogGivesFactsWithoutProposals) {
  project_.write("ios/Podfile", "platform :ios, '12.0'\n");
  AutoFixReport report = analyze(
      "The iOS deployment target is too low. Xcode requires at least 13.0.\n"
      "✓ Built build/ios/iphoneos/Runner.app\n");
  EXPECT_TRUE(report.facts.succeeded);
  EXPECT_TRUE(report.proposals.empty());
  EXPECT_EQ(idsOf(analyze(kDeploymentLog).proposals),
            std::vector<std::string>{"deployment_target_ios"});
}

TEST_F(CoordinatorTest, ARoundsDiffIsARealPatchAndUndoRestoresEveryByte) {
  const std::string podfile = "platform :ios, '12.0'\nuse_frameworks!";  // no final line feed
  project_.write("ios/Podfile", podfile);
  project_.write("ios/Runner.xcodeproj/project.pbxproj", pbxproj());
  test::TempDir old;  // the files as they were
  fs::copy(project_.path(), old.path() / "project", fs::copy_options::recursive);

  AutoFixReport report = analyze(kDeploymentLog);
  ASSERT_EQ(report.proposals.size(), 1u);
  const std::optional<std::string> signature = report.facts.errorSignature();
  AppliedFix applied = apply(report.proposals[0], signature);
  ASSERT_TRUE(applied.round);
  EXPECT_EQ(applied.result.written.size(), 2u);
  const AutoFixRound& round = *applied.round;
  EXPECT_EQ(round.projectId, "p1");
  EXPECT_EQ(round.runId, "run-1");
  EXPECT_EQ(round.proposalId, "deployment_target_ios");
  EXPECT_EQ(round.backupId, *applied.result.backupId);
  EXPECT_EQ(round.errorSignature, signature);
  EXPECT_FALSE(round.rule);  // a built-in rule teaches nothing
  EXPECT_NE(round.diff.find("--- a/ios/Podfile\n+++ b/ios/Podfile\n"), std::string::npos);
  EXPECT_NE(round.diff.find("\\ No newline at end of file\n"), std::string::npos) << round.diff;
  EXPECT_EQ(run([&] { return coordinator_.store().all(); }), std::vector<AutoFixRound>{round});

  test::writeFile(old / "round.diff", round.diff);
  for (const std::string tool : {"patch", "git"}) {
    SCOPED_TRACE(tool);
    const fs::path copy = old / (tool + "-copy");
    fs::copy(old / "project", copy, fs::copy_options::recursive);
    const std::string command =
        tool == "patch"
            ? "cd '" + copy.string() + "' && patch -p1 --no-backup-if-mismatch -F0 < ../round.diff"
            : "cd '" + copy.string() + "' && git apply --unsafe-paths ../round.diff";
    test::ShellOutcome applying = test::runShell(command);
    ASSERT_EQ(applying.exitCode, 0) << applying.output;
    for (const char* file : {"ios/Podfile", "ios/Runner.xcodeproj/project.pbxproj"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(test::runShell("cmp '" + (copy / file).string() + "' '" +
                               (project_ / file).string() + "'")
                    .exitCode,
                0);
    }
  }

  EXPECT_EQ(undo(round.backupId).skipped, std::vector<std::string>{});
  for (const char* file : {"ios/Podfile", "ios/Runner.xcodeproj/project.pbxproj"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(test::runShell("cmp '" + (old / "project" / file).string() + "' '" +
                             (project_ / file).string() + "'")
                  .exitCode,
              0);
  }
  EXPECT_TRUE(run([&] { return coordinator_.store().all(); })[0].undone);
  EXPECT_TRUE(chain().rounds.empty());
}

TEST_F(CoordinatorTest, NothingWrittenRecordsNoRound) {
  FixProposal stale{
      .id = "x", .title = "X", .changes = {{(project_ / "a.txt").string(), "alt", "neu"}}};
  project_.write("a.txt", "anders");
  AppliedFix applied = apply(stale);
  EXPECT_FALSE(applied.round);
  EXPECT_EQ(applied.result.skipped, std::vector<std::string>{(project_ / "a.txt").string()});
  EXPECT_TRUE(run([&] { return coordinator_.store().all(); }).empty());
  EXPECT_EQ(dumpJson(applied.toJson()),
            R"({"result":{"written":[],"skipped":[")" + (project_ / "a.txt").string() + R"("]}})");
}

TEST_F(CoordinatorTest, UndoMarksTheRoundOnlyWhenNothingWasSkipped) {
  project_.write("a.txt", "a1");
  project_.write("b.txt", "b1");
  FixProposal proposal{.id = "two",
                       .title = "Zwei",
                       .changes = {{(project_ / "a.txt").string(), "a1", "a2"},
                                   {(project_ / "b.txt").string(), "b1", "b2"}}};
  AppliedFix applied = apply(proposal, "sig");
  project_.write("b.txt", "vom Nutzer");
  EXPECT_EQ(undo(*applied.result.backupId).skipped.size(), 1u);
  EXPECT_FALSE(run([&] { return coordinator_.store().all(); })[0].undone);
  AutoFixChain current = chain("sig");
  EXPECT_EQ(current.rounds.size(), 1u);
  EXPECT_TRUE(current.sameErrorAgain());

  // A backup that no longer exists undoes nothing and leaves nothing to wait for.
  fs::remove_all(support_ / "autofix/backups" / *applied.result.backupId);
  EXPECT_EQ(undo(*applied.result.backupId), UndoResult{});
  EXPECT_TRUE(run([&] { return coordinator_.store().all(); })[0].undone);
  EXPECT_FALSE(chain("sig").sameErrorAgain());
}

TEST_F(CoordinatorTest, AnAiRepairThatLedToAGreenBuildIsLearnedAndProposedAgain) {
  project_.write("android/app/build.gradle", "minSdkVersion 19\n");
  FixProposal ai{.id = "ai_1",
                 .title = "minSdk anheben",
                 .cause = "Das Plugin braucht 21.",
                 .confidence = FixConfidence::medium,
                 .source = FixSource::ai,
                 .changes = {{(project_ / "android/app/build.gradle").string(),
                              "minSdkVersion 19\n", "minSdkVersion 21\n"}},
                 .signature = "uses-sdk:minSdkVersion \\d+ cannot be smaller than version \\d+",
                 .edits = {{"android/app/build.gradle", "minSdkVersion 19", "minSdkVersion 21"}},
                 .commandKeys = {FixCommandKey::flutterClean}};
  const TimePoint before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  AppliedFix applied = apply(ai, "sig");
  ASSERT_TRUE(applied.round && applied.round->rule);
  EXPECT_EQ(applied.round->rule->pattern, ai.signature);
  EXPECT_EQ(applied.round->rule->projectName, "Shop");
  const TimePoint green = std::chrono::system_clock::now() + std::chrono::seconds(1);
  ASSERT_EQ(learnable(before, green).size(), 1u);
  EXPECT_TRUE(
      learnable(before, applied.round->appliedAt).empty());  // strictly before the green build
  EXPECT_TRUE(learnable(green, green + std::chrono::seconds(1)).empty());

  run([&] { return coordinator_.saveRule(*applied.round); });
  EXPECT_TRUE(learnable(before, green).empty());
  EXPECT_TRUE(run([&] { return coordinator_.store().all(); })[0].ruleSaved);

  // The same failure in another build of the project.
  project_.write("android/app/build.gradle", "minSdkVersion 19\n");
  std::vector<FixProposal> proposals = analyze(
                                           "12:00:00.000 [err] uses-sdk:minSdkVersion 19 cannot be "
                                           "smaller than version 21 declared in "
                                           "library [:camera]\n")
                                           .proposals;
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].id, "learned_" + applied.round->rule->id);
  EXPECT_EQ(proposals[0].commands, (std::vector<CommandStep>{{"flutter clean", "flutter clean"}}));
}

TEST_F(CoordinatorTest, DismissingMarksTheRoundWithoutStoringARule) {
  project_.write("a.txt", "a1");
  FixProposal ai{.id = "ai_2",
                 .title = "A",
                 .source = FixSource::ai,
                 .changes = {{(project_ / "a.txt").string(), "a1", "a2"}},
                 .signature = "boom",
                 .edits = {{"a.txt", "a1", "a2"}}};
  AppliedFix applied = apply(ai);
  run([&] { return coordinator_.dismissRule(*applied.round); });
  EXPECT_TRUE(run([&] { return coordinator_.store().all(); })[0].ruleSaved);
  EXPECT_TRUE(run([&] { return coordinator_.knowledge().learned(); }).empty());

  AutoFixRound withoutRule = *applied.round;
  withoutRule.rule.reset();
  withoutRule.backupId = "other";
  run([&] { return coordinator_.saveRule(withoutRule); });
  EXPECT_TRUE(run([&] { return coordinator_.knowledge().learned(); }).empty());
}

}  // namespace
}  // namespace anvilo
