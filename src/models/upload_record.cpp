#include "models/upload_record.h"

#include <algorithm>
#include <limits>

#include "core/json_strict.h"
#include "core/regex.h"
#include "core/strings.h"

namespace anvilo {

std::optional<StoreTarget> storeTargetForArtifact(ArtifactType type) {
  switch (type) {
    case ArtifactType::aab:
    case ArtifactType::apk:
      return StoreTarget::googlePlay;
    case ArtifactType::ipa:
      return StoreTarget::appStore;
    case ArtifactType::msix:
      return StoreTarget::microsoftStore;
    case ArtifactType::app:
      return StoreTarget::macos;
    case ArtifactType::webDir:
    case ArtifactType::other:
      break;
  }
  return std::nullopt;
}

bool isConfigured(StoreTarget store, const UploadConfig& config) {
  switch (store) {
    case StoreTarget::googlePlay:
      return config.androidMode != AndroidUploadMode::none;
    case StoreTarget::appStore:
      return config.iosMode != IosUploadMode::none;
    case StoreTarget::microsoftStore:
      return config.windowsMode != WindowsUploadMode::none;
    case StoreTarget::macos:
      return config.macosMode != MacosUploadMode::none;
  }
  return false;
}

std::string formatVersion(const std::optional<std::string>& versionName,
                          std::optional<int64_t> buildNumber) {
  std::string label = versionName.value_or("–");
  if (buildNumber) label += "+" + std::to_string(*buildNumber);
  return label;
}

std::optional<UploadRecord> UploadRecord::fromJson(const Json& json) {
  const Json& storeValue = jsonAt(json, "store");
  if (!storeValue.is_string()) return std::nullopt;
  std::optional<StoreTarget> store =
      enumFromWire<StoreTarget>(storeValue.get_ref<const std::string&>());
  std::optional<std::string> projectId = jsonString(jsonAt(json, "projectId"));
  std::optional<TimePoint> uploadedAt = jsonDate(jsonAt(json, "uploadedAt"));
  if (!store || !projectId || !uploadedAt) return std::nullopt;

  UploadRecord record;
  record.projectId = std::move(*projectId);
  record.store = *store;
  record.uploadedAt = *uploadedAt;
  record.versionName = jsonString(jsonAt(json, "versionName"));
  record.buildNumber = jsonInt(jsonAt(json, "buildNumber"));
  record.channel = jsonString(jsonAt(json, "channel"));
  record.runId = jsonString(jsonAt(json, "runId"));
  record.gitCommit = jsonString(jsonAt(json, "gitCommit"));
  record.gitBranch = jsonString(jsonAt(json, "gitBranch"));
  record.tag = jsonString(jsonAt(json, "tag"));
  record.releaseNotes = jsonString(jsonAt(json, "releaseNotes"));
  return record;
}

Json UploadRecord::toJson() const {
  return pruneJson(Json{
      {"projectId", projectId},
      {"store", store},
      {"uploadedAt", formatIsoDateTime(uploadedAt)},
      {"versionName", jsonOrNull(versionName)},
      {"buildNumber", jsonOrNull(buildNumber)},
      {"channel", jsonOrNull(channel)},
      {"runId", jsonOrNull(runId)},
      {"gitCommit", jsonOrNull(gitCommit)},
      {"gitBranch", jsonOrNull(gitBranch)},
      {"tag", jsonOrNull(tag)},
      {"releaseNotes", jsonOrNull(releaseNotes)},
  });
}

std::optional<UploadRecord> latestUploadOf(const std::vector<UploadRecord>& records,
                                           std::string_view projectId, StoreTarget store) {
  const UploadRecord* best = nullptr;
  for (const UploadRecord& record : records) {
    if (record.projectId != projectId || record.store != store) continue;
    // Strictly higher only, so the newest (first) of equal build numbers stays.
    if (best == nullptr || record.buildNumber.value_or(-1) > best->buildNumber.value_or(-1)) {
      best = &record;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

StoreBuildInfo StoreBuildInfo::fromJson(const Json& json) {
  StoreBuildInfo info;
  info.buildNumber = jsonInt(jsonAt(json, "buildNumber"));
  info.versionName = jsonString(jsonAt(json, "versionName"));
  info.uploadedAt = jsonDate(jsonAt(json, "uploadedAt"));
  return info;
}

Json StoreBuildInfo::toJson() const {
  return Json{
      {"buildNumber", jsonOrNull(buildNumber)},
      {"versionName", jsonOrNull(versionName)},
      {"uploadedAt", jsonOrNull(uploadedAt)},
  };
}

StoreLookup StoreLookup::fromJson(const Json& json) {
  StoreLookup lookup;
  const Json& info = jsonAt(json, "info");
  if (info.is_object()) lookup.info = StoreBuildInfo::fromJson(info);
  lookup.error = jsonString(jsonAt(json, "error"));
  return lookup;
}

Json StoreLookup::toJson() const {
  return Json{
      {"info", info ? info->toJson() : Json()},
      {"error", jsonOrNull(error)},
  };
}

std::optional<LastUpload> LastUpload::merge(StoreTarget store,
                                            const std::optional<UploadRecord>& record,
                                            const std::optional<StoreBuildInfo>& info) {
  bool localWins = !info || !info->buildNumber ||
                   (record && record->buildNumber && *record->buildNumber >= *info->buildNumber);
  if (localWins) {
    if (!record) return std::nullopt;
    return LastUpload{store, record->versionName, record->buildNumber, record->uploadedAt, false};
  }
  return LastUpload{store, info->versionName, info->buildNumber, info->uploadedAt, true};
}

std::vector<LastUpload> lastUploadsOf(const std::vector<UploadRecord>& records,
                                      std::string_view projectId,
                                      const std::map<StoreTarget, StoreBuildInfo>& storeInfo) {
  std::vector<LastUpload> uploads;
  for (StoreTarget store : enumValues<StoreTarget>()) {
    std::optional<StoreBuildInfo> info;
    if (auto found = storeInfo.find(store); found != storeInfo.end()) info = found->second;
    if (auto upload = LastUpload::merge(store, latestUploadOf(records, projectId, store), info)) {
      uploads.push_back(std::move(*upload));
    }
  }
  return uploads;
}

std::optional<VersionConflict> VersionConflict::check(
    std::optional<int64_t> buildNumber, const std::vector<LastUpload>& uploads,
    const std::optional<std::string>& versionName) {
  if (!buildNumber) return std::nullopt;
  VersionConflict conflict;
  conflict.versionName = versionName;
  conflict.buildNumber = *buildNumber;
  int64_t highest = *buildNumber;
  for (const LastUpload& upload : uploads) {
    if (!upload.buildNumber || *upload.buildNumber < *buildNumber) continue;
    conflict.conflicts.push_back(upload);
    highest = std::max(highest, *upload.buildNumber);
  }
  if (conflict.conflicts.empty()) return std::nullopt;
  // Saturate rather than overflow: a build number at the very top has no successor.
  conflict.nextBuildNumber = highest == std::numeric_limits<int64_t>::max() ? highest : highest + 1;
  conflict.suggestedVersion = bumpPatch(versionName);
  return conflict;
}

namespace {

// A decimal digit text plus one, without leading zeros ("009" gives "10").
std::string incrementDecimal(std::string_view digits) {
  size_t firstNonZero = digits.find_first_not_of('0');
  std::string number(firstNonZero == std::string_view::npos ? "0" : digits.substr(firstNonZero));
  for (size_t i = number.size(); i-- > 0;) {
    if (number[i] != '9') {
      ++number[i];
      return number;
    }
    number[i] = '0';
  }
  return "1" + number;
}

}  // namespace

std::optional<std::string> VersionConflict::bumpPatch(
    const std::optional<std::string>& versionName) {
  if (!versionName) return std::nullopt;
  static const Regex pattern(R"(^((?:\d+\.)*)(\d+)(.*)$)");
  std::string_view text = trim(*versionName);
  std::optional<RegexMatch> match = pattern.find(text);
  if (!match) return std::nullopt;
  std::string bumped(match->str(1));
  bumped += incrementDecimal(match->str(2));
  bumped += match->str(3);
  return bumped;
}

ReleaseNotesSuggestion ReleaseNotesSuggestion::fromJson(const Json& json) {
  requireJsonObject(json, "Der Vorschlag für Release Notes");
  ReleaseNotesSuggestion suggestion;
  suggestion.text = strictText(json, "text").value_or("");
  suggestion.commitCount = strictClampedInt(json, "commitCount").value_or(0);
  suggestion.sinceVersionLabel = strictText(json, "sinceVersionLabel");
  return suggestion;
}

Json ReleaseNotesSuggestion::toJson() const {
  Json json{{"text", text}, {"commitCount", commitCount}};
  if (sinceVersionLabel) json["sinceVersionLabel"] = *sinceVersionLabel;
  return json;
}

}  // namespace anvilo
