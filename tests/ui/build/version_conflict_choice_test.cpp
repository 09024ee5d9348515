/*
 * Feeds hand-made uploads through VersionConflict::check and compares what two functions make of
 * the conflict. resolveVersionConflict turns a choice and the write-back flag into the version
 * name and build number to use, and versionConflictOptions lists the buttons to offer with their
 * order, label and style. Both tests walk a table without any window or backend, and SCOPED_TRACE
 * names the row that failed.
 */
#include "ui/build/version_conflict_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace anvilo::test {
namespace {

using Choice = VersionConflictChoice;
using Kind = VersionConflictButtonKind;

LastUpload upload(StoreTarget store, std::optional<std::string> version, int64_t build) {
  LastUpload last;
  last.store = store;
  last.versionName = std::move(version);
  last.buildNumber = build;
  return last;
}

// The conflict as the build tab computes it.
VersionConflict conflictOf(std::optional<std::string> version, int64_t build,
                           std::vector<LastUpload> uploads) {
  std::optional<VersionConflict> conflict = VersionConflict::check(build, uploads, version);
  EXPECT_TRUE(conflict);
  // EXPECT_TRUE does not stop the test, so a missing conflict is replaced by a default one instead
  // of reading an empty optional.
  return conflict.value_or(VersionConflict{});
}

TEST(VersionConflictChoice, EachChoiceYieldsItsVersionAndBuildNumber) {
  // Build 12 lies below the uploaded 15, so the next free number is 16. The case after it shows
  // that an equal number conflicts as well: 7 against 7 gives 8.
  const VersionConflict raised =
      conflictOf("1.4.9", 12, {upload(StoreTarget::googlePlay, "1.4.9", 15)});
  const VersionConflict equal = conflictOf("2.0.0-beta", 7, {upload(StoreTarget::appStore, {}, 7)});
  const VersionConflict nameless = conflictOf({}, 41, {upload(StoreTarget::macos, "1.0.0", 41)});
  // The higher of several conflicting uploads sets the next free number.
  const VersionConflict several = conflictOf(
      "3.1", 20,
      {upload(StoreTarget::googlePlay, "3.1", 22), upload(StoreTarget::appStore, "3.0", 30)});

  struct Case {
    const char* name;
    // Only a reference, which works because the conflicts are named locals that outlive the table.
    const VersionConflict& conflict;
    Choice choice;
    bool writeBack;
    VersionConflictResult expected;
  };
  // Expected values read build number, choice, version name, write-back. Raising the version
  // increases its last number and keeps a suffix: 1.4.9 becomes 1.4.10, 2.0.0-beta becomes
  // 2.0.1-beta and 3.1 becomes 3.2. The build number rises with it, and only building anyway keeps
  // both as they were.
  const std::vector<Case> cases = {
      {"raise build",
       raised,
       Choice::bumpBuildNumber,
       false,
       {16, Choice::bumpBuildNumber, "1.4.9", false}},
      {"raise version",
       raised,
       Choice::bumpVersion,
       true,
       {16, Choice::bumpVersion, "1.4.10", true}},
      {"anyway", raised, Choice::buildAnyway, true, {12, Choice::buildAnyway, "1.4.9", true}},
      {"equal, raise build",
       equal,
       Choice::bumpBuildNumber,
       true,
       {8, Choice::bumpBuildNumber, "2.0.0-beta", true}},
      {"equal, raise version",
       equal,
       Choice::bumpVersion,
       false,
       {8, Choice::bumpVersion, "2.0.1-beta", false}},
      {"no name, raise build",
       nameless,
       Choice::bumpBuildNumber,
       false,
       {42, Choice::bumpBuildNumber, std::nullopt, false}},
      {"no name, anyway",
       nameless,
       Choice::buildAnyway,
       false,
       {41, Choice::buildAnyway, std::nullopt, false}},
      // Not offered, but harmless: the form keeps its version.
      {"no name, raise version",
       nameless,
       Choice::bumpVersion,
       true,
       {42, Choice::bumpVersion, std::nullopt, true}},
      {"several, raise build",
       several,
       Choice::bumpBuildNumber,
       false,
       {31, Choice::bumpBuildNumber, "3.1", false}},
      {"several, raise version",
       several,
       Choice::bumpVersion,
       false,
       {31, Choice::bumpVersion, "3.2", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveVersionConflict(c.conflict, c.choice, c.writeBack), c.expected);
  }
}

TEST(VersionConflictChoice, OptionsInButtonOrder) {
  struct Case {
    const char* name;
    // Held by value, since conflictOf returns a temporary here and a reference would dangle once
    // the table is built.
    VersionConflict conflict;
    std::vector<VersionConflictOption> expected;
  };
  // The version button needs a name with a number to raise, so it is missing both without a name
  // and for "beta". The build number button remains in both cases and shows a dash for the absent
  // name.
  const std::vector<Case> cases = {
      {"with suggestion",
       conflictOf("1.4.9", 12, {upload(StoreTarget::googlePlay, "1.4.9", 15)}),
       {{Choice::buildAnyway, "Trotzdem bauen", Kind::text},
        {Choice::bumpVersion, "Auf 1.4.10+16", Kind::outlined},
        {Choice::bumpBuildNumber, "Auf 1.4.9+16", Kind::filled}}},
      {"without version name",
       conflictOf({}, 41, {upload(StoreTarget::googlePlay, {}, 41)}),
       {{Choice::buildAnyway, "Trotzdem bauen", Kind::text},
        {Choice::bumpBuildNumber, "Auf –+42", Kind::filled}}},
      {"version that cannot be raised",
       conflictOf("beta", 3, {upload(StoreTarget::appStore, "beta", 5)}),
       {{Choice::buildAnyway, "Trotzdem bauen", Kind::text},
        {Choice::bumpBuildNumber, "Auf beta+6", Kind::filled}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versionConflictOptions(c.conflict), c.expected);
  }
}

}  // namespace
}  // namespace anvilo::test
