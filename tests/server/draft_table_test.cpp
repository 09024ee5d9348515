/*
 * Checks a table that keeps secret drafts for a limited time and hands out ids for them. add()
 * returns an id, resolve() turns it back into the value for the same project and kind, and
 * remove() ends the draft. The clock only moves when a test moves it, so age limits are reached
 * without waiting. The tests cover renewal by file path, the capacity, expiry and the lookup
 * rules.
 */
#include "server/routes/draft_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/environment.h"

namespace anvilo {
namespace {

using namespace std::chrono_literals;

// A table on a clock the test moves.
struct Drafts {
  // The table's clock lambda captures `this` and reads this member, so the object has to stay
  // where it was built.
  TimePoint now = test::utcTime(2024, 5, 1, 12);
  DraftTable table{DraftTable::Options{.now = [this] { return now; }}};

  std::optional<std::string> value(const std::string& id, std::string_view project = "p",
                                   StoreSecret secret = StoreSecret::playServiceAccount) {
    return table.resolve(project, secret, SecretInput::ofDraft(id));
  }
};

TEST(DraftTableTest, AFileReadAgainRenewsItsOneDraftUnderEveryIdItWasGiven) {
  Drafts drafts;
  const std::string key(1 << 16, 'k');
  std::vector<std::string> ids;
  // The same path makes these 400 calls renew one draft: the size stays 1 while each call returns
  // a different id.
  for (int i = 0; i < 400; ++i) {
    ids.push_back(drafts.table.add("p", StoreSecret::playServiceAccount, key, "/keys/play.json"));
  }
  EXPECT_EQ(drafts.table.size(), 1u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_THAT(ids.back(), ::testing::MatchesRegex("[0-9a-f]{16}"));
  // The newest ids lead to the value, the newest read.
  const std::string changed =
      drafts.table.add("p", StoreSecret::playServiceAccount, "neu", "/keys/play.json");
  EXPECT_EQ(drafts.value(changed), "neu");
  EXPECT_EQ(drafts.value(ids.back()), "neu");
  // Only a bounded number of old ids is remembered.
  EXPECT_EQ(drafts.value(ids.front()), std::nullopt);
  EXPECT_EQ(drafts.table.size(), 1u);

  // Another file, kind or project is a draft of its own; generated values
  // (no file) always are.
  drafts.table.add("p", StoreSecret::playServiceAccount, "b", "/keys/other.json");
  drafts.table.add("p", StoreSecret::artifactBucketAccount, "c", "/keys/play.json");
  drafts.table.add("q", StoreSecret::playServiceAccount, "d", "/keys/play.json");
  drafts.table.add("p", StoreSecret::sparkleKey, "e");
  drafts.table.add("p", StoreSecret::sparkleKey, "f");
  // play.json from above, then other.json, the bucket account, project q and two sparkle keys
  // without a file: 1 + 5 = 6.
  EXPECT_EQ(drafts.table.size(), 6u);
}

TEST(DraftTableTest, BeyondTheCapacityTheOldestGoes) {
  Drafts drafts;
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(drafts.table.add("p", StoreSecret::playServiceAccount, "v" + std::to_string(i),
                                   "/keys/" + std::to_string(i) + ".json"));
    // Distinct ages decide which draft is the oldest; 16 seconds in all stay far below the expiry
    // time.
    drafts.now += 1s;
  }
  EXPECT_EQ(drafts.table.size(), 16u);
  // Renewing the first makes the second the oldest.
  drafts.table.add("p", StoreSecret::playServiceAccount, "v0", "/keys/0.json");
  // Without a file this is a 17th draft, so one must go. ids[0] now dates from second 16, which
  // leaves ids[1] from second 1 as the oldest.
  const std::string newest = drafts.table.add("p", StoreSecret::playServiceAccount, "v16");
  EXPECT_EQ(drafts.table.size(), 16u);
  EXPECT_EQ(drafts.value(ids[1]), std::nullopt);
  EXPECT_EQ(drafts.value(ids[0]), "v0");
  EXPECT_EQ(drafts.value(ids[2]), "v2");
  EXPECT_EQ(drafts.value(newest), "v16");
}

TEST(DraftTableTest, ADraftExpiresFifteenMinutesAfterItWasStoredOrRenewed) {
  Drafts drafts;
  const std::string first = drafts.table.add("p", StoreSecret::playServiceAccount, "a", "/a.json");
  const std::string second = drafts.table.add("p", StoreSecret::playServiceAccount, "b", "/b.json");
  drafts.now += 10min;
  drafts.table.add("p", StoreSecret::playServiceAccount, "b", "/b.json");  // renewed
  // The first draft is now 14:59.999 old and still resolves; one millisecond later it is exactly
  // fifteen minutes old and gone.
  drafts.now += 5min - 1ms;
  EXPECT_EQ(drafts.value(first), "a");
  drafts.now += 1ms;
  EXPECT_EQ(drafts.value(first), std::nullopt);
  // This id is from before the renewal at minute 10 and still leads to the draft, which ends at
  // minute 25.
  EXPECT_EQ(drafts.value(second), "b");
  EXPECT_EQ(drafts.table.size(), 1u);
  drafts.now += 10min;
  EXPECT_EQ(drafts.value(second), std::nullopt);
  EXPECT_EQ(drafts.table.size(), 0u);
}

TEST(DraftTableTest, ResolvesOnlyForItsProjectAndKindAndEndsWithAllItsIds) {
  Drafts drafts;
  const std::string first = drafts.table.add("p", StoreSecret::playServiceAccount, "a", "/a.json");
  const std::string second = drafts.table.add("p", StoreSecret::playServiceAccount, "a", "/a.json");
  EXPECT_EQ(drafts.value(first, "other"), std::nullopt);
  EXPECT_EQ(drafts.value(first, "p", StoreSecret::webhookSecret), std::nullopt);
  // A literal value passes through without any draft; an empty input gives nothing.
  EXPECT_EQ(drafts.table.resolve("p", StoreSecret::webhookSecret, SecretInput::ofValue("lit")),
            "lit");
  EXPECT_EQ(drafts.table.resolve("p", StoreSecret::webhookSecret, SecretInput{}), std::nullopt);
  EXPECT_EQ(drafts.value(first), "a");  // resolving keeps the draft

  // Both ids name one draft, so removing it by the first ends the second too.
  drafts.table.remove(first);
  EXPECT_EQ(drafts.value(first), std::nullopt);
  EXPECT_EQ(drafts.value(second), std::nullopt);
  EXPECT_EQ(drafts.table.size(), 0u);
  drafts.table.remove(first);  // an unknown id is no failure
}

}  // namespace
}  // namespace anvilo
