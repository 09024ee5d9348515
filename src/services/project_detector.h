#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/build_preset.h"
#include "models/detected_project.h"
#include "models/enums.h"
#include "models/project.h"
#include "services/pubspec_service.h"

namespace anvilo {

// Looks at a project folder and tells what kind of Flutter project it is, and
// proposes build presets for it. Read-only: it never writes to the project.
//
// Every file is read safely: one that cannot be read or is no valid UTF-8
// counts as missing, and a folder that cannot be listed as empty. Only a
// failure of the existence test itself (a link loop, a path the system refuses
// to look at) reaches the caller, as std::filesystem::filesystem_error, and a
// file too large to be one of its kind (above kMaxProjectFileBytes, 16 MiB for
// the Xcode project), as FileTooLargeError (core/file_io); such a file is not
// read.
//
// A constant value without state of its own; share it freely. All operations
// are synchronous; callers on an event loop run them off it.
class ProjectDetector {
 public:
  explicit ProjectDetector(PubspecService pubspec = {}) : pubspec_(pubspec) {}

  // Name, version, fvm version, identifiers, platforms, flavors, entry points
  // and build scripts of the folder; everything empty for a missing folder.
  // gitBranch is left to the caller.
  DetectedProject detect(const std::filesystem::path& folder) const;

  // One release preset per detected platform, then one per build script.
  // Looks for "ios/ExportOptions.plist" in the detected folder.
  std::vector<BuildPreset> suggestPresets(const DetectedProject& detection) const;

  // Whether the project's commands run as "fvm flutter": a Flutter version set
  // on the project, one pinned in the folder, or a ".fvm" folder. The project
  // path may start with "~".
  bool usesFvm(const Project& project) const;

  // The version pinned in ".fvmrc" ("flutter", then "flutterSdkVersion"), else
  // in the legacy ".fvm/fvm_config.json" (the keys the other way round);
  // trimmed, blank values skipped.
  std::optional<std::string> readFvmVersion(const std::filesystem::path& folder) const;

  // The first applicationId in android/app/build.gradle.kts, else in
  // android/app/build.gradle.
  std::optional<std::string> readApplicationId(const std::filesystem::path& folder) const;

  // The first PRODUCT_BUNDLE_IDENTIFIER of ios/Runner.xcodeproj/project.pbxproj
  // that is neither the test target's nor a build-setting reference.
  std::optional<std::string> readBundleId(const std::filesystem::path& folder) const;

  // android, ios, web and macos, in this order, for the sub-folders present.
  std::vector<BuildPlatform> detectPlatforms(const std::filesystem::path& folder) const;

  // The Android product flavors (Kotlin build file first), else the shared
  // Xcode schemes other than "Runner", sorted.
  std::vector<std::string> detectFlavors(const std::filesystem::path& folder) const;

  // Flavor names of the first productFlavors block of a Gradle build file,
  // Groovy ("dev { }") or Kotlin ("create(\"dev\") { }"), found by counting
  // braces rather than parsing Gradle.
  static std::vector<std::string> parseProductFlavors(std::string_view gradle);

  // "lib/main*.dart" files, as "lib/<name>", sorted.
  std::vector<std::string> detectEntryPoints(const std::filesystem::path& folder) const;

  // "*.sh" files directly in tools/, scripts/ and bin/, as "<folder>/<name>",
  // sorted.
  std::vector<std::string> detectBuildScripts(const std::filesystem::path& folder) const;

 private:
  PubspecService pubspec_;
};

}  // namespace anvilo
