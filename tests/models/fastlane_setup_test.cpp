/*
 * Checks the records that describe a fastlane setup: the platforms, a single check and the report
 * that gathers checks with the time they were made. Each record is written to JSON and read back,
 * then fed with incomplete or wrongly typed JSON, which must yield defaults instead of an error.
 * The last test covers the lookup by key, on which the answers about installed tools are tested
 * with the same report.
 */
#include "models/fastlane_setup.h"

#include <gtest/gtest.h>

#include <chrono>

namespace anvilo {
namespace {

using namespace std::chrono_literals;

TEST(FastlanePlatform, MembersHaveTheirLabelAndProjectFolder) {
  EXPECT_EQ(enumValues<FastlanePlatform>(),
            (std::vector<FastlanePlatform>{FastlanePlatform::android, FastlanePlatform::ios}));
  EXPECT_EQ(label(FastlanePlatform::android), "Android");
  EXPECT_EQ(label(FastlanePlatform::ios), "iOS");
  EXPECT_EQ(platformFolder(FastlanePlatform::android), "android");
  EXPECT_EQ(platformFolder(FastlanePlatform::ios), "ios");
}

TEST(SetupCheck, ReadsTextsAsTheyAreAndFlagsOnlyFromTrue) {
  struct Case {
    const char* name;
    Json json;
    SetupCheck check;
  };
  // An empty pair of braces as the expected check means all defaults: a value of the wrong type
  // leaves its field as if the key were absent. Neither the number 1 nor the text "true" sets a
  // flag, while a blank text is a valid text and is kept.
  const Case cases[] = {
      {"complete",
       Json::parse(R"({"key":"fastlane","label":"fastlane","ok":true,"detail":"2.220.0",
                       "fixable":true,"optional":true})"),
       {"fastlane", "fastlane", true, "2.220.0", true, true}},
      {"absent and null", Json::parse(R"({"key":null,"ok":null})"), {}},
      {"other types",
       Json::parse(
           R"({"key":5,"label":["x"],"ok":"true","detail":{},"fixable":1,"optional":"yes"})"),
       {}},
      {"false flags and blank texts kept",
       Json::parse(R"({"key":"brew","label":" ","ok":false,"detail":"","fixable":false})"),
       {"brew", " ", false, "", false, false}},
      {"no object", Json::parse(R"([1, 2])"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetupCheck::fromJson(c.json), c.check);
  }
}

TEST(SetupCheck, WritesAllSixKeysAndReadsBackTheSame) {
  const SetupCheck check{
      "ascKey", "App-Store-Connect-Schlüssel", false, "„AuthKey_X.p8“ fehlt", false, true};
  const Json json = check.toJson();
  // Comparing the dumped text instead of a parsed value also pins the order of the keys and that
  // umlauts and quotation marks are written as they are, not as escapes.
  EXPECT_EQ(json.dump(), R"({"key":"ascKey","label":"App-Store-Connect-Schlüssel","ok":false,)"
                         R"("detail":"„AuthKey_X.p8“ fehlt","fixable":false,"optional":true})");
  EXPECT_EQ(SetupCheck::fromJson(json), check);
}

TEST(SetupReport, RoundTripsItsChecksAndTime) {
  SetupReport report;
  report.checks = {{"fastlane", "fastlane", true, "2.220.0", false, false},
                   {"brew", "Homebrew", false, "nicht gefunden", false, true}};
  // The time has milliseconds and no zone, and the same text must come back out, so the fraction
  // may not be lost in writing.
  report.checkedAt = *parseIsoDateTime("2024-05-01T12:34:56.789");
  const Json json = report.toJson();
  EXPECT_EQ(json["checkedAt"], "2024-05-01T12:34:56.789");
  EXPECT_EQ(json["checks"].size(), 2u);
  EXPECT_EQ(SetupReport::fromJson(json), report);
}

TEST(SetupReport, ReadsLenientlyAndTakesTheTimeOfReadingWhenTheCheckTimeIsMissing) {
  struct Case {
    const char* name;
    Json json;
    size_t checks;
  };
  const Case cases[] = {
      {"no checkedAt", Json::parse(R"({"checks":[{"key":"fastlane","ok":true}]})"), 1},
      {"unreadable checkedAt", Json::parse(R"({"checks":[],"checkedAt":"gestern"})"), 0},
      {"checkedAt of another type", Json::parse(R"({"checkedAt":12})"), 0},
      {"checks no list", Json::parse(R"({"checks":{"key":"fastlane"}})"), 0},
      {"elements that are no object skipped",
       Json::parse(R"({"checks":[1,"x",{"key":"brew"},null]})"), 1},
      {"no object", Json("report"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is read on both sides of the call, so the substituted time must lie between the
    // two. It has to keep the clock's full precision: a time cut to milliseconds could fall just
    // before the first reading.
    const TimePoint before = std::chrono::system_clock::now();
    const SetupReport report = SetupReport::fromJson(c.json);
    const TimePoint after = std::chrono::system_clock::now();
    EXPECT_EQ(report.checks.size(), c.checks);
    EXPECT_GE(report.checkedAt, before);
    EXPECT_LE(report.checkedAt, after);
  }
  // A zone in the text is honoured.
  EXPECT_EQ(SetupReport::fromJson(Json::parse(R"({"checkedAt":"2024-05-01T10:00:00Z"})")).checkedAt,
            std::chrono::sys_days(std::chrono::year{2024} / 5 / 1) + 10h);
}

TEST(SetupReport, FindsChecksByKeyAndTellsWhatIsInstalled) {
  SetupReport report;
  EXPECT_EQ(report.byKey("fastlane"), nullptr);
  EXPECT_FALSE(report.fastlaneInstalled());
  EXPECT_FALSE(report.homebrewInstalled());

  // Two entries share the key "fastlane". The first one wins, so its detail "erste" is found and
  // fastlane counts as installed although the later entry is not ok.
  report.checks = {{"fastlane", "fastlane", true, "erste", false, false},
                   {"brew", "Homebrew", false, "", false, true},
                   {"fastlane", "fastlane", false, "zweite", false, false}};
  ASSERT_NE(report.byKey("fastlane"), nullptr);
  EXPECT_EQ(report.byKey("fastlane")->detail, "erste");
  EXPECT_EQ(report.byKey("Fastlane"), nullptr);
  EXPECT_EQ(report.byKey("playKey"), nullptr);
  EXPECT_TRUE(report.fastlaneInstalled());
  EXPECT_FALSE(report.homebrewInstalled());
  // The entry for brew was present all along; only its ok flag turns the answer, so being listed
  // is not the same as being installed.
  report.checks[1].ok = true;
  EXPECT_TRUE(report.homebrewInstalled());
}

}  // namespace
}  // namespace anvilo
