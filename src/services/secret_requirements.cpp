/*
 * Works out what a project still lacks before it can be built and uploaded, as a list of entries
 * that are ok, missing or unknown. The entry point is check, which awaits the token source and the
 * stored secrets, passes them to the helpers in the unnamed namespace, then adds Android signing,
 * iOS signing and the omitted values. Helpers return nothing, or an empty list, when a requirement
 * does not apply, so an absent entry means "not needed" and not "fulfilled". The checks look only
 * at text and file existence; no key, password or certificate is tried out.
 */
#include "services/secret_requirements.h"

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/child_process.h"
#include "core/file_io.h"
#include "core/home_io.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "models/upload_config.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Where App Store Connect key files are looked for, in this order.
constexpr std::array<std::string_view, 3> kAscKeyFolders{"~/.appstoreconnect/private_keys",
                                                         "~/.private_keys", "~/private_keys"};

// The file's text; nothing when there is no such file. A file that is there
// but cannot be read throws.
std::optional<std::string> readIfPresent(const fs::path& file) {
  std::string text;
  const std::error_code error = readWholeFile(file, text);
  if (!error) return text;
  // The second code arises when a parent in the path is a plain file; the wanted file cannot exist
  // then either, so both count as absent.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return std::nullopt;
  }
  throw std::system_error(error, file.string());
}

// Uses the overload with an error code, so a failed lookup does not throw and end the whole check.
// It follows symbolic links, so a link to a deleted file counts as absent, and a folder counts as
// present.
bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string home() { return defaultHomeDirectory(); }

// The channel appears only in the text of a missing entry: without a stored msClientSecret, the
// Partner Center mode yields "Für den Upload per Partner Center API.".
SecretRequirement storeSecretEntry(StoreSecret secret, std::string_view channel,
                                   const std::set<StoreSecret>& stored) {
  const bool ok = stored.contains(secret);
  return SecretRequirement{
      .kind = RequirementKind::storeSecret,
      .title = std::string(label(secret)),
      .detail = ok ? std::string("Im Schlüsselbund.")
                   : "Für den Upload per " + std::string(channel) + ".",
      .status = ok ? RequirementStatus::ok : RequirementStatus::missing,
      .storeSecret = secret,
  };
}

// A project without Codemagic settings gets no entry, even when a token is stored. Otherwise any
// source but none counts as fulfilled, and its label is shown.
std::optional<SecretRequirement> codemagicTokenEntry(const Project& project, TokenSource source) {
  if (!project.codemagic) return std::nullopt;
  SecretRequirement entry{.kind = RequirementKind::codemagicToken, .title = "Codemagic-API-Token"};
  if (source != TokenSource::none) {
    entry.status = RequirementStatus::ok;
    entry.detail = "Hinterlegt (" + std::string(label(source)) + ").";
  } else {
    entry.status = RequirementStatus::missing;
    entry.detail =
        "Für Builds und Status aus Codemagic. Steht in Codemagic unter Account settings → API "
        "token.";
  }
  return entry;
}

// Starts as missing and turns ok only when the file is found, so the early return for a blank path
// needs no status of its own.
SecretRequirement playKeyFileEntry(const UploadConfig& upload) {
  const std::string path(trim(upload.playJsonKeyPath.value_or("")));
  SecretRequirement entry{.kind = RequirementKind::keyFile,
                          .title = "Service-Account-JSON für fastlane supply",
                          .status = RequirementStatus::missing};
  if (path.empty()) {
    entry.detail = "Kein Pfad hinterlegt.";
    return entry;
  }
  // Entry and detail keep the path as configured, with its "~"; the expanded form serves only the
  // lookup.
  entry.path = path;
  if (pathExists(expandTilde(path, home()))) {
    entry.status = RequirementStatus::ok;
    entry.detail = path;
  } else {
    entry.detail = "Datei nicht gefunden: " + path;
  }
  return entry;
}

