/*
 * Searches a project's configuration files as plain text, line by line, for the versions they pin
 * of Flutter, the Android Gradle plugin and Kotlin. For each tool, inspect pairs files with
 * patterns in order of precedence. findFirst walks such a list and hands each pair to find, which
 * returns the first hit with its file, line number and text. A file that gives nothing moves the
 * search on to the next pair.
 */
#include "services/toolchain_compat.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/regex.h"
#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

using Search = std::pair<fs::path, const Regex*>;

// Looks at the start of the line alone, so a line such as version = "1.0" // old is still searched
// in full.
bool isComment(std::string_view line) {
  std::string_view text = trimLeft(line);
  return text.starts_with("//") || text.starts_with("#");
}

// The first line of the file (not a comment) where the pattern matches.
std::optional<FileValue> find(const fs::path& file, const Regex& pattern) {
  std::error_code error;
  // The error_code overload reports a failure instead of throwing; a folder of that name ends here
  // too.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::string text;
  if (readWholeFile(file, text)) return std::nullopt;
  // A view into text, so the returned FileValue has to copy what it keeps.
  std::string_view rest = text;
  for (int number = 1;; ++number) {
    size_t end = rest.find('\n');
    // Without a further line feed end is npos and substr takes the remainder, so a last line
    // without a line break is searched too.
    std::string_view line = rest.substr(0, end);
    if (!isComment(line)) {
      if (auto match = pattern.find(line)) {
        // Group 1 is the version in each pattern below, which is why their other groups are
        // non-capturing.
        return FileValue{.value = std::string(trim(match->str(1))),
                         .filePath = file.string(),
                         .lineNumber = number,
                         .line = std::string(line)};
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

// The order of the list decides: a hit in an early file hides different versions in later ones.
std::optional<FileValue> findFirst(const std::vector<Search>& searches) {
  for (const auto& [file, pattern] : searches) {
    if (auto value = find(file, *pattern)) return value;
  }
  return std::nullopt;
}

}  // namespace

ProjectToolchain ToolchainCompat::inspect(const fs::path& projectPath) const {
  // Static, so each pattern is compiled once, and the pointers in the search lists below stay
  // valid.
  static const Regex fvmrc(R"re("flutter(?:SdkVersion)?"\s*:\s*"([^"]+)")re");
  // The optional quote and bracket cover both script languages: id("com.android.application")
  // version "8.1.0" and the form without brackets both give 8.1.0.
  static const Regex agpPlugin(
      R"re(com\.android\.application["']?\s*\)?\s*version\s*["']([\d.]+)["'])re");
  static const Regex agpClasspath(R"(com\.android\.tools\.build:gradle:([\d.]+))");
  static const Regex kotlinPlugin(
      R"re(org\.jetbrains\.kotlin\.android["']?\s*\)?\s*version\s*["']([\d.]+)["'])re");
  static const Regex kotlinExt(R"re(kotlin_version\s*=\s*["']([\d.]+)["'])re");
  static const Regex kotlinClasspath(R"(kotlin-gradle-plugin:([\d.]+))");

  const fs::path android = projectPath / "android";
  const fs::path settingsKts = android / "settings.gradle.kts";
  const fs::path settings = android / "settings.gradle";
  const fs::path build = android / "build.gradle";
  const fs::path buildKts = android / "build.gradle.kts";

  ProjectToolchain result;
  result.projectPath = projectPath.string();
  result.fvmrc = find(projectPath / ".fvmrc", fvmrc);
  result.agp = findFirst({{settingsKts, &agpPlugin},
                          {settings, &agpPlugin},
                          {build, &agpClasspath},
                          {buildKts, &agpClasspath}});
  // build.gradle is searched twice, so kotlin_version wins even when it stands below the
  // classpath. A classpath ending in :$kotlin_version does not match, since the pattern wants
  // digits or dots after the colon.
  result.kotlin = findFirst({{settingsKts, &kotlinPlugin},
                             {settings, &kotlinPlugin},
                             {build, &kotlinExt},
                             {build, &kotlinClasspath},
                             {buildKts, &kotlinClasspath}});
  return result;
}

}  // namespace anvilo
