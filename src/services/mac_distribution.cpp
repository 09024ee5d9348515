#include "services/mac_distribution.h"

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "core/child_process.h"
#include "core/file_io.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "core/uri_encoding.h"
#include "core/utf8.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string q(std::string_view word) { return shQuote(word); }
std::string q(const std::string& word) { return shQuote(word); }
std::string q(const fs::path& path) { return shQuote(path.string()); }

std::string joinLines(const std::vector<std::string>& lines) {
  std::string script;
  for (const std::string& line : lines) {
    if (!script.empty()) script += '\n';
    script += line;
  }
  return script;
}

// The last name of the path, also when it ends in a separator ("Foo.app/").
fs::path baseName(const fs::path& path) {
  return path.has_filename() ? path.filename() : path.parent_path().filename();
}

// Signing and notarising with App Store Connect's key from ASC_KEY_PATH.
std::string notaryAuth(std::string_view issuerId, std::string_view keyId) {
  return R"(--key "$ASC_KEY_PATH" --key-id )" + q(trim(keyId)) + " --issuer " + q(trim(issuerId));
}

std::string xcodebuildAuth(std::string_view issuerId, std::string_view keyId) {
  return R"(-allowProvisioningUpdates -authenticationKeyPath "$ASC_KEY_PATH" -authenticationKeyID )" +
         q(trim(keyId)) + " -authenticationKeyIssuerID " + q(trim(issuerId));
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view skipSpaceAndComments(std::string_view text) {
  while (true) {
    text = trimLeft(text);
    if (!text.starts_with("<!--")) return text;
    const size_t end = text.find("-->");
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 3);
  }
}

