#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/fastlane_setup.h"

namespace anvilo {

// A folder that holds, or is to hold, "fastlane/Fastfile", with the files
// fastlane and Bundler look for there as they were when the location was made.
// The file tests are synchronous and few (four per folder); a file that does
// not exist answers "absent", and only a file system that cannot be asked at
// all (no permission to search a folder, …) throws std::filesystem::filesystem_error.
struct FastlaneLocation {
  std::filesystem::path directory;
  std::optional<std::filesystem::path> fastfile;  // "<directory>/fastlane/Fastfile"
  std::optional<std::filesystem::path> appfile;   // "<directory>/fastlane/Appfile"
  std::optional<std::filesystem::path> gemfile;   // "<directory>/Gemfile"
  bool gemfileLocked = false;                     // a Gemfile with "Gemfile.lock" beside it

  // The location of the folder, whether or not it has a Fastfile (the plain
  // `supply` upload runs fastlane from a folder without one).
  static FastlaneLocation at(const std::filesystem::path& directory);

  // Where a project's fastlane folder is looked for, best first: with a
  // platform its folder below the root, then the root; without one the root,
  // then "android", then "ios".
  static std::vector<std::filesystem::path> searchDirectories(
      const std::filesystem::path& root, std::optional<FastlanePlatform> platform);

  // The first search directory with "fastlane/Fastfile"; none when no search
  // directory has one.
  static std::optional<FastlaneLocation> find(
      const std::filesystem::path& root, std::optional<FastlanePlatform> platform = std::nullopt);

  // How fastlane is started there: "bundle exec fastlane" with a Gemfile, else
  // "fastlane".
  std::string executable() const;

  // The directory relative to the project root with a trailing "/" ("ios/"),
  // or "." for the root itself.
  std::string relativeDirectory(const std::filesystem::path& projectRoot) const;

  bool operator==(const FastlaneLocation&) const = default;
};

}  // namespace anvilo
