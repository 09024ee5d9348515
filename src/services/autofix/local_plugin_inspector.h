#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/autofix/gradle_script_scanner.h"

namespace anvilo {

// One package the project resolved.
struct ResolvedPackage {
  std::string name;
  std::optional<std::string> version;  // as locked in "pubspec.lock"
  std::filesystem::path root;          // absolute, normalised, no trailing "/"

  bool operator==(const ResolvedPackage&) const = default;
};

// Resolved packages by name, in the order of the package configuration.
class ResolvedPackages {
 public:
  // Adds the package, or replaces the one of the same name in its place.
  void put(ResolvedPackage package);
  const ResolvedPackage* find(std::string_view name) const;
  const std::vector<ResolvedPackage>& all() const { return packages_; }
  bool empty() const { return packages_.empty(); }
  size_t size() const { return packages_.size(); }

  bool operator==(const ResolvedPackages&) const = default;

 private:
  std::vector<ResolvedPackage> packages_;
};

// The packages a project resolved and the Android facts of a package folder,
// read from the files on disk. Stateless and synchronous: it reads files, so
// callers on the event loop run it on the blocking pool.
class LocalPluginInspector {
 public:
  // From ".dart_tool/package_config.json" (a "file:" root is the path it
  // denotes, another root is percent-decoded and taken relative to
  // ".dart_tool") with the versions of "pubspec.lock". Empty without a
  // configuration or for one that is no JSON; throws std::runtime_error for a
  // configuration whose top level is no object and for a lock file that
  // cannot be read.
  ResolvedPackages packages(const std::filesystem::path& projectPath) const;

  // name → version of "pubspec.lock"; empty without the file.
  std::map<std::string, std::string> lockedVersions(const std::filesystem::path& projectPath) const;

  // The facts of "android/build.gradle.kts", else "android/build.gradle", of
  // the folder; the facts of a package without an Android part when neither
  // exists or reading fails.
  PluginAndroidInfo inspectDirectory(const std::filesystem::path& packageRoot) const;
};

// Whether the toolkit version meets the lower bound (">=" or "^") of the
// version's toolkit constraint; true when either is absent or there is no
// bound. Upper bounds are not considered.
bool satisfiesLowerBound(const std::optional<std::string>& constraint,
                         const std::optional<std::string>& flutterVersion);

// Decodes "%XX" escapes (any case); a "%" not followed by two hex digits stays.
std::string percentDecode(std::string_view text);

}  // namespace anvilo
