#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "core/regex.h"
#include "core/service_origins.h"
#include "models/enums.h"

namespace anvilo {

// How a project's artifacts reach the stores and distribution channels: one
// mode per platform with the settings it needs, plus switches for all uploads.
// Travels in the project record under "upload".
struct UploadConfig {
  IosUploadMode iosMode = IosUploadMode::none;
  std::optional<std::string> ascApiKeyId;
  std::optional<std::string> ascApiIssuerId;
  std::optional<std::string> ascProvider;
  std::optional<std::string> iosLane;
  AndroidUploadMode androidMode = AndroidUploadMode::none;
  std::optional<std::string> playJsonKeyPath;
  std::string playTrack = "internal";
  bool playDraft = false;
  std::optional<std::string> androidLane;
  WindowsUploadMode windowsMode = WindowsUploadMode::none;
  std::optional<std::string> msStoreId;
  std::optional<std::string> msTenantId;
  std::optional<std::string> msClientId;
  bool validateBeforeUpload = true;
  bool skipUploadMetadata = true;
  bool autoUpload = false;
  std::optional<TimePoint> msClientSecretExpiresAt;
  std::string releaseNotesLanguage = "de-DE";
  MacosUploadMode macosMode = MacosUploadMode::none;
  std::optional<std::string> macSignIdentity;
  std::optional<std::string> githubRepo;
  std::optional<std::string> webhookUrl;
  std::optional<std::string> downloadBaseUrl;
  bool sparkle = false;
  std::optional<std::string> artifactServerUrl;
  std::optional<std::string> artifactPackage;
  std::optional<std::string> artifactSoftwareId;
  std::optional<std::string> artifactBucket;

  // Lenient: a non-object, unknown keys and unusable values give the defaults.
  static UploadConfig fromJson(const Json& json);
  // Defaults are left out, so the default configuration writes {}.
  Json toJson() const;

  // True when no platform has an upload mode.
  bool isEmpty() const;
  // The artifact server's base address without trailing slash: the configured
  // one, or the built-in origin when none is set.
  std::string artifactServer(const ServiceOrigins& origins = {}) const;
  // The update feed (appcast) address of the macOS mode, when it has one.
  std::optional<std::string> sparkleFeedUrl(const ServiceOrigins& origins = {}) const;

  bool operator==(const UploadConfig&) const = default;
};

struct Artifact;
struct Project;

struct UploadRules {
  // "AuthKey_<keyId>.p8", the name App Store Connect gives the key file.
  static std::string ascKeyFileName(std::string_view keyId);
  // Where the key file belongs; "<KEY-ID>" stands in for a missing key ID.
  static std::string ascKeyHintPath(const std::optional<std::string>& keyId);
  // Whether the upload of this artifact with the project's upload settings can
  // carry release notes: an ipa through altool (with bundle ID and issuer ID),
  // an aab or apk through the Google Play API, a macOS app through GitHub, a
  // webhook or the artifact server. The confirmation dialog offers its notes
  // field only then.
  static bool supportsReleaseNotes(const Artifact& artifact, const Project& project);
};

// Identifier patterns of the Microsoft Store and App Store Connect settings;
// callers test trimmed input.
struct StoreIdPatterns {
  // Tenant, client and issuer IDs.
  static const Regex& guid();
  // The twelve-character Microsoft Store ID.
  static const Regex& storeId();
};

}  // namespace anvilo
