#include "services/toolchain/android_sdk_migration.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/regex.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "services/toolchain/toolchain_edits.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

bool fileExists(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error);
}

std::optional<fs::path> firstExisting(std::initializer_list<fs::path> files) {
  for (const fs::path& file : files) {
    if (fileExists(file)) return file;
  }
  return std::nullopt;
}

// The text of a file that exists; a failure to read it is the caller's.
std::string readExisting(const fs::path& file) {
  std::string text;
  if (std::error_code error = readProjectFile(file, text)) {
    throw std::system_error(error, "„" + file.string() + "\" kann nicht gelesen werden");
  }
  return text;
}

// Lines split at "\n" only, so a line of a CRLF file keeps its "\r".
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool isComment(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r\f\v");
  if (first == std::string_view::npos) return false;
  const std::string_view rest = line.substr(first);
  return rest.starts_with("//") || rest.starts_with("#");
}

std::optional<int> wholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first line, and within it the first key, that sets one of the keys.
std::optional<SdkSetting> findSetting(const std::vector<std::string_view>& lines,
                                      const fs::path& file,
                                      std::initializer_list<std::string_view> keys) {
  std::vector<std::pair<std::string_view, Regex>> patterns;
  for (std::string_view key : keys) {
    patterns.emplace_back(key,
                          Regex("^\\s*" + std::string(key) + "(?:\\s*=\\s*|\\s+)(\\S.*?)\\s*$"));
  }
  for (size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    if (isComment(line)) continue;
    for (const auto& [key, pattern] : patterns) {
      const std::optional<RegexMatch> match = pattern.find(line);
      if (!match) continue;
      SdkSetting setting;
      setting.key = std::string(key);
      setting.rawValue = std::string(trim(match->str(1)));
      setting.value = wholeNumber(setting.rawValue);
      setting.source = setting.value                              ? SdkSource::literal
                       : setting.rawValue.starts_with("flutter.") ? SdkSource::flutterSdk
                                                                  : SdkSource::unresolved;
      setting.filePath = file.string();
      setting.lineNumber = static_cast<int>(index) + 1;
      setting.line = std::string(line);
      return setting;
    }
  }
  return std::nullopt;
}

// The first group of the pattern's first match in the file's whole text.
std::optional<std::string> firstGroup(const std::string& text, const Regex& pattern) {
  const std::optional<RegexMatch> match = pattern.find(text);
  if (!match) return std::nullopt;
  return std::string(match->str(1));
}

}  // namespace

AndroidSdkStatus AndroidSdkMigration::inspect(const Project& project) {
  return inspect(fs::path(expandTilde(project.path)));
}

std::vector<std::string> AndroidSdkMigration::apply(const std::vector<MigrationEdit>& edits,
                                                    const std::vector<fs::path>& roots) {
  return ToolchainEdits::apply(edits, roots);
}

AndroidSdkStatus AndroidSdkMigration::inspect(const fs::path& projectFolder) {
  const fs::path android = projectFolder / "android";
  AndroidSdkStatus status;
  const std::optional<fs::path> buildFile =
      firstExisting({android / "app/build.gradle.kts", android / "app/build.gradle"});
  if (!buildFile) return status;
  status.buildFilePath = buildFile->string();
  status.isKotlinDsl = buildFile->string().ends_with(".kts");

  std::string text;
  std::vector<std::string_view> lines;
  // An unreadable build file gives no lines, hence no settings.
  if (!readProjectFile(*buildFile, text)) lines = splitLines(text);
  status.compileSdk = findSetting(lines, *buildFile, {"compileSdk", "compileSdkVersion"});
  status.targetSdk = findSetting(lines, *buildFile, {"targetSdk", "targetSdkVersion"});
  status.minSdk = findSetting(lines, *buildFile, {"minSdk", "minSdkVersion"});

  static const Regex pluginPattern(
      R"(com\.android\.application["']?\s*\)?\s*version\s*["']([\d.]+)["'])");
  static const Regex classpathPattern(R"(com\.android\.tools\.build:gradle:([\d.]+))");
  if (const std::optional<fs::path> settings =
          firstExisting({android / "settings.gradle.kts", android / "settings.gradle"})) {
    if (std::optional<std::string> version = firstGroup(readExisting(*settings), pluginPattern)) {
      status.agpVersion = std::move(version);
      status.agpFilePath = settings->string();
    }
  }
  if (!status.agpVersion) {
    if (const std::optional<fs::path> root =
            firstExisting({android / "build.gradle", android / "build.gradle.kts"})) {
      if (std::optional<std::string> version = firstGroup(readExisting(*root), classpathPattern)) {
        status.agpVersion = std::move(version);
        status.agpFilePath = root->string();
      }
    }
  }

  static const Regex distributionPattern(R"(gradle-([\d.]+)-(?:all|bin)\.zip)");
  const fs::path wrapper = android / "gradle/wrapper/gradle-wrapper.properties";
  if (fileExists(wrapper)) {
    if (std::optional<std::string> version =
            firstGroup(readExisting(wrapper), distributionPattern)) {
      status.gradleVersion = std::move(version);
      status.gradleFilePath = wrapper.string();
    }
  }
  return status;
}

}  // namespace anvilo
