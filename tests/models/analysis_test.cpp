/*
 * Checks the result of a code analysis as a value: how its issues are counted, summed up in German
 * and turned into a decision to block a build, and how it travels as JSON. The helpers build
 * issues with a fixed message and location, so a test only names what matters to it. Writing is
 * compared byte for byte, including key order, while reading is fed damaged input and must fall
 * back to defaults instead of failing. The tests climb from severity to issue, result and the
 * per-project states, and each level relies on the reading rules of the one below.
 */
#include "models/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo {
namespace {

TimePoint at(const char* text) { return parseIsoDateTime(text).value(); }

// The fixed location is repeated in the expected JSON texts below, so changing it here breaks
// those comparisons.
AnalysisIssue issue(AnalysisSeverity severity, std::string message = "m",
                    std::optional<std::string> rule = std::nullopt) {
  AnalysisIssue i;
  i.severity = severity;
  i.message = std::move(message);
  i.location = "lib/main.dart:1:1";
  i.rule = std::move(rule);
  return i;
}

// Makes one issue per severity, in the given order. Pass std::nullopt for a run that left no exit
// code, since leaving the argument out means 0.
AnalysisResult resultWith(std::vector<AnalysisSeverity> severities,
                          std::optional<int64_t> exitCode = 0) {
  AnalysisResult r;
  for (AnalysisSeverity s : severities) r.issues.push_back(issue(s));
  r.exitCode = exitCode;
  return r;
}

using enum AnalysisSeverity;

TEST(AnalysisSeverity, WireStringsLabelsAndNoFallback) {
  // The order counts here as well as the members: error comes first, then warning, then info.
  EXPECT_EQ(enumValues<AnalysisSeverity>(), (std::vector{error, warning, info}));
  EXPECT_EQ(wire(error), "error");
  EXPECT_EQ(wire(warning), "warning");
  EXPECT_EQ(wire(info), "info");
  EXPECT_EQ(label(error), "Fehler");
  EXPECT_EQ(label(warning), "Warnung");
  EXPECT_EQ(label(info), "Hinweis");
  EXPECT_EQ(enumFromWire<AnalysisSeverity>("warning"), warning);
  EXPECT_EQ(enumFromWire<AnalysisSeverity>("Warning"), std::nullopt);
  EXPECT_EQ(enumFromWire<AnalysisSeverity>("lint"), std::nullopt);
  // Checked while compiling: giving the severity a fallback value would stop the build here.
  // Without one, an unknown wire string stays nullopt, and the issue reader can reject the entry.
  static_assert(!EnumWithFallback<AnalysisSeverity>);
}

TEST(AnalysisIssue, TextForm) {
  AnalysisIssue i = issue(warning, "Unused import", "unused_import");
  i.location = "lib/main.dart:3:8";
  // The text form takes the German label, not the wire string, and leaves out the rule even though
  // one is set.
  EXPECT_EQ(i.toString(), "Warnung: Unused import (lib/main.dart:3:8)");
}

TEST(AnalysisIssue, WriterAddsRuleOnlyWhenSet) {
  EXPECT_EQ(
      issue(error, "Boom", "x_rule").toJson().dump(),
      R"({"severity":"error","message":"Boom","location":"lib/main.dart:1:1","rule":"x_rule"})");
  // An unset rule drops its key altogether, unlike the unset fields of AnalysisResult, which are
  // written as null.
  EXPECT_EQ(issue(info, "Tip").toJson().dump(),
            R"({"severity":"info","message":"Tip","location":"lib/main.dart:1:1"})");
}

TEST(AnalysisIssue, Reading) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<AnalysisIssue> expected;
  };
  // Only the severity is set, so the remaining fields show the defaults that missing or mistyped
  // keys must fall back to.
  AnalysisIssue bare;
  bare.severity = info;
  AnalysisIssue full = issue(warning, "msg", "r");
  // The severity alone decides whether there is an issue. A wrong message, location or blank rule
  // falls back to its default, but a severity that is missing, not text, padded or in other case
  // makes the whole issue nullopt.
  const Case cases[] = {
      {"Full",
       R"({"severity":"warning","message":"msg","location":"lib/main.dart:1:1","rule":"r"})", full},
      {"OnlySeverity", R"({"severity":"info"})", bare},
      {"WrongTypesDefault", R"({"severity":"info","message":5,"location":null,"rule":" "})", bare},
      {"UnknownSeverity", R"({"severity":"hint","message":"m"})", std::nullopt},
      {"SeverityCaseMatters", R"({"severity":"ERROR"})", std::nullopt},
      {"SeverityWithBlanks", R"({"severity":" error"})", std::nullopt},
      {"MissingSeverity", R"({"message":"m"})", std::nullopt},
      {"SeverityNotText", R"({"severity":1})", std::nullopt},
      {"NoObject", R"([1])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnalysisIssue::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(AnalysisResult, Summary) {
  struct Case {
    std::vector<AnalysisSeverity> severities;
    const char* expected;
  };
  // The parts come in the order of severity, not of the issues, so info before error still gives
  // "1 Fehler · 1 Hinweis". A severity without issues is left out, and each count picks singular
  // or plural for itself.
  const Case cases[] = {
      {{}, "Keine Befunde"},
      {{error, warning, warning, info}, "1 Fehler · 2 Warnungen · 1 Hinweis"},
      {{warning}, "1 Warnung"},
      {{info, info, info}, "3 Hinweise"},
      {{error, error}, "2 Fehler"},
      {{info, error}, "1 Fehler · 1 Hinweis"},
      {{warning, info, info}, "1 Warnung · 2 Hinweise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(resultWith(c.severities).summary(), c.expected);
  }
  // A failed run shows its reason in place of the counts, so it can't be mistaken for a run
  // without findings.
  EXPECT_EQ(AnalysisResult::failed("Dart fehlt.").summary(), "Dart fehlt.");
}

TEST(AnalysisResult, CountsAndErrorsInOrder) {
  AnalysisResult r;
  r.issues = {issue(info, "a"), issue(error, "b"), issue(warning, "c"), issue(error, "d")};
  EXPECT_EQ(r.errorCount(), 2u);
  EXPECT_EQ(r.warningCount(), 1u);
  EXPECT_EQ(r.infoCount(), 1u);
  // The filter keeps the order of the issues: "b" stays before "d" although a warning stands
  // between them.
  EXPECT_EQ(r.errors(), (std::vector{issue(error, "b"), issue(error, "d")}));
}

TEST(AnalysisResult, BlocksBuild) {
  struct Case {
    const char* name;
    AnalysisResult result;
    bool blocks;
  };
  // A failed result carries no exit code of its own, so one is set by hand to show that the
  // failure outweighs it.
  AnalysisResult failedWithCode = AnalysisResult::failed("kaputt");
  failedWithCode.exitCode = 2;
  // Either an error or an exit code other than 0 blocks. With no issues, exit code 3 blocks while
  // a missing code doesn't, and warnings with code 0 let the build go on.
  const Case cases[] = {
      {"NoIssuesExitThree", resultWith({}, 3), true},
      {"OnlyWarningsExitZero", resultWith({warning, warning, info}, 0), false},
      {"ErrorExitZero", resultWith({error}, 0), true},
      {"ErrorNoExitCode", resultWith({error}, std::nullopt), true},
      {"NothingNoExitCode", resultWith({}, std::nullopt), false},
      {"Failed", AnalysisResult::failed("kaputt"), false},
      {"FailedNeverBlocks", failedWithCode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.blocksBuild(), c.blocks);
  }
}

TEST(AnalysisResult, WriterWritesAllKeys) {
  AnalysisResult r;
  r.issues = {issue(error, "Boom", "r1")};
  r.checkedAt = at("2024-05-01T12:34:56.789");
  r.duration = std::chrono::milliseconds(1234);
  r.exitCode = 3;
  EXPECT_EQ(r.toJson().dump(),
            R"({"issues":[{"severity":"error","message":"Boom","location":"lib/main.dart:1:1",)"
            R"("rule":"r1"}],"checkedAt":"2024-05-01T12:34:56.789","durationMs":1234,"exitCode":3,)"
            R"("failureReason":null})");
  // Unset fields are written as null and the duration as 0, so a reader of the JSON finds the same
  // five keys in any state.
  EXPECT_EQ(
      AnalysisResult{}.toJson().dump(),
      R"({"issues":[],"checkedAt":null,"durationMs":0,"exitCode":null,"failureReason":null})");
  EXPECT_EQ(AnalysisResult::failed("Kein Dart gefunden.").toJson().dump(),
            R"({"issues":[],"checkedAt":null,"durationMs":0,"exitCode":null,)"
            R"("failureReason":"Kein Dart gefunden."})");
}

TEST(AnalysisResult, RoundTrip) {
  AnalysisResult r;
  r.issues = {issue(error, "Boom", "r1"), issue(warning, "W"), issue(info, "I", "lint")};
  r.checkedAt = at("2024-05-01T12:34:56.789");
  r.duration = std::chrono::milliseconds(90061);
  r.exitCode = 1;
  // Compares whole objects, so a field that the writer or the reader forgets shows up as a
  // difference.
  EXPECT_EQ(AnalysisResult::fromJson(r.toJson()), r);
  EXPECT_EQ(AnalysisResult::fromJson(AnalysisResult{}.toJson()), AnalysisResult{});
  AnalysisResult failed = AnalysisResult::failed("Zeitüberschreitung");
  EXPECT_EQ(AnalysisResult::fromJson(failed.toJson()), failed);
}

TEST(AnalysisResult, Reading) {
  struct Case {
    const char* name;
    const char* json;
    AnalysisResult expected;
  };
  AnalysisResult twoIssues;
  // The issues "a" and "c" surround the entries that one case below drops, which also shows that
  // the order of the rest is kept.
  twoIssues.issues = {issue(error, "a"), issue(info, "c")};
  AnalysisResult timed;
  timed.checkedAt = at("2024-05-01T12:00:00");
  timed.duration = std::chrono::milliseconds(12);
  timed.exitCode = 255;
  // A failure reason that isn't blank wins over everything else: issues, exit code and duration
  // are thrown away and the result equals failed(). Otherwise each field is read for itself. 12.9
  // ms is cut to 12 and the text "255" counts as a number, but true is no exit code. Entries of
  // the issue list that are no valid issue are skipped without spoiling their neighbours.
  const Case cases[] = {
      {"ReasonWins",
       R"({"failureReason":"Kein Dart.","issues":[{"severity":"error","message":"a",)"
       R"("location":"lib/main.dart:1:1"}],"exitCode":1,"durationMs":5})",
       AnalysisResult::failed("Kein Dart.")},
      {"BlankReasonIsNone",
       R"({"failureReason":"  ","issues":[{"severity":"error","message":"a",)"
       R"("location":"lib/main.dart:1:1"},{"severity":"info","message":"c",)"
       R"("location":"lib/main.dart:1:1"}]})",
       twoIssues},
      {"UnknownSeverityDropped",
       R"({"issues":[{"severity":"error","message":"a","location":"lib/main.dart:1:1"},)"
       R"({"severity":"fatal","message":"b"},"text",7,)"
       R"({"severity":"info","message":"c","location":"lib/main.dart:1:1"}]})",
       twoIssues},
      {"NumbersAndDateLenient",
       R"({"checkedAt":"2024-05-01T12:00:00","durationMs":12.9,"exitCode":"255"})", timed},
      {"WrongTypes", R"({"issues":{},"checkedAt":"gestern","durationMs":"x","exitCode":true})",
       AnalysisResult{}},
      {"NullDuration", R"({"durationMs":null})", AnalysisResult{}},
      {"NoObject", R"("x")", AnalysisResult{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnalysisResult::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(AnalysisState, KeyedWireForm) {
  AnalysisStates states;
  states["p1"] = AnalysisState{resultWith({warning}, 0), false};
  // A project whose first analysis is still running has no result yet, and the null written for it
  // must read back as none.
  states["p2"] = AnalysisState{std::nullopt, true};
  Json json = analysisStatesToJson(states);
  EXPECT_EQ(json.dump(),
            R"({"p1":{"running":false,"result":{"issues":[{"severity":"warning","message":"m",)"
            R"("location":"lib/main.dart:1:1"}],"checkedAt":null,"durationMs":0,"exitCode":0,)"
            R"("failureReason":null}},"p2":{"running":true,"result":null}})");
  EXPECT_EQ(analysisStatesFromJson(json), states);
  EXPECT_EQ(analysisStatesToJson({}).dump(), "{}");
}

TEST(AnalysisState, LenientReading) {
  // A damaged entry keeps its project id and gets the default state, whereas a damaged issue
  // inside a result is dropped. Case "c" differs from "b": an empty object is a present result
  // with default fields, null is none.
  AnalysisStates expected;
  expected["a"] = AnalysisState{};                         // "running" only for JSON true
  expected["b"] = AnalysisState{};                         // null result
  expected["c"] = AnalysisState{AnalysisResult{}, false};  // present result
  expected["d"] = AnalysisState{};                         // entry that is no object
  expected["e"] = AnalysisState{};                         // result that is no object
  expected["f"] = AnalysisState{AnalysisResult::failed("x"), true};
  EXPECT_EQ(
      analysisStatesFromJson(Json::parse(
          R"({"a":{"running":"true"},"b":{"running":1,"result":null},"c":{"result":{}},)"
          R"("d":5,"e":{"result":"x"},"f":{"running":true,"result":{"failureReason":"x"}}})")),
      expected);
  // A root that is no object gives an empty map, so there is nothing to take project ids from.
  EXPECT_TRUE(analysisStatesFromJson(Json::parse("[1,2]")).empty());
  EXPECT_TRUE(analysisStatesFromJson(Json()).empty());
}

}  // namespace
}  // namespace anvilo
