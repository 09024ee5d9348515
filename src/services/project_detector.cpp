/*
 * Looks at a Flutter project's folder on disk and turns what it finds into build presets.
 * Detection gathers independent facts from the pubspec, the FVM files, the Gradle and Xcode files
 * and a few folder listings; a missing or unreadable source leaves its fact empty and does not
 * stop the others. The proposal step then works from that result and goes back to the disk just
 * for the iOS export options. Nothing is cached between calls, so each detection shows the folder
 * as it is at that moment. Errors from the existence tests are not caught here and reach the
 * caller.
 */
#include "services/project_detector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <system_error>

#include "core/file_io.h"
#include "core/json_utils.h"
#include "core/regex.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "core/utf8.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Relative to the project folder. Wherever both Gradle files are tried, the Kotlin one comes
// first, and the Groovy one is read when the first yields nothing.
constexpr std::string_view kKotlinBuildFile = "android/app/build.gradle.kts";
constexpr std::string_view kGroovyBuildFile = "android/app/build.gradle";
constexpr std::string_view kExportOptions = "ios/ExportOptions.plist";

// The existence tests throw when the system cannot tell (a link loop, a
// refused path); only "not there" is an answer. Like a file check in Dart's
// sense, anything but a folder counts as a file.
bool fileExists(const fs::path& path) {
  // The status follows links, so a link to a folder is a folder here and a dangling link counts as
  // not there.
  fs::file_status status = fs::status(path);
  return fs::exists(status) && !fs::is_directory(status);
}

bool folderExists(const fs::path& path) { return fs::is_directory(fs::status(path)); }

// An Xcode project file grows with the targets and files of the app; large
// apps reach a few MiB.
constexpr size_t kMaxXcodeProjectBytes = size_t{16} << 20;

// The whole file as UTF-8 text, or nothing when it cannot be read or is no
// valid UTF-8: the detector treats an unreadable file like a missing one. A
// file above the limit is not read but refused (FileTooLargeError).
std::optional<std::string> readSafely(const fs::path& file, size_t limit = kMaxProjectFileBytes) {
  std::string text;
  // A true result means that reading failed; the text is used only after this test and the UTF-8
  // check.
  if (readProjectFile(file, text, limit)) return std::nullopt;
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

// The text of a file that exists and can be read.
std::optional<std::string> readIfPresent(const fs::path& file,
                                         size_t limit = kMaxProjectFileBytes) {
  if (!fileExists(file)) return std::nullopt;
  return readSafely(file, limit);
}

// Names of the files (links followed) directly in a folder, unsorted; empty
// when the folder cannot be listed.
std::vector<std::string> fileNamesIn(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  std::vector<std::string> names;
  // On an error the increment sets ec and turns the iterator into the end iterator, so the loop
  // stops by itself. The check behind the loop then discards the partial list, so callers never
  // take half a folder for a whole one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec, so that one entry whose type cannot be read, such as a dangling link, is
    // skipped without failing the whole listing.
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  if (ec) return {};
  return names;
}

// The first of the keys whose value is a non-blank text, trimmed.
std::optional<std::string> fvmVersionFrom(const fs::path& file,
                                          std::initializer_list<std::string_view> keys) {
  std::optional<std::string> text = readIfPresent(file);
  if (!text) return std::nullopt;
  // With exceptions switched off, broken JSON gives a discarded value, which is no object and so
  // ends in the next check.
  Json json = Json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const Json& value = jsonAt(json, key);
    if (value.is_string() && !isBlank(value.get_ref<const std::string&>())) {
      return std::string(trim(value.get_ref<const std::string&>()));
    }
  }
  return std::nullopt;
}