// The App Store Connect key as a file in one of the usual folders, for an
// altool upload whose key is not in the keychain.
SecretRequirement ascKeyFileEntry(const UploadConfig& upload) {
  const std::string keyId(trim(upload.ascApiKeyId.value_or("")));
  // The kind stays storeSecret although a file is searched for, so the entry still refers to the
  // keychain secret that would also meet the need.
  SecretRequirement entry{.kind = RequirementKind::storeSecret,
                          .title = "App-Store-Connect-Schlüssel",
                          .status = RequirementStatus::missing,
                          .storeSecret = StoreSecret::ascPrivateKey};
  // Without a key id there is no file name to look for, so the folders are skipped and the entry
  // stays missing.
  if (!keyId.empty()) {
    const std::string homeFolder = home();
    for (std::string_view folder : kAscKeyFolders) {
      const fs::path file =
          fs::path(expandTilde(folder, homeFolder)) / UploadRules::ascKeyFileName(keyId);
      // The first folder that holds the file wins; later ones are not looked at.
      if (!pathExists(file)) continue;
      entry.status = RequirementStatus::ok;
      entry.detail = "Als Datei vorhanden: " + collapseTilde(file.string(), homeFolder);
      return entry;
    }
  }
  const std::optional<std::string> hintId =
      keyId.empty() ? std::nullopt : std::optional<std::string>(keyId);
  entry.detail = "Weder im Schlüsselbund noch unter " + UploadRules::ascKeyHintPath(hintId) + ".";
  return entry;
}

// Each platform's mode is judged on its own, and the push order is the order shown to the user. A
// macOS artifact upload with a bucket and Sparkle yields three entries: artifactToken,
// artifactBucketAccount, sparkleKey.
std::vector<SecretRequirement> uploadEntries(const UploadConfig& upload,
                                             const std::set<StoreSecret>& stored) {
  std::vector<SecretRequirement> entries;
  if (upload.androidMode == AndroidUploadMode::api) {
    entries.push_back(storeSecretEntry(StoreSecret::playServiceAccount, "Google Play API", stored));
  }
  if (upload.androidMode == AndroidUploadMode::supply) entries.push_back(playKeyFileEntry(upload));
  if (upload.iosMode == IosUploadMode::altool) {
    // The keychain takes precedence; the key folders are searched only when it does not hold the
    // key. Either way altool adds exactly one entry.
    if (stored.contains(StoreSecret::ascPrivateKey)) {
      entries.push_back(storeSecretEntry(StoreSecret::ascPrivateKey, "xcrun altool", stored));
    } else {
      entries.push_back(ascKeyFileEntry(upload));
    }
  }
  if (upload.windowsMode == WindowsUploadMode::partnerCenter) {
    entries.push_back(storeSecretEntry(StoreSecret::msClientSecret, "Partner Center API", stored));
  }
  if (upload.macosMode == MacosUploadMode::webhook) {
    entries.push_back(storeSecretEntry(StoreSecret::webhookSecret, "macOS-Webhook", stored));
  }
  if (upload.macosMode == MacosUploadMode::artifact) {
    entries.push_back(storeSecretEntry(StoreSecret::artifactToken, "Ostrikon Artifact", stored));
    // The bucket account is asked for only when a bucket is named; a name of white space alone
    // counts as none.
    if (!isBlank(upload.artifactBucket.value_or(""))) {
      entries.push_back(
          storeSecretEntry(StoreSecret::artifactBucketAccount, "Ostrikon Artifact", stored));
    }
  }
  // The Sparkle key comes on top of the mode's own secrets, so a webhook upload with Sparkle needs
  // two. In other macOS modes the Sparkle settings are ignored.
  const bool sparkleMode = upload.macosMode == MacosUploadMode::github ||
                           upload.macosMode == MacosUploadMode::webhook ||
                           upload.macosMode == MacosUploadMode::artifact;
  if (sparkleMode && upload.sparkle) {
    entries.push_back(storeSecretEntry(StoreSecret::sparkleKey, "Sparkle-Updates", stored));
  }
  return entries;
}

std::vector<SecretRequirement> omittedEntries(const Project& project,
                                              const std::vector<OmittedValue>& omitted) {
  const ProjectSettingsFile codec;
  std::vector<SecretRequirement> entries;
  for (const OmittedValue& value : omitted) {
    const std::optional<std::string> current = codec.valueAt(project, value.path);
    // No value means the path leads nowhere in this project any more, for instance after its
    // target was removed; there is nothing left to fill in. An empty string is different: it still
    // needs filling and becomes a missing entry.
    if (!current) continue;
    const bool ok = !isBlank(*current);
    entries.push_back(SecretRequirement{
        .kind = RequirementKind::omittedValue,
        .title = value.key(),
        .detail = value.describe(project) + " – beim Export leer gelassen.",
        .status = ok ? RequirementStatus::ok : RequirementStatus::missing,
        .omitted = value.path,
    });
  }
  return entries;
}

