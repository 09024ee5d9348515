#include "services/store/fastlane_location.h"

#include <utility>

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// The path when it exists. fs::exists answers false for a missing file (also
// below a missing folder) and throws only when the status cannot be had.
std::optional<fs::path> existing(fs::path path) {
  if (!fs::exists(path)) return std::nullopt;
  return path;
}

// The path without trailing separators, so "a/b/" and "a/b" compare equal.
fs::path withoutTrailingSeparator(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) return normal.parent_path();
  return normal;
}

}  // namespace

FastlaneLocation FastlaneLocation::at(const fs::path& directory) {
  FastlaneLocation location;
  location.directory = directory;
  location.fastfile = existing(directory / "fastlane" / "Fastfile");
  location.appfile = existing(directory / "fastlane" / "Appfile");
  location.gemfile = existing(directory / "Gemfile");
  location.gemfileLocked = location.gemfile && fs::exists(directory / "Gemfile.lock");
  return location;
}

std::vector<fs::path> FastlaneLocation::searchDirectories(
    const fs::path& root, std::optional<FastlanePlatform> platform) {
  if (platform) return {root / platformFolder(*platform), root};
  std::vector<fs::path> directories{root};
  for (FastlanePlatform member : enumValues<FastlanePlatform>()) {
    directories.push_back(root / platformFolder(member));
  }
  return directories;
}

std::optional<FastlaneLocation> FastlaneLocation::find(const fs::path& root,
                                                       std::optional<FastlanePlatform> platform) {
  for (const fs::path& directory : searchDirectories(root, platform)) {
    if (fs::exists(directory / "fastlane" / "Fastfile")) return at(directory);
  }
  return std::nullopt;
}

std::string FastlaneLocation::executable() const {
  return gemfile ? "bundle exec fastlane" : "fastlane";
}

std::string FastlaneLocation::relativeDirectory(const fs::path& projectRoot) const {
  const fs::path folder = withoutTrailingSeparator(directory);
  const fs::path relative = folder.lexically_relative(withoutTrailingSeparator(projectRoot));
  if (relative == ".") return ".";
  // Empty: the two cannot be related (one relative, one absolute).
  return (relative.empty() ? folder : relative).generic_string() + "/";
}

}  // namespace anvilo
