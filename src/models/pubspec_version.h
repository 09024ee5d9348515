#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_utils.h"

namespace anvilo {

// The version line of a "pubspec.yaml", as "1.4.0+12". The default value (all
// three none) stands for a file without a usable version.
struct PubspecVersion {
  std::optional<std::string> name;     // the part before "+"
  std::optional<int64_t> buildNumber;  // the part after "+" when it is an integer
  std::optional<std::string> raw;      // trimmed, outer quotes removed

  // "name" and "raw" when they are strings, "buildNumber" when it is an
  // integer (a real gives none).
  static PubspecVersion fromJson(const Json& json);
  // All three keys always, null for none.
  Json toJson() const;
  // The name ("" when none), then "+" and the build number when there is one.
  std::string toString() const;

  bool operator==(const PubspecVersion&) const = default;
};

}  // namespace anvilo