// Takes the trimmed text in front of a "{" and returns the flavor it opens. Both patterns are
// anchored at the end, so earlier statements in the same text do not matter: 'flavorDimensions
// "env" dev' gives "dev", and 'create("dev")' gives "dev" through the Kotlin form.
std::optional<std::string> flavorName(std::string_view head) {
  static const Regex kotlinForm(
      R"((?:create|register|maybeCreate)\s*\(\s*["']([A-Za-z0-9_]+)["']\s*\)$)");
  static const Regex groovyForm(R"(([A-Za-z0-9_]+)$)");
  if (std::optional<RegexMatch> match = kotlinForm.find(head)) return std::string(match->str(1));
  std::optional<RegexMatch> match = groovyForm.find(head);
  // A head that ends in ")" without matching the Kotlin form, such as getByName("dev"), has no
  // word at its end and stops here.
  if (!match) return std::nullopt;
  std::string_view word = match->str(1);
  // The Kotlin calls without a usable literal name (getByName("dev") configures
  // a flavor declared elsewhere) are no flavor names.
  for (std::string_view call : {"create", "register", "getByName", "named", "maybeCreate"}) {
    if (word == call) return std::nullopt;
  }
  return std::string(word);
}

// Several candidates give no value, because a proposal could only guess between them.
std::optional<std::string> onlyOne(const std::vector<std::string>& values) {
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

}  // namespace

DetectedProject ProjectDetector::detect(const fs::path& folder) const {
  DetectedProject detection;
  detection.path = folder.string();
  // Without the folder the result carries just the path; everything else keeps its default.
  if (!folderExists(folder)) return detection;

  fs::path pubspecFile = PubspecService::pubspecFile(folder);
  if (fileExists(pubspecFile)) {
    // Set before reading, so a pubspec that exists but cannot be read is still reported as
    // present, with name and version left empty.
    detection.hasPubspec = true;
    if (std::optional<std::string> content = readSafely(pubspecFile)) {
      detection.appName = pubspec_.readNameFromContent(*content);
      PubspecVersion version = pubspec_.readVersionFromContent(*content);
      detection.versionName = version.name;
      detection.buildNumber = version.buildNumber;
      detection.looksLikeFlutter = pubspec_.looksLikeFlutterProject(*content);
    }
  }

  detection.flutterVersion = readFvmVersion(folder);
  detection.packageName = readApplicationId(folder);
  detection.bundleId = readBundleId(folder);
  detection.platforms = detectPlatforms(folder);
  detection.flavors = detectFlavors(folder);
  detection.entryPoints = detectEntryPoints(folder);
  detection.buildScripts = detectBuildScripts(folder);
  return detection;
}

// Proposes one preset per detected platform, in detection order, followed by one per build script.
std::vector<BuildPreset> ProjectDetector::suggestPresets(const DetectedProject& detection) const {
  std::optional<std::string> flavor = onlyOne(detection.flavors);
  std::optional<std::string> target = onlyOne(detection.entryPoints);
  // Flutter builds lib/main.dart by default, so naming it would add nothing. This runs after the
  // choice above: with lib/main.dart and lib/main_dev.dart there are two candidates and no target
  // is set either way.
  if (target == "lib/main.dart") target.reset();

  std::vector<BuildPreset> presets;
  for (BuildPlatform platform : detection.platforms) {
    BuildPreset preset;
    preset.platform = platform;
    preset.commandMode = CommandMode::flutter;
    preset.buildMode = BuildModeOption::release;
    preset.target = target;
    preset.preSteps = {PreStep::pubGet};
    switch (platform) {
      case BuildPlatform::android:
        preset.id = "android-release";
        preset.name = "Android – Play Store (AAB)";
        preset.outputType = OutputType::appbundle;
        preset.flavor = flavor;
        preset.autoIncrementBuildNumber = true;
        break;
      case BuildPlatform::ios:
        preset.id = "ios-release";
        preset.name = "iOS – App Store (IPA)";
        preset.outputType = OutputType::ipa;
        preset.flavor = flavor;
        // Tested below the project folder, but stored in the preset as the relative path.
        if (fileExists(fs::path(detection.path) / kExportOptions)) {
          preset.exportOptionsPlist = std::string(kExportOptions);
        }
        preset.autoIncrementBuildNumber = true;
        break;
      case BuildPlatform::web:
        preset.id = "web-release";
        preset.name = "Web";
        preset.outputType = OutputType::web;
        break;
      case BuildPlatform::macos:
        preset.id = "macos-release";
        preset.name = "macOS (.app)";
        preset.outputType = OutputType::macos;
        break;
      case BuildPlatform::other:
        // Never detected; a hand-made detection with it gets no proposal.
        continue;
    }
    presets.push_back(std::move(preset));
  }

  for (const std::string& script : detection.buildScripts) {
    BuildPreset preset;
    preset.id = "script-" + slugify(fs::path(script).stem().string());
    preset.name = "Script: " + script;
    preset.platform = BuildPlatform::other;
    preset.commandMode = CommandMode::custom;
    preset.outputType = OutputType::custom;
    preset.buildMode = BuildModeOption::release;
    preset.customScriptPath = script;
    preset.autoIncrementBuildNumber = false;
    preset.artifactGlobs = {"build/**"};
    presets.push_back(std::move(preset));
  }
  return presets;
}

