#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// Everything the project detector found in a folder.
struct DetectedProject {
  std::string path;
  std::optional<std::string> appName;
  std::optional<std::string> versionName;
  std::optional<int64_t> buildNumber;
  std::optional<std::string> flutterVersion;
  std::optional<std::string> packageName;
  std::optional<std::string> bundleId;
  std::optional<std::string> gitBranch;
  std::vector<BuildPlatform> platforms;
  std::vector<std::string> flavors;
  std::vector<std::string> entryPoints;
  std::vector<std::string> buildScripts;
  bool hasPubspec = false;
  bool looksLikeFlutter = false;

  // Partly strict: the texts "appName", "versionName", "flutterVersion",
  // "packageName", "bundleId", "gitBranch" must be a string or null (missing),
  // "buildNumber" a number (a real is truncated) or null; any other type — or
  // a record that is no JSON object — throws std::invalid_argument with a
  // German message naming the key, as „buildNumber" muss eine Zahl sein.
  // The rest is lenient: "path" is "" unless a string, unknown platforms read
  // as BuildPlatform::other, the lists keep only their strings, and the flags
  // are true only for JSON true.
  static DetectedProject fromJson(const Json& json);
  // All fourteen keys always, null for none, platforms as wire strings.
  Json toJson() const;

  bool operator==(const DetectedProject&) const = default;
};

}  // namespace anvilo