// One sign is enough: an iOS upload mode or a single iOS preset.
bool buildsForIos(const Project& project) {
  if (project.uploadConfig.iosMode != IosUploadMode::none) return true;
  for (const BuildPreset& preset : project.presets) {
    if (preset.platform == BuildPlatform::ios) return true;
  }
  return false;
}

// The views point into the given text, which must outlive them. "a\n\nb\n" gives "a", "" and "b":
// inner blank lines are kept, but a final line break adds no empty line. A "\r" before the break
// stays in the line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Needed for a last line without a break: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<SecretRequirement> androidSigningRequirement(const Project& project) {
  const fs::path android = fs::path(project.path) / "android";
  std::optional<std::string> gradle = readIfPresent(android / "app" / "build.gradle.kts");
  // The Groovy file is read only when there is no Kotlin one. The search below is plain text, so a
  // mention of "key.properties" in a Gradle comment counts too.
  if (!gradle) gradle = readIfPresent(android / "app" / "build.gradle");
  if (!gradle || gradle->find("key.properties") == std::string::npos) return std::nullopt;

  const fs::path propertiesFile = android / "key.properties";
  SecretRequirement entry{.kind = RequirementKind::androidSigning,
                          .title = "Android-Keystore",
                          .status = RequirementStatus::missing,
                          .path = propertiesFile.string()};
  const std::optional<std::string> properties = readIfPresent(propertiesFile);
  if (!properties) {
    entry.detail =
        "android/key.properties fehlt. Sie enthält Keystore-Pfad und Passwörter und ist deshalb "
        "nicht im Repo.";
    return entry;
  }
  // Matched against one line at a time, so "^" and "$" are the line's ends. The lazy group leaves
  // trailing white space, a "\r" included, to the last "\s*": "storeFile = ~/keys/app.jks  " gives
  // "~/keys/app.jks". A line starting with "#" does not match.
  static const Regex kStoreFile(R"(^\s*storeFile\s*=\s*(.+?)\s*$)");
  std::optional<std::string> storeFile;
  for (std::string_view line : splitLines(*properties)) {
    // No break here: a later line overrides an earlier one, as in Java properties files.
    if (auto match = kStoreFile.find(line)) storeFile = std::string(match->str(1));
  }
  if (!storeFile) {
    entry.detail = "android/key.properties enthält kein storeFile.";
    return entry;
  }
  const std::string homeFolder = home();
  fs::path keystore = expandTilde(*storeFile, homeFolder);
  // With "../keys/app.jks" this gives "android/app/../keys/app.jks", which the normalisation below
  // shortens to "android/keys/app.jks" without touching the disk.
  if (keystore.is_relative()) keystore = android / "app" / keystore;
  keystore = keystore.lexically_normal();
  const std::string shown = collapseTilde(keystore.string(), homeFolder);
  // Up to here the entry pointed at key.properties, the file to mend; from now on it points at the
  // keystore itself.
  entry.path = keystore.string();
  if (pathExists(keystore)) {
    entry.status = RequirementStatus::ok;
    entry.detail = shown;
  } else {
    entry.detail = "Keystore nicht gefunden: " + shown;
  }
  return entry;
}

// Either function may be empty: check tests both before calling, and then works with no token
// source or no stored secrets.
SecretRequirementsChecker::SecretRequirementsChecker(StoredSecrets storedSecrets,
                                                     TokenSourceReader codemagicTokenSource,
                                                     std::string securityProgram)
    : storedSecrets_(std::move(storedSecrets)),
      codemagicTokenSource_(std::move(codemagicTokenSource)),
      securityProgram_(std::move(securityProgram)) {}

std::optional<std::string> SecretRequirementsChecker::developmentTeam(
    const fs::path& projectFolder) {
  const std::optional<std::string> pbxproj =
      readIfPresent(projectFolder / "ios" / "Runner.xcodeproj" / "project.pbxproj");
  if (!pbxproj) return std::nullopt;
  // Takes the first setting with exactly ten capitals or digits, quoted or not. An empty
  // DEVELOPMENT_TEAM = ""; does not match, so the search moves on to the next one.
  static const Regex kTeam(R"re(DEVELOPMENT_TEAM = "?([A-Z0-9]{10})"?;)re");
  const std::optional<RegexMatch> match = kTeam.find(*pbxproj);
  if (!match) return std::nullopt;
  return std::string(match->str(1));
}

