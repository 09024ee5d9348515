#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/enums.h"
#include "models/upload_config.h"

namespace anvilo {

// The stores that the upload history and the store lookups know. The label
// also ends the first line of the annotation of an upload's git tag.
enum class StoreTarget { googlePlay, appStore, microsoftStore, macos };

// No fallback: an unknown store key reads as nothing (enumFromWire), so that
// history entries of unknown stores are dropped rather than misfiled.
template <>
struct EnumTraits<StoreTarget> {
  static constexpr std::string_view name = "StoreTarget";
  static constexpr std::array<EnumMember<StoreTarget>, 4> members{{
      {StoreTarget::googlePlay, "googlePlay", "Google Play"},
      {StoreTarget::appStore, "appStore", "App Store Connect"},
      {StoreTarget::microsoftStore, "microsoftStore", "Microsoft Store"},
      {StoreTarget::macos, "macos", "macOS"},
  }};
};

// The store that takes an artifact of this type: aab and apk go to Google Play,
// ipa to App Store Connect, msix to the Microsoft Store, app to macOS; nothing
// for web folders and other files.
std::optional<StoreTarget> storeTargetForArtifact(ArtifactType type);

// True when the project's upload configuration has a mode for the store's
// platform.
bool isConfigured(StoreTarget store, const UploadConfig& config);

// "1.4.0+27", "1.4.0", "–+27" or "–" (an en dash stands in for a missing name).
std::string formatVersion(const std::optional<std::string>& versionName,
                          std::optional<int64_t> buildNumber);

// One finished upload, as kept in the upload history ("uploads.json").
struct UploadRecord {
  std::string projectId;
  StoreTarget store = StoreTarget::googlePlay;
  // Finish time of the upload run, or the time of recording when it has none.
  TimePoint uploadedAt{};
  std::optional<std::string> versionName;
  std::optional<int64_t> buildNumber;
  std::optional<std::string> channel;    // title of the upload plan that ran
  std::optional<std::string> runId;      // the upload run
  std::optional<std::string> gitCommit;  // commit of the build that made the artifact
  std::optional<std::string> gitBranch;
  std::optional<std::string> tag;  // git tag set on that commit after the upload
  std::optional<std::string> releaseNotes;

  // Lenient, except that an entry without a non-blank "projectId", without one
  // of the four store keys (exact letter case) under "store" or without a
  // readable "uploadedAt" gives nothing; the history drops such entries.
  static std::optional<UploadRecord> fromJson(const Json& json);
  // Fields that are none are left out.
  Json toJson() const;

  std::string versionLabel() const { return formatVersion(versionName, buildNumber); }

  bool operator==(const UploadRecord&) const = default;
};

// The upload of the project to the store with the highest build number (a
// missing one counts as -1). The history is kept newest first, so among equal
// build numbers the record that stands first wins.
std::optional<UploadRecord> latestUploadOf(const std::vector<UploadRecord>& records,
                                           std::string_view projectId, StoreTarget store);

// What a store reports as its latest build of a project.
struct StoreBuildInfo {
  std::optional<int64_t> buildNumber;
  std::optional<std::string> versionName;
  std::optional<TimePoint> uploadedAt;

  static StoreBuildInfo fromJson(const Json& json);
  // All three keys, null where a value is missing.
  Json toJson() const;

  bool operator==(const StoreBuildInfo&) const = default;
};

// The answer of one store lookup: the store's latest build, or why the store
// could not be asked.
struct StoreLookup {
  std::optional<StoreBuildInfo> info;
  std::optional<std::string> error;

  // "info" is read only when it is an object.
  static StoreLookup fromJson(const Json& json);
  // Both keys always, null where a value is missing.
  Json toJson() const;

  bool operator==(const StoreLookup&) const = default;
};

// The newest known upload of a project to one store, from the local history or
// from the store itself. Not serialised.
struct LastUpload {
  StoreTarget store = StoreTarget::googlePlay;
  std::optional<std::string> versionName;
  std::optional<int64_t> buildNumber;
  std::optional<TimePoint> uploadedAt;
  bool fromStore = false;  // the values come from the store lookup

  // The local record wins unless the store reports a build number higher than
  // the record's (or the record has none); nothing when neither side knows an
  // upload.
  static std::optional<LastUpload> merge(StoreTarget store,
                                         const std::optional<UploadRecord>& record,
                                         const std::optional<StoreBuildInfo>& info);

  std::string versionLabel() const { return formatVersion(versionName, buildNumber); }

  bool operator==(const LastUpload&) const = default;
};

// The last uploads of a project, one per store that has one, in the stores'
// declaration order; `storeInfo` holds the store lookups known so far.
std::vector<LastUpload> lastUploadsOf(const std::vector<UploadRecord>& records,
                                      std::string_view projectId,
                                      const std::map<StoreTarget, StoreBuildInfo>& storeInfo = {});

// A build whose build number was already uploaded. Not serialised.
struct VersionConflict {
  std::optional<std::string> versionName;  // of the build about to start
  int64_t buildNumber = 0;
  std::vector<LastUpload> conflicts;            // uploads with an equal or higher build number
  int64_t nextBuildNumber = 0;                  // highest conflicting build number + 1
  std::optional<std::string> suggestedVersion;  // versionName with its last number raised

  // Nothing when the build number is none or no upload has an equal or higher one.
  static std::optional<VersionConflict> check(std::optional<int64_t> buildNumber,
                                              const std::vector<LastUpload>& uploads,
                                              const std::optional<std::string>& versionName);

  // The version with the last number of its leading dotted digit groups raised
  // by one: "1.2.3" gives "1.2.4", "2.0.9-beta" "2.0.10-beta", "1.09" "1.10",
  // "7" "8". Nothing for none or a version that does not start with a digit.
  // Works on the digits as text, so any length is fine.
  static std::optional<std::string> bumpPatch(const std::optional<std::string>& versionName);

  bool operator==(const VersionConflict&) const = default;
};

// Release notes proposed for an upload, with where they were drawn from.
struct ReleaseNotesSuggestion {
  std::string text;
  int64_t commitCount = 0;  // commits the notes were drawn from
  // Version label of the upload from which the commits were counted.
  std::optional<std::string> sinceVersionLabel;

  // Strict, unlike the other readers: this is a fresh answer of our own route,
  // so a wrong shape is a fault, not old data. Missing keys (or null) give the
  // empty text, 0 and nothing; a number for "commitCount" is truncated toward
  // zero (and clamped to the integer range). A value of another type, or a
  // non-object, throws std::invalid_argument with a German message naming the
  // key, e.g. „text" muss ein Text sein.
  static ReleaseNotesSuggestion fromJson(const Json& json);
  // "text" and "commitCount" always, "sinceVersionLabel" only when set.
  Json toJson() const;

  bool operator==(const ReleaseNotesSuggestion&) const = default;
};

}  // namespace anvilo
