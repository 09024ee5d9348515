/*
 * Checks the records that describe a Flutter upgrade: version texts, releases, the table of
 * Android toolchain needs, single updates and the whole plan. Most tests either send a record to
 * JSON and back or feed the reader malformed JSON and expect defaults instead of an error. A plan
 * holds updates, and an update holds its release, edits, gaps and one table row, so the plan tests
 * also exercise the nested readers and writers. The sample update built halfway down is shared by
 * the later tests, each of which changes its own copy.
 */
#include "models/flutter_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/date_time.h"
#include "models/flutter_release.h"

namespace anvilo {
namespace {

// The whole text has to match: three non-empty numbers with two dots and nothing around them. A
// leading "v", a pre-release suffix or even one trailing space disqualifies it, so callers must
// trim first.
TEST(FlutterVersions, PlainVersionsAreThreeNumbers) {
  struct Case {
    std::string text;
    bool plain;
  };
  const std::vector<Case> cases{
      {"3.38.5", true},    {"10.0.12", true}, {"3.38.0-0.1.pre", false},
      {"v3.38.5", false},  {"stable", false}, {"3.38", false},
      {"3.38.5.1", false}, {"3..5", false},   {"3.38.", false},
      {".3.38", false},    {"", false},       {"3.38.5 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FlutterVersions::isPlainVersion(c.text), c.plain);
  }
}

// Anything after the second number is dropped, so "3.38.0-0.1.pre" falls in line "3.38". A text
// without such parts, like "stable", comes back unchanged rather than empty.
TEST(FlutterVersions, LineIsTheFirstTwoParts) {
  EXPECT_EQ(FlutterVersions::lineOf("3.38.5"), "3.38");
  EXPECT_EQ(FlutterVersions::lineOf("3.38"), "3.38");
  EXPECT_EQ(FlutterVersions::lineOf("3.38.0-0.1.pre"), "3.38");
  EXPECT_EQ(FlutterVersions::lineOf("stable"), "stable");
}

TEST(FlutterRelease, JsonBothWays) {
  // The milliseconds and the trailing Z have to survive the trip, so a UTC time must be written as
  // UTC again and not as local time.
  FlutterRelease release{"3.38.5", "3.10.4", parseIsoDateTime("2025-12-11T22:06:43.567Z")};
  const Json json = release.toJson();
  EXPECT_EQ(
      json.dump(),
      R"({"version":"3.38.5","dartVersion":"3.10.4","releaseDate":"2025-12-11T22:06:43.567Z"})");
  EXPECT_EQ(FlutterRelease::fromJson(json), release);
  // A missing version is written as an empty text, but the two optional fields as null, so all
  // three keys are present in either case.
  EXPECT_EQ(FlutterRelease{}.toJson().dump(),
            R"({"version":"","dartVersion":null,"releaseDate":null})");

  // Values of the wrong type are not converted: the number 3 does not become the version "3", and
  // an unreadable date counts as no date. Every field therefore ends at its default.
  const FlutterRelease odd = FlutterRelease::fromJson(
      Json{{"version", 3}, {"dartVersion", 3.1}, {"releaseDate", "unknown"}});
  EXPECT_EQ(odd, FlutterRelease{});
  EXPECT_EQ(FlutterRelease::fromJson(Json("3.38.5")), FlutterRelease{});
}

TEST(FlutterAndroidRequirements, RowForTheVersionsLine) {
  struct Case {
    std::string version;
    std::string row;  // empty: none
    bool beyond;
  };
  // A row applies from its own line up to the next row, so 3.36.1 still uses 3.35 and 3.41.0 uses
  // 3.38. Versions before the first row have none. Past the last line, as with 3.50.1, the last
  // row is still returned but flagged as beyond the table; 3.47.2 belongs to that last line and is
  // not flagged.
  const std::vector<Case> cases{
      {"3.29.3", "", false},     {"3.32.0", "3.32", false}, {"3.35.7", "3.35", false},
      {"3.36.1", "3.35", false}, {"3.38.5", "3.38", false}, {"3.41.0", "3.38", false},
      {"3.44.0", "3.44", false}, {"3.47.2", "3.47", false}, {"3.50.1", "3.47", true},
      {"4.0.0", "3.47", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const auto row = FlutterAndroidRequirements::forVersion(c.version);
    EXPECT_EQ(row ? row->flutter : std::string(), c.row);
    EXPECT_EQ(FlutterAndroidRequirements::isBeyondTable(c.version), c.beyond);
  }
  const auto row = FlutterAndroidRequirements::forVersion("3.44.1");
  ASSERT_TRUE(row);
  // Comparing the dumped text pins the key order and the JDK versions as bare numbers, which a
  // comparison of values alone could miss.
  EXPECT_EQ(row->toJson().dump(),
            R"({"flutter":"3.44","gradleMin":"8.7","gradleRecommended":"8.14","agpMin":"8.6.0",)"
            R"("agpRecommended":"8.11.1","kotlinMin":"2.0.0","kotlinRecommended":"2.2.20",)"
            R"("jdkMin":17,"jdkRecommended":17})");
  EXPECT_EQ(FlutterAndroidRequirements::fromJson(row->toJson()), *row);
  const auto first = FlutterAndroidRequirements::forVersion("3.32.8");
  ASSERT_TRUE(first);
  // The oldest row has a recommended JDK but no minimum, so code using a row must cope with an
  // absent minimum.
  EXPECT_EQ(first->jdkMin, std::nullopt);
  EXPECT_EQ(first->jdkRecommended, 11);
}

TEST(FlutterAndroidRequirements, ReaderCutsNumbersAndDefaultsTheJdk) {
  // Fractions are cut, not rounded: 11.9 gives 11. A null recommendation falls back to 17, while
  // the minimum has no such default.
  const auto read = FlutterAndroidRequirements::fromJson(
      Json{{"flutter", "3.38"}, {"jdkMin", 11.9}, {"jdkRecommended", nullptr}});
  EXPECT_EQ(read.flutter, "3.38");
  EXPECT_EQ(read.gradleMin, "");
  EXPECT_EQ(read.jdkMin, 11);
  EXPECT_EQ(read.jdkRecommended, 17);
  // A number given as text is not parsed here, so "17" leaves the minimum absent.
  const auto texts =
      FlutterAndroidRequirements::fromJson(Json{{"jdkMin", "17"}, {"jdkRecommended", 21.2}});
  EXPECT_EQ(texts.jdkMin, std::nullopt);
  EXPECT_EQ(texts.jdkRecommended, 21);
}

// Carries one gap that is required and has a blocker (Gradle) and one that has neither (Kotlin),
// in that order. Tests below address them by position, so keep Gradle first.
FlutterUpdate sampleUpdate() {
  FlutterUpdate update;
  update.from = "3.35.2";
  update.release = FlutterRelease{"3.38.5", "3.10.4", std::nullopt};
  update.kind = FlutterUpdateKind::release;
  MigrationEdit edit;
  edit.filePath = "/p/.fvmrc";
  edit.lineNumber = 2;
  edit.before = R"(  "flutter": "3.35.2")";
  edit.after = R"(  "flutter": "3.38.5")";
  edit.label = "Flutter 3.35.2 → 3.38.5";
  edit.rationale = "Die Version, die fvm für dieses Projekt nimmt.";
  update.edits = {edit};
  update.gaps = {ToolchainGap{"Gradle", "8.2", "8.3", true, "Prüfsumme"},
                 ToolchainGap{"Kotlin", "1.9.0", "2.1.0", false, std::nullopt}};
  update.requirements = FlutterAndroidRequirements::forVersion("3.38.5");
  return update;
}

TEST(FlutterUpdatePlan, JsonBothWays) {
  FlutterUpdatePlan plan;
  plan.current = "3.35.2";
  plan.newest = FlutterRelease{"3.38.5", std::nullopt, std::nullopt};
  // The hotfix drops its requirements so that the null form is covered, while the entry in the
  // releases keeps its row.
  FlutterUpdate hotfix = sampleUpdate();
  hotfix.kind = FlutterUpdateKind::hotfix;
  hotfix.requirements.reset();
  plan.hotfix = hotfix;
  plan.releases = {sampleUpdate()};
  const Json json = plan.toJson();
  EXPECT_EQ(json["hotfix"]["kind"], "hotfix");
  EXPECT_EQ(json["hotfix"]["requirements"], nullptr);
  EXPECT_EQ(json["releases"][0]["gaps"][0].dump(),
            R"({"component":"Gradle","current":"8.2","target":"8.3","required":true,)"
            R"("blocker":"Prüfsumme"})");
  EXPECT_EQ(json["note"], nullptr);
  // The expected list is not alphabetical, so this holds only while the JSON object keeps the
  // order in which keys were inserted.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json["releases"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"from", "release", "kind", "edits", "gaps", "requirements"}));
  EXPECT_EQ(FlutterUpdatePlan::fromJson(json), plan);
  EXPECT_EQ(FlutterUpdatePlan{}.toJson().dump(),
            R"({"current":"","newest":null,"hotfix":null,"releases":[],"note":null})");
}

TEST(FlutterUpdatePlan, ReaderIsLenient) {
  const FlutterUpdatePlan plan = FlutterUpdatePlan::fromJson(
      Json{{"current", 3},
           {"newest", "3.38.5"},
           {"hotfix", Json::array()},
           {"releases", Json{Json("x"), Json{{"from", "3.35.2"}, {"kind", "major"}}}},
           {"note", false}});
  EXPECT_EQ(plan.current, "");
  EXPECT_FALSE(plan.newest);
  EXPECT_FALSE(plan.hotfix);
  EXPECT_FALSE(plan.note);
  // List entries that are no objects are kept as default updates instead of being skipped, so the
  // text "x" still counts and the size stays 2.
  ASSERT_EQ(plan.releases.size(), 2u);
  EXPECT_EQ(plan.releases[0], FlutterUpdate{});
  EXPECT_EQ(plan.releases[1].from, "3.35.2");
  // The unknown kind "major" falls back to release.
  EXPECT_EQ(plan.releases[1].kind, FlutterUpdateKind::release);

  const FlutterUpdate update =
      FlutterUpdate::fromJson(Json{{"release", 5},
                                   {"kind", "hotfix"},
                                   {"edits", Json{1}},
                                   {"gaps", Json{Json{{"component", "JDK"}, {"required", "true"}}}},
                                   {"requirements", "3.38"}});
  EXPECT_EQ(update.release, FlutterRelease{});
  EXPECT_EQ(update.kind, FlutterUpdateKind::hotfix);
  ASSERT_EQ(update.edits.size(), 1u);
  EXPECT_EQ(update.edits[0].filePath, "");
  ASSERT_EQ(update.gaps.size(), 1u);
  EXPECT_EQ(update.gaps[0].component, "JDK");
  // The text "true" is not taken as a boolean, so the gap stays optional.
  EXPECT_FALSE(update.gaps[0].required);
  // A bare version text is not looked up in the table; only an object yields requirements.
  EXPECT_FALSE(update.requirements);
}

TEST(FlutterUpdatePlan, DerivedValues) {
  FlutterUpdatePlan plan;
  plan.current = "3.38.5";
  EXPECT_FALSE(plan.hasUpdates());
  // Without a known newest release the plan does not claim to be current, even though there are no
  // updates either.
  EXPECT_FALSE(plan.isNewest());
  plan.newest = FlutterRelease{"3.38.5", std::nullopt, std::nullopt};
  EXPECT_TRUE(plan.isNewest());
  plan.releases.push_back(sampleUpdate());
  EXPECT_TRUE(plan.hasUpdates());

  const FlutterUpdate update = sampleUpdate();
  EXPECT_FALSE(update.touchesOnlyFvm());
  ASSERT_EQ(update.blockers().size(), 1u);
  EXPECT_EQ(update.blockers()[0].component, "Gradle");
  FlutterUpdate optionalOnly = update;
  // Removes the Gradle gap. The optional Kotlin gap that remains does not stop the update from
  // counting as one that touches only fvm.
  optionalOnly.gaps.erase(optionalOnly.gaps.begin());
  EXPECT_TRUE(optionalOnly.touchesOnlyFvm());
  EXPECT_TRUE(optionalOnly.blockers().empty());
}

TEST(FlutterUpdate, JdkGapAgainstTheTargetsRow) {
  FlutterUpdate to338 = sampleUpdate();  // row 3.38: jdkMin 17, recommended 17
  // 11 is below the row's minimum of 17, so the gap is required and carries the hint about where
  // the JDK is configured.
  const auto tooOld = to338.jdkGap(11);
  ASSERT_TRUE(tooOld);
  EXPECT_EQ(*tooOld, (ToolchainGap{"JDK", "11", "17", true,
                                   "Das JDK steht nicht im Projekt – siehe Befunde oben bzw. "
                                   "„flutter config --jdk-dir\"."}));
  EXPECT_FALSE(to338.jdkGap(17));
  // An unknown JDK yields no gap, since there is nothing to compare.
  EXPECT_FALSE(to338.jdkGap(std::nullopt));

  FlutterUpdate to332 = sampleUpdate();
  to332.requirements = FlutterAndroidRequirements::forVersion("3.32.0");  // none, 11
  // A JDK newer than the recommended 11 is fine; only an older one makes a gap. With 8 there is a
  // gap to 11, but it is optional because this row sets no minimum.
  EXPECT_FALSE(to332.jdkGap(17));
  EXPECT_EQ(to332.jdkGap(8), (ToolchainGap{"JDK", "8", "11", false, std::nullopt}));

  FlutterUpdate to335 = sampleUpdate();
  to335.requirements = FlutterAndroidRequirements::forVersion("3.35.7");  // 11, 17
  // 11 meets the minimum of 11 but not the recommended 17, so the gap is reported as optional and
  // aims at the recommendation.
  EXPECT_EQ(to335.jdkGap(11), (ToolchainGap{"JDK", "11", "17", false, std::nullopt}));

  FlutterUpdate without = sampleUpdate();
  without.requirements.reset();
  EXPECT_FALSE(without.jdkGap(8));
}

}  // namespace
}  // namespace anvilo