std::optional<std::string> SecretRequirementsChecker::distributionCertificate(
    const std::vector<std::string>& identityLines, const std::optional<std::string>& team) {
  for (const std::string& line : identityLines) {
    const bool distribution = line.find("Apple Distribution") != std::string::npos ||
                              line.find("iPhone Distribution") != std::string::npos;
    if (!distribution) continue;
    // The team id is compared with its parentheses, as it ends the certificate name. Without a
    // team, the first distribution identity of any team is accepted.
    if (team && line.find("(" + *team + ")") == std::string::npos) continue;
    const size_t first = line.find('"');
    const size_t last = line.rfind('"');
    // A matching line without two separate quotes, or with nothing between them, ends the search;
    // later lines are not tried.
    if (first == std::string::npos || last == first) return std::nullopt;
    std::string name = line.substr(first + 1, last - first - 1);
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// Nothing and an empty list differ for iosSigning: nothing means the listing failed and gives
// unknown, while a list without a fitting certificate gives missing.
asio::awaitable<std::optional<std::vector<std::string>>>
SecretRequirementsChecker::signingIdentities() const {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec spec;
  spec.executable = securityProgram_;
  spec.args = {"find-identity", "-v", "-p", "codesigning"};
  spec.environment = inheritableEnvironment();
  std::unique_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(executor, spec);
  } catch (const std::system_error&) {
    // No such tool here (not a Mac): the certificate cannot be checked.
    co_return std::nullopt;
  }
  std::vector<std::string> lines;
  // The handler writes into a local by reference. That holds because run is awaited to its end
  // before the lines are read or returned.
  ChildProcess::LineHandler onLine = [&lines](bool isStdErr, std::string line) {
    if (!isStdErr) lines.push_back(std::move(line));
  };
  const int exitCode = co_await child->run(std::move(onLine));
  if (exitCode != 0) co_return std::nullopt;
  co_return lines;
}

asio::awaitable<std::optional<SecretRequirement>> SecretRequirementsChecker::iosSigning(
    const Project& project) const {
  std::error_code error;
  const bool hasIosFolder = fs::is_directory(fs::path(project.path) / "ios", error);
  // Returns before the project file is read or the listing program is started, so projects that do
  // not target iOS cost no child process.
  if (!buildsForIos(project) || !hasIosFolder) co_return std::nullopt;
  const std::optional<std::string> team = developmentTeam(project.path);
  SecretRequirement entry{.kind = RequirementKind::iosSigning,
                          .title = "iOS-Distribution-Zertifikat"};
  const std::optional<std::vector<std::string>> identities = co_await signingIdentities();
  if (!identities) {
    entry.status = RequirementStatus::unknown;
    entry.detail = "Lässt sich nur unter macOS prüfen.";
    co_return entry;
  }
  if (std::optional<std::string> name = distributionCertificate(*identities, team)) {
    entry.status = RequirementStatus::ok;
    entry.detail = std::move(*name);
    co_return entry;
  }
  entry.status = RequirementStatus::missing;
  entry.detail = "Kein Distribution-Zertifikat";
  if (team) entry.detail += " für Team " + *team;
  entry.detail +=
      " im Schlüsselbund. In Xcode unter Settings → Accounts → Manage Certificates anlegen oder "
      "das .p12 importieren.";
  co_return entry;
}

// Project and omitted values are taken by value, so they live in the coroutine's frame across
// every suspension; iosSigning may therefore borrow the project. An exception from any step
// discards the entries gathered so far.
asio::awaitable<std::vector<SecretRequirement>> SecretRequirementsChecker::check(
    Project project, std::vector<OmittedValue> omitted) const {
  std::vector<SecretRequirement> requirements;
  const TokenSource tokenSource =
      codemagicTokenSource_ ? co_await codemagicTokenSource_() : TokenSource::none;
  if (auto entry = codemagicTokenEntry(project, tokenSource)) {
    requirements.push_back(std::move(*entry));
  }

  std::set<StoreSecret> stored;
  // Without a reader the set stays empty, so every store secret the upload modes need is reported
  // missing, and altool falls back to the key folders.
  if (storedSecrets_) stored = co_await storedSecrets_(project.id);
  for (SecretRequirement& entry : uploadEntries(project.uploadConfig, stored)) {
    requirements.push_back(std::move(entry));
  }

  if (auto entry = androidSigningRequirement(project)) requirements.push_back(std::move(*entry));
  std::optional<SecretRequirement> ios = co_await iosSigning(project);
  if (ios) requirements.push_back(std::move(*ios));

  for (SecretRequirement& entry : omittedEntries(project, omitted)) {
    requirements.push_back(std::move(entry));
  }
  co_return requirements;
}

}  // namespace anvilo