// The five predefined entities; other references stay as they are (version
// texts do not use them).
std::string decodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{{
      {"&amp;", '&'},
      {"&lt;", '<'},
      {"&gt;", '>'},
      {"&quot;", '"'},
      {"&apos;", '\''},
  }};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool replaced = false;
    if (text.front() == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (!text.starts_with(entity)) continue;
        out += character;
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// The string value of the first occurrence of the key that a string element
// follows; nothing when there is none or it is blank.
std::optional<std::string> stringAfterKey(std::string_view plist, std::string_view key) {
  const std::string keyElement = "<key>" + std::string(key) + "</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  for (size_t at = plist.find(keyElement); at != std::string_view::npos;
       at = plist.find(keyElement, at + keyElement.size())) {
    std::string_view rest = skipSpaceAndComments(plist.substr(at + keyElement.size()));
    if (!rest.starts_with(kOpen)) continue;
    rest.remove_prefix(kOpen.size());
    const size_t end = rest.find('<');
    if (end == std::string_view::npos || !rest.substr(end).starts_with(kClose)) continue;
    std::string value = decodeEntities(trim(rest.substr(0, end)));
    if (isBlank(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The standard output of "security find-identity -v -p codesigning [keychain]";
// nothing when the program cannot start or fails.
asio::awaitable<std::optional<std::string>> listIdentities(const std::string& program,
                                                           std::optional<std::string> keychain) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  ProcessSpec spec;
  spec.executable = program;
  spec.args = {"find-identity", "-v", "-p", "codesigning"};
  if (keychain) spec.args.push_back(std::move(*keychain));
  spec.environment = inheritableEnvironment();
  std::unique_ptr<ChildProcess> child;
  try {
    child = ChildProcess::start(executor, spec);
  } catch (const std::system_error&) {
    // Not a Mac, or the tool is gone: there is nothing to sign with.
    co_return std::nullopt;
  }
  std::string output;
  ChildProcess::LineHandler onLine = [&output](bool isStdErr, std::string line) {
    if (isStdErr) return;
    output += line;
    output += '\n';
  };
  const int exitCode = co_await child->run(std::move(onLine));
  if (exitCode != 0) co_return std::nullopt;
  co_return output;
}

}  // namespace

std::string MacDistribution::signAndPackageCommand(const fs::path& app, const fs::path& dmg,
                                                   const std::optional<fs::path>& entitlements,
                                                   const std::optional<std::string>& identity) {
  const fs::path stage = dmg.parent_path() / "stage";
  const fs::path stagedApp = stage / baseName(app);
  const fs::path frameworks = stagedApp / "Contents/Frameworks";
  const std::string volumeName = baseName(app).stem().string();
  std::string signApp = "codesign --force --timestamp --options runtime";
  if (entitlements) signApp += " --entitlements " + q(*entitlements);
  signApp += R"( --sign "$IDENTITY" )" + q(stagedApp);
  return joinLines({
      "set -e",
      "IDENTITY=" + q(identity ? trim(*identity) : std::string_view()),
      R"sh(if [[ -z "$IDENTITY" ]]; then IDENTITY="$(security find-identity -v -p codesigning | sed -n 's/.*"\(Developer ID Application: .*\)"$/\1/p' | head -1)"; fi)sh",
      R"sh(if [[ -z "$IDENTITY" ]]; then echo "Kein Developer-ID-Zertifikat im Schlüsselbund." >&2; exit 1; fi)sh",
      R"(echo "Signiere mit: $IDENTITY")",
      "rm -rf " + q(stage) + " && mkdir -p " + q(stage),
      "ditto " + q(app) + " " + q(stagedApp),
      "if [[ -d " + q(frameworks) + " ]]; then",
      "  find " + q(frameworks) +
          R"( -depth \( -name "*.xpc" -o -name "*.app" -o -name "*.framework" -o -name "*.dylib" -o \( -type f -name Autoupdate \) \) -print0 | while IFS= read -r -d "" item; do)",
      R"(    codesign --force --timestamp --options runtime --preserve-metadata=entitlements --sign "$IDENTITY" "$item")",
      "  done",
      "fi",
      signApp,
      "codesign --verify --strict --deep --verbose=2 " + q(stagedApp),
      "ln -s /Applications " + q(stage / "Applications"),
      "rm -f " + q(dmg),
      "hdiutil create -volname " + q(volumeName) + " -srcfolder " + q(stage) +
          " -fs HFS+ -format UDZO -ov " + q(dmg),
      R"(codesign --force --timestamp --sign "$IDENTITY" )" + q(dmg),
      "rm -rf " + q(stage),
  });
}

std::string MacDistribution::notarizeCommand(const fs::path& dmg, std::string_view issuerId,
                                             std::string_view keyId) {
  const std::string auth = notaryAuth(issuerId, keyId);
  return joinLines({
      "set -e",
      R"sh(RESULT="$(xcrun notarytool submit )sh" + q(dmg) + " " + auth +
          R"sh( --wait --output-format json)" || true)sh",
      R"(echo "$RESULT")",
      R"(if ! echo "$RESULT" | grep -q '"status" *: *"Accepted"'; then)",
      R"sh(  ID="$(echo "$RESULT" | sed -n 's/.*"id" *: *"\([^"]*\)".*/\1/p' | head -1)")sh",
      R"(  if [[ -n "$ID" ]]; then xcrun notarytool log "$ID" )" + auth + " || true; fi",
      R"(  echo "Notarisierung abgelehnt." >&2)",
      "  exit 1",
      "fi",
      "xcrun stapler staple " + q(dmg),
  });
}

std::string MacDistribution::unpackAppCommand(const fs::path& target, const fs::path& zip) {
  const fs::path parent = target.parent_path();
  const fs::path unpack = parent / ".unpack";
  const fs::path contents = unpack / "Contents";
  return joinLines({
      "set -e",
      "rm -rf " + q(parent) + " && mkdir -p " + q(unpack),
      "ditto -x -k " + q(zip) + " " + q(unpack),
      "if [[ -d " + q(contents) + " ]]; then",
      "  mkdir -p " + q(target) + " && mv " + q(contents) + " " + q(target) + "/",
      "else",
      R"sh(  APP="$(find )sh" + q(unpack) + R"sh( -maxdepth 1 -name "*.app" -type d | head -1)")sh",
      R"sh(  if [[ -z "$APP" ]]; then echo "Keine .app in ")sh" + q(baseName(zip)) +
          R"sh("." >&2; exit 1; fi)sh",
      R"(  mv "$APP" )" + q(target),
      "fi",
      "rm -rf " + q(unpack),
      R"sh(echo "Entpackt: ")sh" + q(baseName(target)),
  });
}

std::string MacDistribution::appStoreExportCommand(const fs::path& folder,
                                                   std::string_view issuerId,
                                                   std::string_view keyId) {
  const fs::path archive = folder / "Runner.xcarchive";
  const fs::path options = folder / "ExportOptions.plist";
  const std::string auth = xcodebuildAuth(issuerId, keyId);
  return joinLines({
      "set -e",
      "rm -rf " + q(folder) + " && mkdir -p " + q(folder),
      "xcodebuild -workspace macos/Runner.xcworkspace -scheme Runner -configuration Release "
      "-archivePath " +
          q(archive) + " archive " + auth,
      "cat > " + q(options) + " <<'PLIST'",
      R"(<?xml version="1.0" encoding="UTF-8"?>)",
      R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
      R"(<plist version="1.0">)",
      "<dict>",
      "  <key>method</key><string>app-store-connect</string>",
      "  <key>destination</key><string>export</string>",
      "  <key>signingStyle</key><string>automatic</string>",
      "  <key>manageAppVersionAndBuildNumber</key><false/>",
      "</dict>",
      "</plist>",
      "PLIST",
      "xcodebuild -exportArchive -archivePath " + q(archive) + " -exportPath " + q(folder) +
          " -exportOptionsPlist " + q(options) + " " + auth,
  });
}

std::string MacDistribution::appStoreUploadCommand(const fs::path& folder,
                                                   std::string_view issuerId,
                                                   std::string_view keyId,
                                                   const std::optional<std::string>& provider,
                                                   bool validate) {
  std::string upload =
      std::string("xcrun altool ") + (validate ? "--validate-app" : "--upload-app") +
      R"( -f "$PKG" -t macos --apiKey )" + q(trim(keyId)) + " --apiIssuer " + q(trim(issuerId));
  const std::string_view trimmedProvider = provider ? trim(*provider) : std::string_view();
  if (!trimmedProvider.empty()) upload += " --asc-provider " + q(trimmedProvider);
  return joinLines({
      "set -e",
      R"sh(PKG="$(ls )sh" + q(folder) + R"sh(/*.pkg | head -1)")sh",
      upload,
  });
}

std::string MacDistribution::githubReleaseCommand(const std::vector<fs::path>& assets,
                                                  const fs::path& notesFile,
                                                  std::string_view repository, std::string_view tag,
                                                  std::string_view title) {
  std::string files;
  for (const fs::path& asset : assets) {
    if (!files.empty()) files += ' ';
    files += q(asset);
  }
  return joinLines({
      "set -e",
      "if gh release view " + q(tag) + " --repo " + q(repository) + " >/dev/null 2>&1; then",
      "  gh release upload " + q(tag) + " " + files + " --repo " + q(repository) + " --clobber",
      "else",
      "  gh release create " + q(tag) + " " + files + " --repo " + q(repository) + " --title " +
          q(title) + " --notes-file " + q(notesFile),
      "fi",
  });
}

std::string MacDistribution::githubDownloadUrl(std::string_view repository, std::string_view tag,
                                               std::string_view fileName,
                                               const ServiceOrigins& origins) {
  return origins.githubWeb + "/" + std::string(repository) + "/releases/download/" +
         encodeUriComponent(tag) + "/" + encodeUriComponent(fileName);
}

std::string MacDistribution::dmgFileName(const fs::path& app, std::string_view version) {
  const std::string name = baseName(app).stem().string();
  std::string out;
  for (size_t i = 0; i < name.size();) {
    if (!isSpace(name[i])) {
      out += name[i++];
      continue;
    }
    out += '-';
    while (i < name.size() && isSpace(name[i])) ++i;
  }
  // The version comes from the build or the app's Info.plist; a "/" in it
  // would put the image (and the script's rm -f) outside its folder.
  std::string versionPart(version);
  for (char& c : versionPart) {
    if (c == '/' || c == '\0') c = '-';
  }
  return out + "-" + versionPart + ".dmg";
}

fs::path MacDistribution::distributionDir(const fs::path& artifact) {
  return artifact.parent_path() / "distribution";
}

BundleVersion MacDistribution::readBundleVersion(const fs::path& app) {
  std::string text;
  if (readWholeFile(app / "Contents" / "Info.plist", text)) return {};
  if (!isValidUtf8(text)) return {};
  return parseInfoPlist(text);
}

BundleVersion MacDistribution::parseInfoPlist(std::string_view text) {
  return BundleVersion{
      .version = stringAfterKey(text, "CFBundleShortVersionString"),
      .build = stringAfterKey(text, "CFBundleVersion"),
      .minimumSystem = stringAfterKey(text, "LSMinimumSystemVersion"),
  };
}

std::optional<std::string> MacDistribution::firstZipEntry(const fs::path& zip) {
  constexpr size_t kHeaderSize = 30;
  constexpr std::array<unsigned char, 4> kSignature{0x50, 0x4B, 0x03, 0x04};
  std::ifstream file(zip, std::ios::binary);
  if (!file) return std::nullopt;
  std::array<char, kHeaderSize> header{};
  file.read(header.data(), header.size());
  if (static_cast<size_t>(file.gcount()) != kHeaderSize) return std::nullopt;
  for (size_t i = 0; i < kSignature.size(); ++i) {
    if (static_cast<unsigned char>(header[i]) != kSignature[i]) return std::nullopt;
  }
  const size_t nameLength = static_cast<unsigned char>(header[26]) |
                            (static_cast<size_t>(static_cast<unsigned char>(header[27])) << 8);
  std::string raw(nameLength, '\0');
  file.read(raw.data(), static_cast<std::streamsize>(nameLength));
  if (static_cast<size_t>(file.gcount()) != nameLength) return std::nullopt;
  // Latin-1: each byte is the code point of one character.
  std::string name;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      name += c;
    } else {
      name += static_cast<char>(0xC0 | (byte >> 6));
      name += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return name;
}

asio::awaitable<std::optional<SigningIdentities>> MacDistribution::developerIdIdentities(
    std::string securityProgram) {
  const std::optional<std::string> allOutput = co_await listIdentities(securityProgram, {});
  if (!allOutput) co_return std::nullopt;
  SigningIdentities identities;
  identities.all = parseDeveloperIdIdentities(*allOutput);
  const char* home = std::getenv("HOME");
  const fs::path loginKeychain =
      fs::path(home != nullptr ? home : "") / "Library" / "Keychains" / "login.keychain-db";
  const std::optional<std::string> loginOutput =
      co_await listIdentities(securityProgram, loginKeychain.string());
  if (loginOutput) {
    const std::vector<std::string> login = parseDeveloperIdIdentities(*loginOutput);
    const std::set<std::string> inLogin(login.begin(), login.end());
    for (const std::string& name : identities.all) {
      if (!inLogin.contains(name)) identities.notInLogin.insert(name);
    }
  }
  co_return identities;
}

std::vector<std::string> MacDistribution::parseDeveloperIdIdentities(std::string_view output) {
  static const Regex kName(R"re("(Developer ID Application: [^"]+)")re");
  std::vector<std::string> names;
  for (const RegexMatch& match : kName.findAll(output)) names.emplace_back(match.str(1));
  return names;
}

fs::path MacDistribution::projectInfoPlist(const fs::path& projectPath) {
  return projectPath / "macos" / "Runner" / "Info.plist";
}

asio::awaitable<std::optional<std::string>> MacDistribution::writeSparkleInfoPlist(
    std::string feedUrl, fs::path projectPath, std::string publicKey, fs::path plutilProgram) {
  const fs::path plist = projectInfoPlist(projectPath);
  std::error_code error;
  if (!fs::exists(plist, error)) co_return "Keine Info.plist unter " + plist.string() + ".";
  const std::array<std::array<std::string, 3>, 3> keys = {{
      {"SUFeedURL", "-string", std::move(feedUrl)},
      {"SUPublicEDKey", "-string", std::move(publicKey)},
      {"SUEnableAutomaticChecks", "-bool", "YES"},
  }};
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (const auto& [key, type, value] : keys) {
    ProcessSpec spec;
    spec.executable = plutilProgram.string();
    spec.args = {"-replace", key, type, value, plist.string()};
    spec.environment = inheritableEnvironment();
    std::unique_ptr<ChildProcess> child;
    try {
      child = ChildProcess::start(executor, spec);
    } catch (const std::system_error& failure) {
      co_return std::string(failure.what());
    }
    std::string errors;
    ChildProcess::LineHandler onLine = [&errors](bool isStdErr, std::string line) {
      if (!isStdErr) return;
      errors += line;
      errors += '\n';
    };
    const int exitCode = co_await child->run(std::move(onLine));
    if (exitCode != 0) {
      const std::string_view reason = trim(errors);
      if (!reason.empty()) co_return std::string(reason);
      co_return "plutil beendet mit " + std::to_string(exitCode);
    }
  }
  co_return std::nullopt;
}

bool MacDistribution::projectHasSparkle(const fs::path& projectPath) {
  const std::array<std::pair<fs::path, std::string_view>, 3> signs = {{
      {projectPath / "pubspec.yaml", kSelfUpdatePackage},
      {projectPath / "macos" / "Podfile", "Sparkle"},
      {projectPath / "macos" / "Runner.xcodeproj" / "project.pbxproj", "Sparkle"},
  }};
  for (const auto& [file, sought] : signs) {
    std::string text;
    if (readWholeFile(file, text)) continue;
    if (text.find(sought) != std::string::npos) return true;
  }
  return false;
}

}  // namespace anvilo
