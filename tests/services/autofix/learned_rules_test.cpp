/*
 * Runs stored rules through the whole engine: rules are saved in its knowledge store, a log is
 * proposed on, and the resulting proposals are compared. A rule has to match a log line and its
 * edits have to fit the project's files before it yields a proposal. The tests cover a full match,
 * the ways a rule can fail to apply, and patterns that are costly to search.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "services/autofix/engine_fixture.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;
using test::idsOf;

// Title, cause and commands are the same for all rules here; the tests vary the id, the pattern
// and the edits.
LearnedRule learned(std::string id, std::string pattern, std::vector<LearnedEdit> edits) {
  return LearnedRule{.id = std::move(id),
                     .title = "Gelernt",
                     .cause = "Weil.",
                     .pattern = std::move(pattern),
                     .edits = std::move(edits),
                     .commands = {FixCommandKey::pubGet, FixCommandKey::podInstall}};
}

class LearnedRulesTest : public EngineTest {
 protected:
  // Saves into the same engine that propose() asks later, so rules must be stored before the log
  // is proposed on.
  void store(std::vector<LearnedRule> rules) {
    for (auto& rule : rules) run([&] { return engine_->knowledge().save(rule); });
  }
};

TEST_F(LearnedRulesTest, AMatchingRuleBecomesAProposalWithAllItsEditsOfAFile) {
  project_.write("android/app/build.gradle", "minSdk 19\ncompileSdk 33\n");
  // The upper-case word matches "Unresolved" in the log because case is ignored.
  LearnedRule rule = learned("r1", "UNRESOLVED reference: fooBar",
                             {{"android/app/build.gradle", "minSdk 19", "minSdk 21"},
                              {"android/app/build.gradle", "compileSdk 33", "compileSdk 35"}});
  rule.projectName = "Shop";
  rule.createdAt = parseIsoDateTime("2025-06-01T10:00:00");
  store({rule});
  const std::string log =
      "12:00:00.000 [out] fine\n12:00:01.000 [err] e: Unresolved reference: fooBar  \n";
  std::vector<FixProposal> proposals = propose(log);
  // The proposal's id is the rule's id behind "learned_".
  ASSERT_EQ(idsOf(proposals), std::vector<std::string>{"learned_r1"});
  const FixProposal& p = proposals[0];
  EXPECT_EQ(p.source, FixSource::learned);
  EXPECT_EQ(p.confidence, FixConfidence::medium);
  EXPECT_TRUE(p.blocking);
  EXPECT_EQ(p.matchedLine, "12:00:01.000 [err] e: Unresolved reference: fooBar");  // raw, trimmed
  // Both edits hit the same file and must end in one change, from the original text to the text
  // with both edits applied. Two separate changes would each lack the other's edit.
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0], (FileChange{(project_ / "android/app/build.gradle").string(),
                                      "minSdk 19\ncompileSdk 33\n", "minSdk 21\ncompileSdk 35\n"}));
  EXPECT_EQ(p.commands, (std::vector<CommandStep>{{"pub get", "flutter pub get"},
                                                  {"pod install", "cd ios && pod install"}}));
  // The note is built from the rule's project name and the date part of its creation time.
  EXPECT_EQ(p.notes,
            std::vector<std::string>{"Gelernte Regel aus Shop, gespeichert am 2025-06-01."});
  EXPECT_FALSE(p.signature);
  EXPECT_TRUE(p.edits.empty());
}

TEST_F(LearnedRulesTest, RulesThatDoNotApplyCleanlyYieldNothing) {
  test::TempDir outside;
  outside.write("gradle.properties", "x=1\n");
  // The search text "a" occurs twice here, so it does not say which place to edit.
  project_.write("twice.txt", "aa");
  project_.write("once.txt", "key=1\n");
  // The path through this link looks as if it lay in the project, but its target is outside.
  fs::create_directory_symlink(outside.path(), project_ / "linked");
  // Climbs out of the project by "..", which reaches the outside file only when both temporary
  // folders share a parent.
  const std::string up = "../" + outside.path().filename().string() + "/gradle.properties";
  // Ten rules fail for a reason of their own, from an ambiguous search text or a place outside the
  // project to a broken pattern. The outside file does contain "x=1" once, so its location is what
  // rules it out. The last rule is sound and must still yield its proposal beside them.
  store({
      learned("twice", "boom", {{"twice.txt", "a", "b"}}),
      learned("outside", "boom", {{up, "x=1", "x=2"}}),
      learned("absolute", "boom", {{(outside / "gradle.properties").string(), "x=1", "x=2"}}),
      learned("link", "boom", {{"linked/gradle.properties", "x=1", "x=2"}}),
      learned("folder", "boom", {{".", "x", "y"}}),
      learned("missing", "boom", {{"missing.txt", "a", "b"}}),
      learned("emptySearch", "boom", {{"once.txt", "", "b"}}),
      learned("bad", "(", {{"once.txt", "key=1", "key=2"}}),
      learned("noEdits", "boom", {}),
      learned("noMatch", "nothing like it", {{"once.txt", "key=1", "key=2"}}),
      learned("second", "BOOM", {{"once.txt", "key=1", "key=2"}}),
  });
  std::vector<FixProposal> proposals = propose("e: boom\n");
  EXPECT_EQ(idsOf(proposals), std::vector<std::string>{"learned_second"});
}

TEST_F(LearnedRulesTest, PatternsSeeRawLinesAndAPathologicalOneEndsAsNoMatch) {
  project_.write("once.txt", "key=1\n");
  std::string log;
  // Sixty letters can be cut into pieces of one or two in about 2.5 trillion ways, and the line
  // has no "c" to end the search early.
  for (int i = 0; i < 3000; ++i) log += "12:00:00.000 [out] " + std::string(60, 'a') + "\n";
  log += "13:14:15.000 [err] done\n";
  // "^13:14:15" can match only if the pattern sees the line with its time stamp; on the stripped
  // line it would find nothing.
  store({learned("slow", "(a|aa)*(a|aa)*c", {{"once.txt", "key=1", "key=2"}}),
         learned("stamp", "^13:14:15", {{"once.txt", "key=1", "key=3"}})});
  const auto start = std::chrono::steady_clock::now();
  std::vector<FixProposal> proposals = propose(log);
  // The costly rule counts as not matching and does not keep the other rule from being tried.
  EXPECT_EQ(idsOf(proposals), std::vector<std::string>{"learned_stamp"});
  // Not a timing test: without bounds the first rule would not end today.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace anvilo
