/*
 * Reads and writes a project's upload settings and derives from them what an upload needs: the
 * artifact server's address, the update feed's address, the key file's name and whether release
 * notes can go along. Writing turns each default or absent setting into null and then prunes the
 * nulls, and reading puts the same defaults back, so the defaults used on both sides have to
 * agree. The mode of a platform steers the derived answers; the other settings matter only where
 * the chosen mode asks for them.
 */
#include "models/upload_config.h"

#include "core/strings.h"
#include "models/artifact.h"
#include "models/project.h"

namespace anvilo {
namespace {

// Both texts repeat the member initializers in UploadConfig and must stay equal to them, or a
// default-built configuration would no longer write {}. Since a default is not stored, changing
// one also changes what existing records without the key read as.
constexpr std::string_view kDefaultPlayTrack = "internal";
constexpr std::string_view kDefaultReleaseNotesLanguage = "de-DE";

// A mode that is none is not written.
template <typename E>
Json modeOrNull(E mode) {
  // Compares with the fallback of the enum's traits, the value enumFromJson gives for a missing
  // key, so leaving the mode out loses nothing.
  return mode == EnumTraits<E>::fallback ? Json() : Json(mode);
}

// A switch is written only when it differs from its default.
Json boolUnlessDefault(bool value, bool defaultValue) {
  return value == defaultValue ? Json() : Json(value);
}

// Leaves out a text equal to its default: playTrack "internal" gives null and is pruned, "beta" is
// written.
Json textUnlessDefault(const std::string& value, std::string_view defaultValue) {
  return value == defaultValue ? Json() : Json(value);
}

}  // namespace

UploadConfig UploadConfig::fromJson(const Json& json) {
  // Gives an optional text, so a missing key stays absent instead of turning into an empty text.
  auto text = [&json](std::string_view key) { return jsonString(jsonAt(json, key)); };
  auto flag = [&json](std::string_view key, bool fallback) {
    return jsonBool(jsonAt(json, key), fallback);
  };
  UploadConfig config;
  config.iosMode = enumFromJson<IosUploadMode>(jsonAt(json, "iosMode"));
  config.ascApiKeyId = text("ascApiKeyId");
  config.ascApiIssuerId = text("ascApiIssuerId");
  config.ascProvider = text("ascProvider");
  config.iosLane = text("iosLane");
  config.androidMode = enumFromJson<AndroidUploadMode>(jsonAt(json, "androidMode"));
  config.playJsonKeyPath = text("playJsonKeyPath");
  config.playTrack = jsonStringOr(jsonAt(json, "playTrack"), kDefaultPlayTrack);
  config.playDraft = flag("playDraft", false);
  config.androidLane = text("androidLane");
  config.windowsMode = enumFromJson<WindowsUploadMode>(jsonAt(json, "windowsMode"));
  config.msStoreId = text("msStoreId");
  config.msTenantId = text("msTenantId");
  config.msClientId = text("msClientId");
  // This switch and the next are on by default, so a missing key must read as true. The fallbacks
  // here pair with the defaults given to boolUnlessDefault in toJson; if they differed, a switch
  // left out on writing would come back flipped.
  config.validateBeforeUpload = flag("validateBeforeUpload", true);
  config.skipUploadMetadata = flag("skipUploadMetadata", true);
  config.autoUpload = flag("autoUpload", false);
  config.msClientSecretExpiresAt = jsonDate(jsonAt(json, "msClientSecretExpiresAt"));
  config.releaseNotesLanguage =
      jsonStringOr(jsonAt(json, "releaseNotesLanguage"), kDefaultReleaseNotesLanguage);
  config.macosMode = enumFromJson<MacosUploadMode>(jsonAt(json, "macosMode"));
  config.macSignIdentity = text("macSignIdentity");
  config.githubRepo = text("githubRepo");
  config.webhookUrl = text("webhookUrl");
  config.downloadBaseUrl = text("downloadBaseUrl");
  config.sparkle = flag("sparkle", false);
  config.artifactServerUrl = text("artifactServerUrl");
  config.artifactPackage = text("artifactPackage");
  config.artifactSoftwareId = text("artifactSoftwareId");
  config.artifactBucket = text("artifactBucket");
  return config;
}

Json UploadConfig::toJson() const {
  Json json = Json::object();
  json["iosMode"] = modeOrNull(iosMode);
  json["ascApiKeyId"] = jsonOrNull(ascApiKeyId);
  json["ascApiIssuerId"] = jsonOrNull(ascApiIssuerId);
  json["ascProvider"] = jsonOrNull(ascProvider);
  json["iosLane"] = jsonOrNull(iosLane);
  json["androidMode"] = modeOrNull(androidMode);
  json["playJsonKeyPath"] = jsonOrNull(playJsonKeyPath);
  json["playTrack"] = textUnlessDefault(playTrack, kDefaultPlayTrack);
  json["playDraft"] = boolUnlessDefault(playDraft, false);
  json["androidLane"] = jsonOrNull(androidLane);
  json["windowsMode"] = modeOrNull(windowsMode);
  json["msStoreId"] = jsonOrNull(msStoreId);
  json["msTenantId"] = jsonOrNull(msTenantId);
  json["msClientId"] = jsonOrNull(msClientId);
  // For these two the value false is the one that gets stored; true becomes null and is dropped.
  json["validateBeforeUpload"] = boolUnlessDefault(validateBeforeUpload, true);
  json["skipUploadMetadata"] = boolUnlessDefault(skipUploadMetadata, true);
  json["autoUpload"] = boolUnlessDefault(autoUpload, false);
  json["msClientSecretExpiresAt"] = jsonOrNull(msClientSecretExpiresAt);
  json["releaseNotesLanguage"] =
      textUnlessDefault(releaseNotesLanguage, kDefaultReleaseNotesLanguage);
  json["macosMode"] = modeOrNull(macosMode);
  json["macSignIdentity"] = jsonOrNull(macSignIdentity);
  json["githubRepo"] = jsonOrNull(githubRepo);
  json["webhookUrl"] = jsonOrNull(webhookUrl);
  json["downloadBaseUrl"] = jsonOrNull(downloadBaseUrl);
  json["sparkle"] = boolUnlessDefault(sparkle, false);
  json["artifactServerUrl"] = jsonOrNull(artifactServerUrl);
  json["artifactPackage"] = jsonOrNull(artifactPackage);
  json["artifactSoftwareId"] = jsonOrNull(artifactSoftwareId);
  json["artifactBucket"] = jsonOrNull(artifactBucket);
  // The nulls set above mark what is to be left out; this step removes them.
  return pruneJson(json);
}

// Looks at the modes alone: a configuration with key IDs or a repository but no mode still counts
// as empty. A further platform mode has to be added to this test.
bool UploadConfig::isEmpty() const {
  return iosMode == IosUploadMode::none && androidMode == AndroidUploadMode::none &&
         windowsMode == WindowsUploadMode::none && macosMode == MacosUploadMode::none;
}

std::string UploadConfig::artifactServer(const ServiceOrigins& origins) const {
  // Trimmed before the test, so a setting of nothing but blanks falls back to the built-in origin
  // like an absent one.
  std::string base = artifactServerUrl ? std::string(trim(*artifactServerUrl)) : std::string();
  if (base.empty()) base = origins.artifactServer;
  // Only one slash goes: the address is used as given otherwise.
  if (!base.empty() && base.back() == '/') base.pop_back();
  // Callers append a path that starts with a slash, as sparkleFeedUrl does. "host/base/" becomes
  // "host/base", while "host/base//" keeps one slash.
  return base;
}

// Decided by macosMode and the one setting that mode needs; the sparkle switch is not consulted. A
// blank setting gives nothing rather than a broken address.
std::optional<std::string> UploadConfig::sparkleFeedUrl(const ServiceOrigins& origins) const {
  // Folds absent and blank into "", so each case below needs a single empty test.
  auto trimmed = [](const std::optional<std::string>& text) {
    return text ? std::string(trim(*text)) : std::string();
  };
  switch (macosMode) {
    case MacosUploadMode::github: {
      std::string repo = trimmed(githubRepo);
      if (repo.empty()) return std::nullopt;
      // The repository goes in as written, so "owner/app" ends in
      // "/owner/app/releases/latest/download/appcast.xml".
      return origins.githubWeb + "/" + repo + "/releases/latest/download/appcast.xml";
    }
    case MacosUploadMode::webhook: {
      std::string base = trimmed(downloadBaseUrl);
      if (base.empty()) return std::nullopt;
      // Adds the slash only where it is missing: "host/dl" and "host/dl/" both give
      // "host/dl/appcast.xml". back() relies on the empty test before it.
      if (base.back() != '/') base += '/';
      return base + "appcast.xml";
    }
    case MacosUploadMode::artifact: {
      std::string id = trimmed(artifactSoftwareId);
      // The software ID names the feed on the server, so it must be a number.
      if (id.empty() || !jsonInt(Json(id))) return std::nullopt;
      // The number test is a check only; the trimmed text itself goes into the path, so ID "12"
      // ends in "/appcasts/12.xml".
      return artifactServer(origins) + "/api/softwaremanagement/appcasts/" + id + ".xml";
    }
    // These modes have no feed and leave the switch for the final nullopt. They are named instead
    // of covered by a default, so a compiler can warn when a new mode is not handled.
    case MacosUploadMode::none:
    case MacosUploadMode::appStore:
      break;
  }
  return std::nullopt;
}

std::string UploadRules::ascKeyFileName(std::string_view keyId) {
  return "AuthKey_" + std::string(keyId) + ".p8";
}

std::string UploadRules::ascKeyHintPath(const std::optional<std::string>& keyId) {
  // The tilde is plain text here and is not expanded, so the result is a hint to show, not a path
  // to open. The placeholder is for an absent ID; a present but empty one gives "AuthKey_.p8".
  return "~/.appstoreconnect/private_keys/" +
         ascKeyFileName(keyId ? std::string_view(*keyId) : std::string_view("<KEY-ID>"));
}

bool UploadRules::supportsReleaseNotes(const Artifact& artifact, const Project& project) {
  const UploadConfig& upload = project.uploadConfig;
  switch (artifact.type) {
    case ArtifactType::ipa:
      // Bundle ID and issuer ID are both needed, and blanks count as missing. The key ID is not
      // part of this test.
      return upload.iosMode == IosUploadMode::altool && !isBlank(project.bundleId.value_or("")) &&
             !isBlank(upload.ascApiIssuerId.value_or(""));
    case ArtifactType::aab:
    case ArtifactType::apk:
      return upload.androidMode == AndroidUploadMode::api;
    case ArtifactType::app:
      // The App Store mode is left out, so a macOS app sent that way gets no notes.
      return upload.macosMode == MacosUploadMode::github ||
             upload.macosMode == MacosUploadMode::webhook ||
             upload.macosMode == MacosUploadMode::artifact;
    case ArtifactType::msix:
    case ArtifactType::webDir:
    case ArtifactType::other:
      return false;
  }
  return false;
}

const Regex& StoreIdPatterns::guid() {
  // Built on the first call and shared from then on, so the returned reference stays valid. The
  // anchors demand the whole text: 8-4-4-4-12 hex digits in either case, without braces or
  // surrounding blanks.
  static const Regex pattern(
      R"(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)");
  return pattern;
}

const Regex& StoreIdPatterns::storeId() {
  // Digits and capital letters only, so an ID typed in lower case does not match.
  static const Regex pattern(R"(^[0-9A-Z]{12}$)");
  return pattern;
}

}  // namespace anvilo