bool ProjectDetector::usesFvm(const Project& project) const {
  if (project.flutterVersion) return true;
  // A stored project path may start with "~", which the file system calls do not understand.
  fs::path folder = expandTilde(project.path);
  if (readFvmVersion(folder)) return true;
  // An .fvm folder counts even if no version could be read from it.
  return folderExists(folder / ".fvm");
}

// .fvmrc wins over the older-style folder config, which is also used when .fvmrc is broken or
// names no version. The key order differs because each file is asked for its own usual key first.
std::optional<std::string> ProjectDetector::readFvmVersion(const fs::path& folder) const {
  if (auto version = fvmVersionFrom(folder / ".fvmrc", {"flutter", "flutterSdkVersion"})) {
    return version;
  }
  return fvmVersionFrom(folder / ".fvm" / "fvm_config.json", {"flutterSdkVersion", "flutter"});
}

std::optional<std::string> ProjectDetector::readApplicationId(const fs::path& folder) const {
  // The "=" is optional, so both 'applicationId = "com.a.b"' and 'applicationId "com.a.b"' match.
  // applicationIdSuffix does not, since only blanks and "=" may stand before the quote.
  static const Regex pattern(R"(applicationId\s*=?\s*["']([^"']+)["'])");
  for (std::string_view file : {kKotlinBuildFile, kGroovyBuildFile}) {
    std::optional<std::string> text = readIfPresent(folder / file);
    if (!text) continue;
    if (std::optional<RegexMatch> match = pattern.find(*text)) return std::string(match->str(1));
  }
  return std::nullopt;
}

std::optional<std::string> ProjectDetector::readBundleId(const fs::path& folder) const {
  static const Regex pattern(R"(PRODUCT_BUNDLE_IDENTIFIER\s*=\s*([^;]+);)");
  std::optional<std::string> text =
      readIfPresent(folder / "ios" / "Runner.xcodeproj" / "project.pbxproj", kMaxXcodeProjectBytes);
  if (!text) return std::nullopt;
  for (const RegexMatch& match : pattern.findAll(*text)) {
    std::string value(trim(match.str(1)));
    // Must come before the checks below: with its quotes still on, "com.a.b.RunnerTests" would not
    // end in .RunnerTests and "" would not be empty.
    std::erase(value, '"');
    // The test target's identifier and unresolved build settings are not the
    // app's; an empty value ("") names nothing.
    if (value.empty() || value.ends_with(".RunnerTests") || value.find("$(") != std::string::npos) {
      continue;
    }
    return value;
  }
  return std::nullopt;
}

