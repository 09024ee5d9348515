#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/json_utils.h"

namespace anvilo {

// One published stable release of the Flutter SDK.
struct FlutterRelease {
  std::string version;  // three dot-separated numbers, as 3.38.5
  std::optional<std::string> dartVersion;
  std::optional<TimePoint> releaseDate;

  // "version", "dartVersion", "releaseDate" (UTC ISO 8601 with a final "Z",
  // since the date comes from a list made elsewhere; null when unknown).
  Json toJson() const;
  // Lenient: a "version" that is no text gives ""; "dartVersion" only as a
  // text; "releaseDate" only as a text that reads as ISO 8601.
  static FlutterRelease fromJson(const Json& json);

  bool operator==(const FlutterRelease&) const = default;
};

// Helpers on Flutter version texts, for the release list, the update planner
// and the screens.
struct FlutterVersions {
  // The whole text is three dot-separated runs of decimal digits: 3.38.5 is
  // plain; 3.38.0-0.1.pre, v3.38.5, "stable" and 3.38 are not.
  static bool isPlainVersion(std::string_view text);
  // The release line: the first two dot-separated parts (3.38.5 gives 3.38);
  // a text without a dot comes back whole.
  static std::string lineOf(std::string_view version);
};

}  // namespace anvilo
