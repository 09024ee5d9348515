/*
 * Pins the forms a fix proposal can take: the API's JSON and back, the shorter report form with a
 * diff, and the learned rule that is stored and matched against later logs. The tests share one
 * sample proposal and change single fields of it. Two expected JSON texts are compared as strings,
 * so key order and wire names are part of the contract. The readers skip or replace some bad
 * values and throw std::invalid_argument on others, and the tests hold that border in place.
 */
#include "services/autofix/fix_proposal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace anvilo {
namespace {

// The values differ from what the reader falls back to, such as medium instead of low and blocking
// false instead of true, so a field lost on the way through JSON shows up as a difference.
FixProposal fullProposal(FixSource source) {
  return FixProposal{.id = "ai_1700000000000",
                     .title = "Kotlin anheben",
                     .cause = "Weil.",
                     .confidence = FixConfidence::medium,
                     .source = source,
                     .changes = {{"/p/android/build.gradle", "a\nb\n", "a\nc\n"}},
                     .commands = {{"pub get", "flutter pub get"}},
                     .matchedLine = "e: boom",
                     .notes = {"Hinweis"},
                     .docUrl = "https://example.invalid/doc",
                     .blocking = false,
                     .signature = "boom",
                     .edits = {{"android/build.gradle", "b", "c"}},
                     .commandKeys = {FixCommandKey::pubGet, FixCommandKey::podInstall}};
}

TEST(FixProposal, ApiJsonReadsBackForEverySource) {
  for (FixSource source : {FixSource::rule, FixSource::learned, FixSource::ai}) {
    SCOPED_TRACE(wire(source));
    FixProposal proposal = fullProposal(source);
    EXPECT_EQ(FixProposal::fromApiJson(proposal.toApiJson()), proposal);
    // With the optional fields unset, reading back must leave them unset rather than turn them
    // into empty values.
    FixProposal bare{.id = "x", .title = "t", .cause = "c", .source = source};
    EXPECT_EQ(FixProposal::fromApiJson(bare.toApiJson()), bare);
  }
  // A round trip alone would not notice a key renamed in both writer and reader; the literal text
  // does.
  EXPECT_EQ(
      dumpJson(fullProposal(FixSource::ai).toApiJson()),
      R"({"id":"ai_1700000000000","title":"Kotlin anheben","cause":"Weil.","confidence":"medium",)"
      R"("source":"ai","changes":[{"path":"/p/android/build.gradle","before":"a\nb\n","after":)"
      R"("a\nc\n"}],"commands":[{"label":"pub get","command":"flutter pub get"}],"matchedLine":)"
      R"("e: boom","notes":["Hinweis"],"docUrl":"https://example.invalid/doc","blocking":false,)"
      R"("signature":"boom","edits":[{"file":"android/build.gradle","search":"b","replace":"c"}],)"
      R"("commandKeys":["pub_get","pod_install"]})");
}

TEST(FixProposal, ApiJsonReaderIsLenientWithMissingValuesAndStrictWithTypes) {
  FixProposal empty = FixProposal::fromApiJson(Json::object());
  // The extra parentheses are needed because commas inside braces would otherwise split the
  // macro's arguments.
  EXPECT_EQ(
      empty,
      (FixProposal{.confidence = FixConfidence::low, .source = FixSource::rule, .blocking = true}));

  // An unknown confidence, a numeric source and a textual blocking fall back to low, rule and
  // true. In the lists, the bare 1, the note 2, the nulls and the unknown command name are dropped
  // while their neighbours stay.
  FixProposal lenient = FixProposal::fromApiJson(Json::parse(
      R"({"confidence":"sure","source":7,"blocking":"no","changes":[1,{"path":"/x"}],)"
      R"("notes":["a",2,null],"commandKeys":["pub_get","make_coffee",null,"gradle_stop"],)"
      R"("matchedLine":null})"));
  EXPECT_EQ(lenient.confidence, FixConfidence::low);
  EXPECT_EQ(lenient.source, FixSource::rule);
  EXPECT_TRUE(lenient.blocking);
  ASSERT_EQ(lenient.changes.size(), 1u);
  EXPECT_EQ(lenient.changes[0], (FileChange{"/x", "", ""}));
  EXPECT_EQ(lenient.notes, std::vector<std::string>{"a"});
  EXPECT_EQ(lenient.commandKeys, (std::vector{FixCommandKey::pubGet, FixCommandKey::gradleStop}));
  EXPECT_FALSE(lenient.matchedLine);

  // The border to the lenient cases is narrow: "sure" as confidence falls back but true throws,
  // and in commandKeys null and unknown names are skipped but a number throws. A list given as an
  // object or a string throws too.
  const char* wrongTypes[] = {
      R"({"id":1})",       R"({"confidence":true})",        R"({"signature":{}})",
      R"({"changes":{}})", R"({"changes":[{"before":3}]})", R"({"commands":[{"label":[]}]})",
      R"({"notes":"a"})",  R"({"commandKeys":[1]})",        R"({"edits":[{"search":false}]})",
      R"({"docUrl":2.5})",
  };
  for (const char* text : wrongTypes) {
    SCOPED_TRACE(text);
    EXPECT_THROW(FixProposal::fromApiJson(Json::parse(text)), std::invalid_argument);
  }
}

TEST(FixProposal, OnlyAiProposalsWithSignatureAndEditsAreLearnable) {
  FixProposal ai = fullProposal(FixSource::ai);
  EXPECT_TRUE(ai.learnable());
  // Each copy lacks just one condition, so a failure points at the check that went missing.
  FixProposal noSignature = ai;
  noSignature.signature.reset();
  FixProposal noEdits = ai;
  noEdits.edits.clear();
  EXPECT_FALSE(noSignature.learnable());
  EXPECT_FALSE(noEdits.learnable());
  EXPECT_FALSE(fullProposal(FixSource::rule).learnable());
  EXPECT_FALSE(fullProposal(FixSource::learned).learnable());

  // The signature becomes the rule's pattern and the command keys become its commands. The id and
  // the creation time are new values, so they are checked by shape and presence only.
  LearnedRule rule = ai.toLearnedRule("Shop");
  EXPECT_TRUE(rule.id.starts_with("r"));
  EXPECT_GT(rule.id.size(), 10u);
  EXPECT_EQ(rule.pattern, "boom");
  EXPECT_EQ(rule.edits, ai.edits);
  EXPECT_EQ(rule.commands, ai.commandKeys);
  EXPECT_EQ(rule.projectName, "Shop");
  EXPECT_TRUE(rule.createdAt);
}

TEST(FixProposal, ReportFormNamesFilesRelativeToTheProject) {
  FixProposal proposal = fullProposal(FixSource::rule);
  // A second changed file shows how the diffs are joined: an empty line stands between them.
  proposal.changes.push_back({"/p/pubspec.yaml", "x: 1\n", "x: 2\n"});
  Json relative = proposal.toJson(std::filesystem::path("/p"));
  EXPECT_EQ(relative["diff"],
            "--- a/android/build.gradle\n+++ b/android/build.gradle\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"
            "\n--- a/pubspec.yaml\n+++ b/pubspec.yaml\n@@ -1,1 +1,1 @@\n-x: 1\n+x: 2\n");
  // Commands appear as their command text, without the label "pub get".
  EXPECT_EQ(relative["commands"], Json{"flutter pub get"});
  EXPECT_FALSE(relative.contains("changes"));
  EXPECT_FALSE(relative.contains("signature"));
  // Without a project folder the absolute path is put behind "a/" and "b/" as it is, hence the
  // double slash.
  std::string absolute = proposal.toJson()["diff"];
  EXPECT_TRUE(
      absolute.starts_with("--- a//p/android/build.gradle\n+++ b//p/android/build.gradle\n"));

  // The report hands the project folder on to its proposals, so its entry equals the relative form
  // from above.
  AutoFixReport report{.proposals = {proposal}};
  Json json = report.toJson("/p");
  EXPECT_EQ(json["facts"], (Json{{"succeeded", false}}));
  EXPECT_EQ(json["proposals"][0], relative);
}

TEST(FixCommandKey, CommandsAndLabels) {
  // The second argument replaces the leading "flutter", so a wrapper such as "fvm flutter" works.
  // The pod command does not use it and takes its folder from the third argument, "ios" by
  // default.
  EXPECT_EQ(fixCommand(FixCommandKey::pubGet, "fvm flutter"), "fvm flutter pub get");
  EXPECT_EQ(fixCommand(FixCommandKey::pubUpgrade, "flutter"), "flutter pub upgrade");
  EXPECT_EQ(fixCommand(FixCommandKey::flutterClean, "flutter"), "flutter clean");
  EXPECT_EQ(fixCommand(FixCommandKey::podInstall, "flutter"), "cd ios && pod install");
  EXPECT_EQ(fixCommand(FixCommandKey::podInstall, "flutter", "macos"), "cd macos && pod install");
  EXPECT_EQ(fixCommandStep(FixCommandKey::gradleStop, "flutter"),
            (CommandStep{"gradlew --stop", "cd android && ./gradlew --stop"}));
  // Lookup goes by wire name, not by the enumerator's spelling.
  EXPECT_EQ(fixCommandFromKey("flutter_clean"), FixCommandKey::flutterClean);
  EXPECT_FALSE(fixCommandFromKey("pubGet"));
}

TEST(LearnedRule, JsonFormAndPattern) {
  Json json = Json::parse(
      R"({"id":"r1","title":"T","cause":"C","pattern":"Could NOT resolve","edits":[{"file":"a",)"
      R"("search":"x","replace":"y"},7],"commands":["pub_get","dance","flutter_clean",3]})");
  // The 7 among the edits and "dance" and 3 among the commands are skipped. A number is tolerated
  // here, while the proposal reader throws on one in commandKeys.
  LearnedRule rule = LearnedRule::fromJson(json);
  EXPECT_EQ(rule.edits, (std::vector<LearnedEdit>{{"a", "x", "y"}}));
  EXPECT_EQ(rule.commands, (std::vector{FixCommandKey::pubGet, FixCommandKey::flutterClean}));
  EXPECT_FALSE(rule.createdAt);
  EXPECT_FALSE(rule.projectName);
  // Unset createdAt and projectName leave no key behind.
  EXPECT_EQ(
      dumpJson(rule.toJson()),
      R"({"id":"r1","title":"T","cause":"C","pattern":"Could NOT resolve","edits":[{"file":"a",)"
      R"("search":"x","replace":"y"}],"commands":["pub_get","flutter_clean"]})");
  ASSERT_TRUE(rule.regex());
  // The pattern says "NOT" and the line "not": matching ignores case.
  EXPECT_TRUE(rule.regex()->search("e: could not resolve com.example:lib"));

  LearnedRule dated = rule;
  // The quarter second must survive writing and reading, or the rules would differ.
  dated.createdAt = parseIsoDateTime("2025-06-01T10:00:00.250");
  dated.projectName = "Shop";
  EXPECT_EQ(LearnedRule::fromJson(dated.toJson()), dated);
  // An unreadable date leaves the field unset instead of making the whole rule unreadable.
  EXPECT_FALSE(LearnedRule::fromJson(Json::parse(R"({"createdAt":"gestern"})")).createdAt);

  // A pattern that does not compile gives no regex, so callers must test the result before
  // searching.
  EXPECT_FALSE(LearnedRule{.pattern = "("}.regex());
  EXPECT_THROW(LearnedRule::fromJson(Json::parse(R"({"pattern":5})")), std::invalid_argument);
  EXPECT_THROW(LearnedRule::fromJson(Json::parse(R"({"edits":"x"})")), std::invalid_argument);
}

TEST(LearnedRule, PatternsAreBoundedLikeEveryUntrustedPattern) {
  // Nested repeats can split a run of 5000 letters in exponentially many ways. The line does hold
  // a "b", but behind a "c", so looking for that letter alone cannot rule out a match.
  LearnedRule rule{.pattern = "(a+)+b"};
  std::string line(5000, 'a');
  ASSERT_TRUE(rule.regex());
  EXPECT_FALSE(rule.regex()->search(line + "cb"));  // gives up instead of running for hours
  // The same pattern still matches a short line, so the bound does not reject the pattern itself.
  EXPECT_TRUE(rule.regex()->search("aab"));
}

}  // namespace
}  // namespace anvilo
