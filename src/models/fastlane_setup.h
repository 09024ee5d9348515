#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// The platforms whose uploads can run through fastlane. Each has the folder of
// a Flutter project that holds its native project ("android", "ios"), where
// fastlane's files of that platform live. Travels by member name.
enum class FastlanePlatform { android, ios };

template <>
struct EnumTraits<FastlanePlatform> {
  static constexpr std::string_view name = "FastlanePlatform";
  static constexpr FastlanePlatform fallback = FastlanePlatform::android;
  static constexpr std::array<EnumMember<FastlanePlatform>, 2> members{{
      {FastlanePlatform::android, "android", "Android"},
      {FastlanePlatform::ios, "ios", "iOS"},
  }};
};

// The platform's folder below a Flutter project: "android" or "ios".
std::string_view platformFolder(FastlanePlatform platform);

// One check of the backend's fastlane set-up report. The backend's keys, in
// its order where they apply: "fastlane", "bundler", "brew", "fastfile",
// "appfile", "ascKey", "playKey".
//
// Read leniently, as the report comes from the backend: a text key that is
// absent, null or no text reads as the empty text (a present text is kept as
// it is); a flag is true only for the JSON value true.
struct SetupCheck {
  std::string key;
  std::string label;      // German name shown for the check
  bool ok = false;        // the check passed
  std::string detail;     // what was found, or what to do
  bool fixable = false;   // the set-up dialog offers a fix (it goes by the key, though)
  bool optional = false;  // a failure is a hint, not an error

  static SetupCheck fromJson(const Json& json);
  // All six keys: "key", "label", "ok", "detail", "fixable", "optional".
  Json toJson() const;

  bool operator==(const SetupCheck&) const = default;
};

// The backend's answer to a fastlane set-up check of a project.
struct SetupReport {
  std::vector<SetupCheck> checks;  // in the backend's order
  TimePoint checkedAt{};           // when the check ran (local time on the wire)

  // "checks": the objects of the list (missing or no list: none; elements
  // that are no object are skipped); "checkedAt": an ISO 8601 date and time,
  // or the time of reading when it is absent or unreadable.
  static SetupReport fromJson(const Json& json);
  // {"checks": […], "checkedAt": local ISO 8601 text}.
  Json toJson() const;

  // The first check with the key; none when there is none.
  const SetupCheck* byKey(std::string_view key) const;
  // The "fastlane" check passed (false without that check).
  bool fastlaneInstalled() const;
  // The "brew" check passed (false without that check).
  bool homebrewInstalled() const;

  bool operator==(const SetupReport&) const = default;
};

}  // namespace anvilo
