#include "services/toolchain/toolchain_compat.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/regex.h"
#include "core/shell.h"
#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

using Search = std::pair<fs::path, const Regex*>;

bool isComment(std::string_view line) {
  std::string_view text = trimLeft(line);
  return text.starts_with("//") || text.starts_with("#");
}

std::optional<std::string> readText(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::string text;
  if (readWholeFile(file, text)) return std::nullopt;
  return text;
}

// Calls `each(number, line)` for every line split at line feeds until it
// returns true.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  for (int number = 1;; ++number) {
    size_t end = text.find('\n');
    if (each(number, text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The first line of the file (not a comment) where the pattern matches.
std::optional<FileValue> find(const fs::path& file, const Regex& pattern) {
  std::optional<std::string> text = readText(file);
  if (!text) return std::nullopt;
  std::optional<FileValue> found;
  forEachLine(*text, [&](int number, std::string_view line) {
    if (isComment(line)) return false;
    auto match = pattern.find(line);
    if (!match) return false;
    found = FileValue{.value = std::string(trim(match->str(1))),
                      .filePath = file.string(),
                      .lineNumber = number,
                      .line = std::string(line)};
    return true;
  });
  return found;
}

std::optional<FileValue> findFirst(const std::vector<Search>& searches) {
  for (const auto& [file, pattern] : searches) {
    if (auto value = find(file, *pattern)) return value;
  }
  return std::nullopt;
}

// Whether some line of the file (comments included, as the flags are read
// whatever they say) matches.
bool anyLine(const std::optional<std::string>& text, const Regex& pattern) {
  if (!text) return false;
  bool hit = false;
  forEachLine(*text, [&](int, std::string_view line) { return hit = pattern.search(line); });
  return hit;
}

// The last line whose trimmed text is not empty, as it stands.
std::optional<FileValue> lastLine(const fs::path& file) {
  std::optional<std::string> text = readText(file);
  if (!text) return std::nullopt;
  std::optional<FileValue> last;
  forEachLine(*text, [&](int number, std::string_view line) {
    if (!trim(line).empty()) {
      last = FileValue{.value = std::string(line),
                       .filePath = file.string(),
                       .lineNumber = number,
                       .line = std::string(line)};
    }
    return false;
  });
  return last;
}

const Regex& javaHomePattern() {
  static const Regex pattern(R"(^\s*org\.gradle\.java\.home\s*=\s*(.+?)\s*$)");
  return pattern;
}

}  // namespace

ProjectToolchain ToolchainCompat::inspect(const fs::path& projectPath) const {
  return inspect(projectPath, currentEnvironment());
}

ProjectToolchain ToolchainCompat::inspect(const fs::path& projectPath,
                                          const StringMap& environment) const {
  static const Regex fvmrc(R"re("flutter(?:SdkVersion)?"\s*:\s*"([^"]+)")re");
  static const Regex legacyFvm(R"re("flutterSdkVersion"\s*:\s*"([^"]+)")re");
  static const Regex gradle(R"(gradle-([\d.]+)-(?:all|bin)\.zip)");
  static const Regex checksum(R"(^\s*distributionSha256Sum\s*=(.*)$)");
  static const Regex agpPlugin(
      R"re(com\.android\.application["']?\s*\)?\s*version\s*["']([\d.]+)["'])re");
  static const Regex agpClasspath(R"(com\.android\.tools\.build:gradle:([\d.]+))");
  static const Regex kotlinPlugin(
      R"re(org\.jetbrains\.kotlin\.android["']?\s*\)?\s*version\s*["']([\d.]+)["'])re");
  static const Regex kotlinExt(R"re(kotlin_version\s*=\s*["']([\d.]+)["'])re");
  static const Regex kotlinClasspath(R"(kotlin-gradle-plugin:([\d.]+))");
  static const Regex newDsl(R"(^\s*android\.newDsl\s*=(.*)$)");
  static const Regex builtInKotlin(R"(^\s*android\.builtInKotlin\s*=(.*)$)");

  const fs::path android = projectPath / "android";
  const fs::path settingsKts = android / "settings.gradle.kts";
  const fs::path settings = android / "settings.gradle";
  const fs::path build = android / "build.gradle";
  const fs::path buildKts = android / "build.gradle.kts";
  const fs::path wrapper = android / "gradle/wrapper/gradle-wrapper.properties";
  const fs::path properties = android / "gradle.properties";

  ProjectToolchain result;
  result.projectPath = projectPath.string();
  result.fvmrc = find(projectPath / ".fvmrc", fvmrc);
  result.legacyFvm = find(projectPath / ".fvm/fvm_config.json", legacyFvm);
  result.gradle = find(wrapper, gradle);
  result.gradleHasChecksum = anyLine(readText(wrapper), checksum);
  result.agp = findFirst({{settingsKts, &agpPlugin},
                          {settings, &agpPlugin},
                          {build, &agpClasspath},
                          {buildKts, &agpClasspath}});
  result.kotlin = findFirst({{settingsKts, &kotlinPlugin},
                             {settings, &kotlinPlugin},
                             {build, &kotlinExt},
                             {build, &kotlinClasspath},
                             {buildKts, &kotlinClasspath}});
  result.gradleJavaHome = find(properties, javaHomePattern());
  result.gradlePropertiesTail = lastLine(properties);
  const std::optional<std::string> propertiesText = readText(properties);
  result.hasNewDslFlag = anyLine(propertiesText, newDsl);
  result.hasBuiltInKotlinFlag = anyLine(propertiesText, builtInKotlin);

  std::string userHome;
  if (const std::string* gradleHome = environment.find("GRADLE_USER_HOME")) {
    userHome = *gradleHome;
  } else if (const std::string* home = environment.find("HOME")) {
    userHome = (fs::path(*home) / ".gradle").string();
  } else {
    userHome = ".gradle";
  }
  if (!userHome.empty()) {
    result.userGradleJavaHome = find(fs::path(userHome) / "gradle.properties", javaHomePattern());
  }
  return result;
}

}  // namespace anvilo

// Filled in by the next commits.
namespace anvilo {
boost::asio::awaitable<ToolchainEnvironment> ToolchainCompat::probe(StringMap, std::string,
                                                                    ShellMode,
                                                                    ProjectToolchain) const {
  co_return ToolchainEnvironment{};
}
std::optional<JdkInfo> ToolchainCompat::parseDoctor(std::string_view) { return std::nullopt; }
std::optional<JdkInfo> ToolchainCompat::parseJavaVersion(std::string_view) { return std::nullopt; }
std::optional<int> ToolchainCompat::jdkMajor(std::string_view) { return std::nullopt; }
std::optional<std::string> ToolchainCompat::readJdkRelease(const fs::path&) { return std::nullopt; }
std::vector<InstalledJdk> ToolchainCompat::findInstalledJdks(const std::vector<fs::path>&) {
  return {};
}
std::vector<fs::path> ToolchainCompat::defaultJdkRoots(std::string_view) { return {}; }
std::vector<CompatFinding> ToolchainCompat::evaluate(
    const ProjectToolchain&, std::string_view, const std::optional<ToolchainEnvironment>&) const {
  return {};
}
std::optional<std::string> ToolchainCompat::minGradleForAgp(std::string_view) {
  return std::nullopt;
}
std::optional<std::string> ToolchainCompat::minGradleForJava(int) { return std::nullopt; }
std::optional<int> ToolchainCompat::maxJavaForGradle(std::string_view) { return std::nullopt; }
int ToolchainCompat::minJavaForAgp(const std::optional<std::string>&) { return 17; }
MigrationEdit ToolchainCompat::replaceValue(const FileValue&, std::string_view, std::string,
                                            std::string) {
  return {};
}
}  // namespace anvilo
