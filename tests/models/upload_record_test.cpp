#include "models/upload_record.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace anvilo {
namespace {

TimePoint at(const char* text) { return parseIsoDateTime(text).value(); }

UploadRecord record(std::string projectId, StoreTarget store, std::optional<int64_t> buildNumber,
                    std::optional<std::string> runId = std::nullopt) {
  UploadRecord r;
  r.projectId = std::move(projectId);
  r.store = store;
  r.uploadedAt = at("2024-05-01T12:00:00.000");
  r.buildNumber = buildNumber;
  r.runId = std::move(runId);
  return r;
}

UploadRecord fullRecord() {
  UploadRecord r;
  r.projectId = "p1";
  r.store = StoreTarget::appStore;
  r.uploadedAt = at("2024-05-01T12:34:56.789");
  r.versionName = "1.4.0";
  r.buildNumber = 27;
  r.channel = "TestFlight";
  r.runId = "run-9";
  r.gitCommit = "abc123";
  r.gitBranch = "main";
  r.tag = "v1.4.0+27-ios";
  r.releaseNotes = "Fehler behoben";
  return r;
}

TEST(StoreTarget, WireKeysLabelsAndExactReading) {
  struct Case {
    StoreTarget store;
    const char* wire;
    const char* label;
  };
  const Case cases[] = {
      {StoreTarget::googlePlay, "googlePlay", "Google Play"},
      {StoreTarget::appStore, "appStore", "App Store Connect"},
      {StoreTarget::microsoftStore, "microsoftStore", "Microsoft Store"},
      {StoreTarget::macos, "macos", "macOS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(wire(c.store), c.wire);
    EXPECT_EQ(label(c.store), c.label);
    EXPECT_EQ(enumFromWire<StoreTarget>(c.wire), c.store);
  }
  EXPECT_EQ(enumFromWire<StoreTarget>("GooglePlay"), std::nullopt);
  EXPECT_EQ(enumFromWire<StoreTarget>("windows"), std::nullopt);
  EXPECT_EQ(enumValues<StoreTarget>(),
            (std::vector{StoreTarget::googlePlay, StoreTarget::appStore,
                         StoreTarget::microsoftStore, StoreTarget::macos}));
}

TEST(StoreTarget, ForArtifact) {
  struct Case {
    ArtifactType type;
    std::optional<StoreTarget> expected;
  };
  const Case cases[] = {
      {ArtifactType::aab, StoreTarget::googlePlay},
      {ArtifactType::apk, StoreTarget::googlePlay},
      {ArtifactType::ipa, StoreTarget::appStore},
      {ArtifactType::msix, StoreTarget::microsoftStore},
      {ArtifactType::app, StoreTarget::macos},
      {ArtifactType::webDir, std::nullopt},
      {ArtifactType::other, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.type));
    EXPECT_EQ(storeTargetForArtifact(c.type), c.expected);
  }
}

TEST(StoreTarget, IsConfiguredFollowsThePlatformMode) {
  const UploadConfig none;
  for (StoreTarget store : enumValues<StoreTarget>()) EXPECT_FALSE(isConfigured(store, none));

  UploadConfig android;
  android.androidMode = AndroidUploadMode::supply;
  UploadConfig ios;
  ios.iosMode = IosUploadMode::altool;
  UploadConfig windows;
  windows.windowsMode = WindowsUploadMode::partnerCenter;
  UploadConfig macos;
  macos.macosMode = MacosUploadMode::github;
  struct Case {
    const UploadConfig& config;
    StoreTarget configured;
  };
  const Case cases[] = {
      {android, StoreTarget::googlePlay},
      {ios, StoreTarget::appStore},
      {windows, StoreTarget::microsoftStore},
      {macos, StoreTarget::macos},
  };
  for (const auto& c : cases) {
    for (StoreTarget store : enumValues<StoreTarget>()) {
      SCOPED_TRACE(toString(c.configured) + " / " + toString(store));
      EXPECT_EQ(isConfigured(store, c.config), store == c.configured);
    }
  }
}

TEST(FormatVersion, JoinsNameAndBuildNumber) {
  struct Case {
    std::optional<std::string> name;
    std::optional<int64_t> build;
    const char* expected;
  };
  const Case cases[] = {
      {"1.4.0", 27, "1.4.0+27"},
      {"1.4.0", std::nullopt, "1.4.0"},
      {std::nullopt, std::nullopt, "–"},
      {std::nullopt, 27, "–+27"},
      {"2.0", -1, "2.0+-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatVersion(c.name, c.build), c.expected);
  }
  EXPECT_EQ(fullRecord().versionLabel(), "1.4.0+27");
}

TEST(UploadRecord, WritesAllKeysInOrderAndRoundTrips) {
  const char* text =
      R"({"projectId":"p1","store":"appStore","uploadedAt":"2024-05-01T12:34:56.789",)"
      R"("versionName":"1.4.0","buildNumber":27,"channel":"TestFlight","runId":"run-9",)"
      R"("gitCommit":"abc123","gitBranch":"main","tag":"v1.4.0+27-ios",)"
      R"("releaseNotes":"Fehler behoben"})";
  EXPECT_EQ(fullRecord().toJson().dump(), text);
  EXPECT_EQ(UploadRecord::fromJson(Json::parse(text)), fullRecord());
}

TEST(UploadRecord, MinimalRecordWritesOnlyTheRequiredKeys) {
  UploadRecord minimal = record("p1", StoreTarget::macos, std::nullopt);
  EXPECT_EQ(minimal.toJson().dump(),
            R"({"projectId":"p1","store":"macos","uploadedAt":"2024-05-01T12:00:00.000"})");
  EXPECT_EQ(UploadRecord::fromJson(minimal.toJson()), minimal);
  EXPECT_EQ(minimal.versionLabel(), "–");
}

TEST(UploadRecord, ReadsLenientlyAndDropsEntriesWithoutRequiredFields) {
  const char* base = R"("projectId":"p1","store":"googlePlay","uploadedAt":"2024-05-01T12:00:00")";
  auto with = [](auto change) {
    UploadRecord r = record("p1", StoreTarget::googlePlay, std::nullopt);
    change(r);
    return r;
  };
  struct Case {
    std::string json;
    std::optional<UploadRecord> expected;
  };
  const Case cases[] = {
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {R"({"store":"googlePlay","uploadedAt":"2024-05-01T12:00:00"})", std::nullopt},
      {R"({"projectId":"  ","store":"googlePlay","uploadedAt":"2024-05-01T12:00:00"})",
       std::nullopt},
      {R"({"projectId":7,"store":"googlePlay","uploadedAt":"2024-05-01T12:00:00"})", std::nullopt},
      {R"({"projectId":"p1","uploadedAt":"2024-05-01T12:00:00"})", std::nullopt},
      {R"({"projectId":"p1","store":"GooglePlay","uploadedAt":"2024-05-01T12:00:00"})",
       std::nullopt},
      {R"({"projectId":"p1","store":0,"uploadedAt":"2024-05-01T12:00:00"})", std::nullopt},
      {R"({"projectId":"p1","store":"googlePlay"})", std::nullopt},
      {R"({"projectId":"p1","store":"googlePlay","uploadedAt":" "})", std::nullopt},
      {R"({"projectId":"p1","store":"googlePlay","uploadedAt":"gestern"})", std::nullopt},
      {R"({"projectId":"p1","store":"googlePlay","uploadedAt":1714564800})", std::nullopt},
      {std::string("{") + base + "}", with([](UploadRecord&) {})},
      {std::string("{") + base + R"(,"buildNumber":"42"})",
       with([](UploadRecord& r) { r.buildNumber = 42; })},
      {std::string("{") + base + R"(,"buildNumber":42.9})",
       with([](UploadRecord& r) { r.buildNumber = 42; })},
      {std::string("{") + base + R"(,"buildNumber":"viele","versionName":" ","tag":3})",
       with([](UploadRecord&) {})},
      {std::string("{") + base + R"(,"channel":null,"runId":[],"gitCommit":{},"extra":1})",
       with([](UploadRecord&) {})},
      {std::string("{") + base + R"(,"releaseNotes":" - neu\n"})",
       with([](UploadRecord& r) { r.releaseNotes = " - neu\n"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(UploadRecord::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(UploadRecord, TagCanBeSetAndClearedOnACopy) {
  UploadRecord tagged = record("p1", StoreTarget::googlePlay, 3);
  tagged.tag = "v3";
  UploadRecord copy = tagged;
  copy.tag.reset();
  EXPECT_EQ(copy.toJson().contains("tag"), false);
  copy.tag = "v3";
  EXPECT_EQ(copy, tagged);
}

TEST(LatestUploadOf, PicksTheHighestBuildNumberFirstWinningTies) {
  const std::vector<UploadRecord> history = {
      record("p1", StoreTarget::googlePlay, std::nullopt, "none"),
      record("p1", StoreTarget::googlePlay, 10, "newer-10"),
      record("p2", StoreTarget::googlePlay, 99, "other-project"),
      record("p1", StoreTarget::appStore, 50, "other-store"),
      record("p1", StoreTarget::googlePlay, 10, "older-10"),
      record("p1", StoreTarget::googlePlay, 9, "nine"),
  };
  struct Case {
    std::string projectId;
    StoreTarget store;
    std::optional<std::string> runId;
  };
  const Case cases[] = {
      {"p1", StoreTarget::googlePlay, "newer-10"},
      {"p1", StoreTarget::appStore, "other-store"},
      {"p2", StoreTarget::googlePlay, "other-project"},
      {"p1", StoreTarget::macos, std::nullopt},
      {"P1", StoreTarget::googlePlay, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projectId + " " + toString(c.store));
    auto latest = latestUploadOf(history, c.projectId, c.store);
    EXPECT_EQ(latest ? latest->runId : std::nullopt, c.runId);
  }

  // Without build numbers the first one stays.
  const std::vector<UploadRecord> unnumbered = {
      record("p1", StoreTarget::macos, std::nullopt, "first"),
      record("p1", StoreTarget::macos, std::nullopt, "second"),
  };
  EXPECT_EQ(latestUploadOf(unnumbered, "p1", StoreTarget::macos)->runId, "first");
  EXPECT_EQ(latestUploadOf({}, "p1", StoreTarget::macos), std::nullopt);
}

TEST(LastUpload, MergeTakesTheNewerSide) {
  UploadRecord local = record("p1", StoreTarget::googlePlay, 12);
  local.versionName = "1.0.0";
  UploadRecord unnumbered = record("p1", StoreTarget::googlePlay, std::nullopt);
  auto info = [](std::optional<int64_t> build) {
    return StoreBuildInfo{build, "1.1.0", at("2024-06-01T08:00:00")};
  };
  const LastUpload fromLocal{StoreTarget::googlePlay, "1.0.0", 12, local.uploadedAt, false};
  const LastUpload fromStore13{StoreTarget::googlePlay, "1.1.0", 13, at("2024-06-01T08:00:00"),
                               true};
  const LastUpload fromStore5{StoreTarget::googlePlay, "1.1.0", 5, at("2024-06-01T08:00:00"), true};
  const LastUpload unnumberedLocal{StoreTarget::googlePlay, std::nullopt, std::nullopt,
                                   unnumbered.uploadedAt, false};
  struct Case {
    const char* name;
    std::optional<UploadRecord> record;
    std::optional<StoreBuildInfo> info;
    std::optional<LastUpload> expected;
  };
  const Case cases[] = {
      {"equal build numbers: local", local, info(12), fromLocal},
      {"store higher: store", local, info(13), fromStore13},
      {"store lower: local", local, info(11), fromLocal},
      {"store without build number: local", local, info(std::nullopt), fromLocal},
      {"no store info: local", local, std::nullopt, fromLocal},
      {"nothing known", std::nullopt, info(std::nullopt), std::nullopt},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
      {"store only", std::nullopt, info(5), fromStore5},
      {"record without build number: store", unnumbered, info(5), fromStore5},
      {"record without build number, no store number", unnumbered, info(std::nullopt),
       unnumberedLocal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastUpload::merge(StoreTarget::googlePlay, c.record, c.info), c.expected);
  }
}

TEST(LastUploadsOf, OnePerKnownStoreInDeclarationOrder) {
  const std::vector<UploadRecord> history = {
      record("p1", StoreTarget::macos, 4),
      record("p1", StoreTarget::googlePlay, 20),
      record("p1", StoreTarget::googlePlay, 21),
      record("p2", StoreTarget::appStore, 7),
  };
  const std::map<StoreTarget, StoreBuildInfo> info = {
      {StoreTarget::microsoftStore, StoreBuildInfo{3, "0.3", std::nullopt}},
      {StoreTarget::googlePlay, StoreBuildInfo{20, "2.0", std::nullopt}},
      {StoreTarget::appStore, StoreBuildInfo{std::nullopt, "9.9", std::nullopt}},
  };
  auto uploads = lastUploadsOf(history, "p1", info);
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].store, StoreTarget::googlePlay);
  EXPECT_EQ(uploads[0].buildNumber, 21);
  EXPECT_FALSE(uploads[0].fromStore);
  EXPECT_EQ(uploads[1].store, StoreTarget::microsoftStore);
  EXPECT_EQ(uploads[1].versionLabel(), "0.3+3");
  EXPECT_TRUE(uploads[1].fromStore);
  EXPECT_EQ(uploads[2].store, StoreTarget::macos);
  EXPECT_EQ(uploads[2].buildNumber, 4);

  EXPECT_TRUE(lastUploadsOf(history, "p3").empty());
  EXPECT_EQ(lastUploadsOf(history, "p2").size(), 1u);
}

TEST(VersionConflict, CheckFindsEqualOrHigherBuildNumbers) {
  auto upload = [](StoreTarget store, std::optional<int64_t> build) {
    return LastUpload{store, "1.2.3", build, std::nullopt, false};
  };
  const LastUpload play12 = upload(StoreTarget::googlePlay, 12);
  const LastUpload play11 = upload(StoreTarget::googlePlay, 11);
  const LastUpload ios15 = upload(StoreTarget::appStore, 15);
  const LastUpload macNone = upload(StoreTarget::macos, std::nullopt);
  struct Case {
    const char* name;
    std::optional<int64_t> buildNumber;
    std::vector<LastUpload> uploads;
    std::vector<LastUpload> conflicts;  // empty: no conflict
    int64_t next;
  };
  const Case cases[] = {
      {"equal", 12, {play12}, {play12}, 13},
      {"lower only", 12, {play11}, {}, 0},
      {"no build number", std::nullopt, {play12}, {}, 0},
      {"no uploads", 12, {}, {}, 0},
      {"unnumbered uploads never conflict", 0, {macNone}, {}, 0},
      {"highest plus one, given order kept",
       12,
       {ios15, play11, macNone, play12},
       {ios15, play12},
       16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conflict = VersionConflict::check(c.buildNumber, c.uploads, "1.2.3");
    if (c.conflicts.empty()) {
      EXPECT_EQ(conflict, std::nullopt);
      continue;
    }
    ASSERT_TRUE(conflict.has_value());
    EXPECT_EQ(conflict->versionName, "1.2.3");
    EXPECT_EQ(conflict->buildNumber, *c.buildNumber);
    EXPECT_EQ(conflict->conflicts, c.conflicts);
    EXPECT_EQ(conflict->nextBuildNumber, c.next);
    EXPECT_EQ(conflict->suggestedVersion, "1.2.4");
  }
  auto unnamed = VersionConflict::check(12, {play12}, std::nullopt);
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->versionName, std::nullopt);
  EXPECT_EQ(unnamed->suggestedVersion, std::nullopt);
}

TEST(VersionConflict, BumpPatchRaisesTheLastLeadingNumber) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.4"},
      {"2.0.9-beta", "2.0.10-beta"},
      {"7", "8"},
      {"1.2.3+4", "1.2.4+4"},
      {"1.09", "1.10"},
      {"1.2.099", "1.2.100"},
      {"0.0.0", "0.0.1"},
      {"1.2.", "1.3."},
      {"  1.2.3  ", "1.2.4"},
      {"1.999", "1.1000"},
      {"1.2.3.4.5", "1.2.3.4.6"},
      {"99999999999999999999999", "100000000000000000000000"},
      {"1.123456789012345678901234567890-rc1", "1.123456789012345678901234567891-rc1"},
      {"v1.2.3", std::nullopt},
      {"beta", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or("<none>"));
    EXPECT_EQ(VersionConflict::bumpPatch(c.version), c.expected);
  }
}

TEST(StoreBuildInfo, WritesAllKeysWithNullsAndRoundTrips) {
  const StoreBuildInfo full{31, "2.1.0", at("2024-06-01T08:00:00.250")};
  const char* text =
      R"({"buildNumber":31,"versionName":"2.1.0","uploadedAt":"2024-06-01T08:00:00.250"})";
  EXPECT_EQ(full.toJson().dump(), text);
  EXPECT_EQ(StoreBuildInfo::fromJson(Json::parse(text)), full);
  EXPECT_EQ(StoreBuildInfo().toJson().dump(),
            R"({"buildNumber":null,"versionName":null,"uploadedAt":null})");
  EXPECT_EQ(StoreBuildInfo::fromJson(StoreBuildInfo().toJson()), StoreBuildInfo());
  EXPECT_EQ(StoreBuildInfo::fromJson(
                Json::parse(R"({"buildNumber":"31","versionName":"","uploadedAt":"bald"})")),
            (StoreBuildInfo{31, std::nullopt, std::nullopt}));
}

TEST(StoreLookup, ReadsInfoOnlyFromAnObject) {
  const StoreLookup found{StoreBuildInfo{31, "2.1.0", std::nullopt}, std::nullopt};
  EXPECT_EQ(found.toJson().dump(),
            R"({"info":{"buildNumber":31,"versionName":"2.1.0","uploadedAt":null},"error":null})");
  EXPECT_EQ(StoreLookup::fromJson(found.toJson()), found);

  const StoreLookup failed{std::nullopt, "Kein Zugang"};
  EXPECT_EQ(failed.toJson().dump(), R"({"info":null,"error":"Kein Zugang"})");
  EXPECT_EQ(StoreLookup::fromJson(failed.toJson()), failed);

  struct Case {
    const char* json;
    StoreLookup expected;
  };
  const Case cases[] = {
      {R"({"info":[{"buildNumber":3}]})", StoreLookup{}},
      {R"({"info":"3","error":" "})", StoreLookup{}},
      {R"({"info":{},"error":5})", StoreLookup{StoreBuildInfo{}, std::nullopt}},
      {"[]", StoreLookup{}},
      {"null", StoreLookup{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(StoreLookup::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(ReleaseNotesSuggestion, ReadsAndWrites) {
  const ReleaseNotesSuggestion empty = ReleaseNotesSuggestion::fromJson(Json::parse("{}"));
  EXPECT_EQ(empty, (ReleaseNotesSuggestion{"", 0, std::nullopt}));
  EXPECT_EQ(empty.toJson().dump(), R"({"text":"","commitCount":0})");

  const ReleaseNotesSuggestion full{"- Neu\n- Schneller", 4, "1.3.0+20"};
  const char* text =
      R"({"text":"- Neu\n- Schneller","commitCount":4,"sinceVersionLabel":"1.3.0+20"})";
  EXPECT_EQ(full.toJson().dump(), text);
  EXPECT_EQ(ReleaseNotesSuggestion::fromJson(Json::parse(text)), full);

  struct Case {
    const char* json;
    ReleaseNotesSuggestion expected;
  };
  const Case cases[] = {
      {R"({"commitCount":4.9})", {"", 4, std::nullopt}},
      {R"({"commitCount":-2.5})", {"", -2, std::nullopt}},
      {R"({"commitCount":1e300})", {"", INT64_MAX, std::nullopt}},
      {R"({"commitCount":18446744073709551615})", {"", INT64_MAX, std::nullopt}},
      {R"({"text":null,"commitCount":null,"sinceVersionLabel":null})", {"", 0, std::nullopt}},
      {R"({"text":" ","sinceVersionLabel":"","other":[1]})", {" ", 0, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReleaseNotesSuggestion::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(ReleaseNotesSuggestion, WrongTypesAreFormatErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"text":5})", "„text\" muss ein Text sein."},
      {R"({"text":["a"]})", "„text\" muss ein Text sein."},
      {R"({"commitCount":"4"})", "„commitCount\" muss eine Zahl sein."},
      {R"({"commitCount":true})", "„commitCount\" muss eine Zahl sein."},
      {R"({"sinceVersionLabel":{}})", "„sinceVersionLabel\" muss ein Text sein."},
      {R"([])", "Der Vorschlag für Release Notes muss ein JSON-Objekt sein."},
      {R"("text")", "Der Vorschlag für Release Notes muss ein JSON-Objekt sein."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ReleaseNotesSuggestion::fromJson(Json::parse(c.json));
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace anvilo
