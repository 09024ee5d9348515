#include "services/autofix/ai/ai_usage_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TimePoint day(const std::string& date) { return *parseIsoDateTime(date + "T12:00:00.000"); }

class AiUsageLedgerTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "autofix/ai_usage.json"; }
  Json document() const { return Json::parse(test::readFile(file())); }

  TempDir dir;
  AiUsageLedger ledger{dir / "autofix/ai_usage.json"};
};

TEST_F(AiUsageLedgerTest, BooksCostsPerDayIntoOneCompactFile) {
  ledger.add(day("2026-03-04"), 0.0);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(ledger.spentOn(day("2026-03-04")), 0.0);

  ledger.add(day("2026-03-04"), 0.25);
  EXPECT_EQ(test::readFile(file()), R"({"days":{"2026-03-04":{"usd":0.25,"calls":1}}})");
  ledger.add(*parseIsoDateTime("2026-03-04T23:59:00.000"), 0.5);
  ledger.add(day("2026-03-05"), 1.0);
  EXPECT_EQ(ledger.spentOn(day("2026-03-04")), 0.75);
  EXPECT_EQ(document()["days"]["2026-03-04"]["calls"], 2);
  EXPECT_EQ(ledger.spentOn(day("2026-03-05")), 1.0);
  EXPECT_EQ(ledger.spentOn(day("2026-03-06")), 0.0);
}

TEST_F(AiUsageLedgerTest, KeepsTheSixtyNewestDays) {
  Json days = Json::object();
  for (int i = 1; i <= 60; ++i) {
    const TimePoint time = day("2026-01-01") + std::chrono::hours(24 * (i - 1));
    days[AiUsageLedger::dayKey(time)] = Json{{"usd", 3}, {"calls", 1}};
  }
  fs::create_directories(file().parent_path());
  test::writeFile(file(), dumpJson(Json{{"days", days}}));
  // An integer amount reads as a number like any other.
  EXPECT_EQ(ledger.spentOn(day("2026-01-01")), 3.0);

  ledger.add(day("2026-06-01"), 0.1);
  const Json kept = document()["days"];
  EXPECT_EQ(kept.size(), 60u);
  EXPECT_FALSE(kept.contains("2026-01-01"));
  EXPECT_TRUE(kept.contains("2026-01-02"));
  EXPECT_TRUE(kept.contains("2026-06-01"));
}

TEST_F(AiUsageLedgerTest, ADamagedFileCountsAsEmptyAndIsCopiedAsideBeforeItIsReplaced) {
  fs::create_directories(file().parent_path());
  for (const std::string& damaged : {std::string("[1, 2]"), std::string("{\"days\": {\"2026-")}) {
    SCOPED_TRACE(damaged);
    for (const auto& entry : fs::directory_iterator(file().parent_path())) fs::remove(entry);
    test::writeFile(file(), damaged);
    EXPECT_EQ(ledger.spentOn(day("2026-03-04")), 0.0);
    ledger.add(day("2026-03-04"), 0.5);
    EXPECT_EQ(test::readFile(file()), R"({"days":{"2026-03-04":{"usd":0.5,"calls":1}}})");
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ai_usage.corrupt-")) copies.push_back(test::readFile(entry.path()));
    }
    EXPECT_EQ(copies, std::vector<std::string>{damaged});
  }
}

TEST_F(AiUsageLedgerTest, ABookingReplacesTheFileInsteadOfWritingIntoIt) {
  ledger.add(day("2026-03-04"), 0.5);
  // A second name for the old file keeps the old text: the new text went into
  // a new file that was renamed over it, so a crash leaves one or the other.
  const fs::path before = dir / "before.json";
  fs::create_hard_link(file(), before);
  ledger.add(day("2026-03-04"), 0.5);
  EXPECT_EQ(test::readFile(before), R"({"days":{"2026-03-04":{"usd":0.5,"calls":1}}})");
  EXPECT_EQ(ledger.spentOn(day("2026-03-04")), 1.0);
}

TEST_F(AiUsageLedgerTest, AnUnreadableFileIsAnError) {
  fs::create_directories(file());  // a folder where the file belongs
  EXPECT_THROW(ledger.spentOn(day("2026-03-04")), std::runtime_error);
  EXPECT_THROW(ledger.add(day("2026-03-04"), 1.0), std::runtime_error);
}

}  // namespace
}  // namespace anvilo
