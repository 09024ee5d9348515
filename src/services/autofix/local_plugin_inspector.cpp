/*
 * Builds the list of a project's packages by joining two files: lockedVersions() yields the
 * versions by name from the lock file, and packages() looks up each usable configuration entry
 * there. Each root URI becomes a normalised path, either through fileUriPath() or by appending it
 * to the configuration's folder. inspectDirectory() takes one package folder and hands the text of
 * its build script to GradleScriptScanner. satisfiesLowerBound() needs no disk and works on
 * version strings alone. Nothing is kept between calls except compiled patterns.
 */
#include "services/autofix/local_plugin_inspector.h"

#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/json_utils.h"
#include "core/regex.h"
#include "services/android_sdk_rules.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder without a trailing separator ("/a/b/" → "/a/b"; "/" stays).
fs::path withoutTrailingSeparator(fs::path path) {
  // A path that ends in a separator has an empty filename, and lexically_normal() keeps such an
  // ending. Without this step "/a/b/" and "/a/b" would compare as different roots.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    return path.parent_path();
  }
  return path;
}

// The path a "file:" URI denotes: an authority ("//host") is skipped, the
// rest percent-decoded.
fs::path fileUriPath(std::string_view uri) {
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return fs::path(percentDecode(rest));
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

void ResolvedPackages::put(ResolvedPackage package) {
  for (ResolvedPackage& existing : packages_) {
    if (existing.name == package.name) {
      existing = std::move(package);
      return;
    }
  }
  packages_.push_back(std::move(package));
}

// The pointer refers into the vector, so it must not be kept across a later put(), which may
// reallocate or overwrite the entry. An unknown name gives nullptr.
const ResolvedPackage* ResolvedPackages::find(std::string_view name) const {
  for (const ResolvedPackage& package : packages_) {
    if (package.name == name) return &package;
  }
  return nullptr;
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%4a" becomes 4 * 16 + 10 = 74, which is "J", while
    // "%4" at the very end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

ResolvedPackages LocalPluginInspector::packages(const fs::path& projectPath) const {
  const fs::path dartTool = projectPath / ".dart_tool";
  const fs::path configFile = dartTool / "package_config.json";
  std::error_code existsError;
  if (!fs::exists(configFile, existsError)) return {};
  const std::map<std::string, std::string> locked = lockedVersions(projectPath);

  std::string text;
  if (std::error_code error = readWholeFile(configFile, text)) {
    throw std::runtime_error("„" + configFile.string() +
                             "\" kann nicht gelesen werden: " + error.message());
  }
  // The last argument turns parse exceptions off, so malformed JSON arrives as a discarded value
  // and ends in an empty result instead of a throw.
  Json config = Json::parse(text, nullptr, false);
  if (config.is_discarded()) return {};
  if (!config.is_object()) {
    throw std::runtime_error("„" + configFile.string() + "\" ist kein JSON-Objekt.");
  }
  ResolvedPackages packages;
  const Json& list = jsonAt(config, "packages");
  if (!list.is_array()) return packages;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const Json& name = jsonAt(entry, "name");
    const Json& rootUri = jsonAt(entry, "rootUri");
    if (!name.is_string() || !rootUri.is_string()) continue;
    const std::string uri = rootUri.get<std::string>();
    // For the project "/p" the URI "../" gives "/p/.dart_tool/../", which normalises to "/p/" and
    // finally becomes "/p".
    fs::path root = uri.starts_with("file:") ? fileUriPath(uri) : dartTool / percentDecode(uri);
    ResolvedPackage package;
    package.name = name.get<std::string>();
    if (auto version = locked.find(package.name); version != locked.end()) {
      package.version = version->second;
    }
    package.root = withoutTrailingSeparator(root.lexically_normal());
    packages.put(std::move(package));
  }
  return packages;
}

std::map<std::string, std::string> LocalPluginInspector::lockedVersions(
    const fs::path& projectPath) const {
  // The lock file is matched by indentation, not parsed as YAML: a package name stands behind
  // exactly two blanks, its version behind four. A version line belongs to the last name seen
  // above it.
  static const Regex packageLine(R"(^  ([A-Za-z0-9_]+):\s*$)");
  static const Regex versionLine(R"re(^    version: "?([^"\s]+)"?)re");
  const fs::path lockFile = projectPath / "pubspec.lock";
  std::error_code existsError;
  if (!fs::exists(lockFile, existsError)) return {};
  std::string text;
  if (std::error_code error = readWholeFile(lockFile, text)) {
    throw std::runtime_error("„" + lockFile.string() +
                             "\" kann nicht gelesen werden: " + error.message());
  }
  std::map<std::string, std::string> versions;
  std::optional<std::string> current;
  for (const std::string& line : splitLines(text)) {
    if (std::optional<RegexMatch> package = packageLine.find(line)) {
      current = std::string(package->str(1));
    } else if (current) {
      if (std::optional<RegexMatch> version = versionLine.find(line)) {
        versions[*current] = std::string(version->str(1));
      }
    }
  }
  return versions;
}

PluginAndroidInfo LocalPluginInspector::inspectDirectory(const fs::path& packageRoot) const {
  for (const char* name : {"android/build.gradle.kts", "android/build.gradle"}) {
    const fs::path script = packageRoot / name;
    std::error_code error;
    if (!fs::exists(script, error)) continue;
    std::string text;
    // A script that exists but cannot be read ends the search here; the second name is not tried.
    if (readWholeFile(script, text)) return PluginAndroidInfo::none();
    return GradleScriptScanner::inspect(text, script.extension() == ".kts", script.string());
  }
  return PluginAndroidInfo::none();
}

bool satisfiesLowerBound(const std::optional<std::string>& constraint,
                         const std::optional<std::string>& flutterVersion) {
  if (!constraint || !flutterVersion) return true;
  static const Regex atLeast(R"(>=\s*([\d.]+))");
  static const Regex caret(R"(\^\s*([\d.]+))");
  // A ">=" bound takes precedence over "^". From ">=3.10.0 <4.0.0" the pattern captures "3.10.0",
  // and a comparison result of zero still satisfies it.
  std::optional<RegexMatch> bound = atLeast.find(*constraint);
  if (!bound) bound = caret.find(*constraint);
  if (!bound) return true;
  return AndroidSdkRules::compareVersions(*flutterVersion, bound->str(1)) >= 0;
}

}  // namespace anvilo
