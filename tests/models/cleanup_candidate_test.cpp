/*
 * Checks the JSON form of a file proposed for cleanup, its fallbacks for bad input, and the German
 * reason texts built from a day or run count.
 */
#include "models/cleanup_candidate.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(CleanupCandidate, WritesLocalTimeAndNullSizeAndReadsBack) {
  const TimePoint modified = *parseIsoDateTime("2024-03-05T06:07:08.009");
  // sizeBytes stays unset and must appear as null, where other models leave the key out.
  CleanupCandidate candidate{.path = "/a/b.log", .modified = modified, .reason = "älter als 1 Tag"};
  EXPECT_EQ(candidate.toJson().dump(),
            R"({"path":"/a/b.log","modified":"2024-03-05T06:07:08.009","reason":"älter als 1 Tag",)"
            R"("sizeBytes":null})");
  EXPECT_EQ(CleanupCandidate::fromJson(candidate.toJson()), candidate);
  // Zero is a known size and must stay distinct from null on the way back.
  candidate.sizeBytes = 0;
  EXPECT_EQ(candidate.toJson()["sizeBytes"], 0);
  EXPECT_EQ(CleanupCandidate::fromJson(candidate.toJson()), candidate);
}

TEST(CleanupCandidate, ReadsLeniently) {
  const CleanupCandidate empty = CleanupCandidate::fromJson(Json::parse("[]"));
  // Without a readable date, modified becomes midnight on 1970-01-01 in local time.
  EXPECT_EQ(empty, (CleanupCandidate{.modified = localEpoch()}));
  EXPECT_EQ(formatIsoDateTime(localEpoch()), "1970-01-01T00:00:00.000");
  const CleanupCandidate odd = CleanupCandidate::fromJson(
      Json::parse(R"({"path": 1, "modified": "gestern", "reason": null, "sizeBytes": 12.7})"));
  // The number 12.7 is cut to 12, but the string "12" below is rejected, unlike in Artifact.
  EXPECT_EQ(odd, (CleanupCandidate{.modified = localEpoch(), .sizeBytes = 12}));
  EXPECT_EQ(CleanupCandidate::fromJson(Json::parse(R"({"sizeBytes": "12"})")).sizeBytes,
            std::nullopt);
}

TEST(CleanupCandidate, ReasonsCountDaysAndKeptRuns) {
  // Only 1 takes the singular "Tag"; 0 takes the plural like 2.
  EXPECT_EQ(olderThanReason(1), "älter als 1 Tag");
  EXPECT_EQ(olderThanReason(2), "älter als 2 Tage");
  EXPECT_EQ(olderThanReason(0), "älter als 0 Tage");
  EXPECT_EQ(beyondCountReason(10), "über die letzten 10 hinaus");
  EXPECT_EQ(beyondCountReason(0), "über die letzten 0 hinaus");
}

}  // namespace
}  // namespace anvilo