// The fixed order of this list is also the order of the proposed presets. The folder looked for is
// named by the platform's wire text, so changing that text changes detection.
std::vector<BuildPlatform> ProjectDetector::detectPlatforms(const fs::path& folder) const {
  std::vector<BuildPlatform> platforms;
  for (BuildPlatform platform :
       {BuildPlatform::android, BuildPlatform::ios, BuildPlatform::web, BuildPlatform::macos}) {
    if (folderExists(folder / wire(platform))) platforms.push_back(platform);
  }
  return platforms;
}

// Flavors from Gradle keep their order in the file. Xcode schemes are consulted only if neither
// Gradle file yields a flavor.
std::vector<std::string> ProjectDetector::detectFlavors(const fs::path& folder) const {
  for (std::string_view file : {kKotlinBuildFile, kGroovyBuildFile}) {
    std::optional<std::string> text = readIfPresent(folder / file);
    if (!text) continue;
    std::vector<std::string> flavors = parseProductFlavors(*text);
    if (!flavors.empty()) return flavors;
  }

  fs::path schemes = folder / "ios" / "Runner.xcodeproj" / "xcshareddata" / "xcschemes";
  if (!folderExists(schemes)) return {};
  std::vector<std::string> flavors;
  for (const std::string& name : fileNamesIn(schemes)) {
    if (!name.ends_with(".xcscheme")) continue;
    std::string scheme = fs::path(name).stem().string();
    // Runner is the default scheme of a Flutter app and stands for no flavor.
    if (scheme != "Runner") flavors.push_back(std::move(scheme));
  }
  std::sort(flavors.begin(), flavors.end());
  return flavors;
}

// Scans the first productFlavors block by counting braces. For "productFlavors { dev { x } prod {
// } }" the first brace raises the depth to 1, "dev" is collected and taken at the next one, "x" is
// ignored at depth 2, and "prod" follows after the return to depth 1.
std::vector<std::string> ProjectDetector::parseProductFlavors(std::string_view gradle) {
  size_t block = gradle.find("productFlavors");
  if (block == std::string_view::npos) return {};
  size_t brace = gradle.find('{', block + std::string_view("productFlavors").size());
  if (brace == std::string_view::npos) return {};

  // Depth 1 is the inside of the productFlavors block: what stands there
  // before a "{" is the head of a flavor block.
  std::vector<std::string> flavors;
  int depth = 0;
  std::string buffer;
  for (char c : gradle.substr(brace)) {
    if (c == '{') {
      if (depth == 1) {
        if (std::optional<std::string> name = flavorName(trim(buffer))) {
          flavors.push_back(std::move(*name));
        }
      }
      // Cleared at every brace, so that a head never carries over into the next flavor's.
      buffer.clear();
      ++depth;
    } else if (c == '}') {
      buffer.clear();
      // This brace closes productFlavors itself; going on would take names from later blocks, such
      // as buildTypes.
      if (depth == 1) break;
      --depth;
    } else if (depth == 1) {
      buffer.push_back(c);
    }
  }
  return flavors;
}

std::vector<std::string> ProjectDetector::detectEntryPoints(const fs::path& folder) const {
  fs::path lib = folder / "lib";
  if (!folderExists(lib)) return {};
  std::vector<std::string> entries;
  for (const std::string& name : fileNamesIn(lib)) {
    // The forward-slash prefix matters, as suggestPresets compares the result with
    // "lib/main.dart". Files in subfolders of lib are not considered.
    if (name.starts_with("main") && name.ends_with(".dart")) entries.push_back("lib/" + name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> ProjectDetector::detectBuildScripts(const fs::path& folder) const {
  std::vector<std::string> scripts;
  for (std::string_view sub : {"tools", "scripts", "bin"}) {
    fs::path dir = folder / sub;
    if (!folderExists(dir)) continue;
    for (const std::string& name : fileNamesIn(dir)) {
      if (name.ends_with(".sh")) scripts.push_back(std::string(sub) + "/" + name);
    }
  }
  // Listing order is unspecified, so sorting keeps the result stable. It compares whole relative
  // paths, which puts bin/ before scripts/ and tools/, whatever the search order above.
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

}  // namespace anvilo
