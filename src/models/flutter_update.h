#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "models/enums.h"
#include "models/flutter_release.h"
#include "models/toolchain.h"

namespace anvilo {

// The readers of this file are lenient: a text that is missing or no text
// gives "" unless said otherwise; "newest", "hotfix" and "requirements" are
// none unless they are objects, while "release" and list elements that are no
// objects read as empty objects; a list that is missing or no list is empty.

enum class FlutterUpdateKind { hotfix, release };

template <>
struct EnumTraits<FlutterUpdateKind> {
  static constexpr std::string_view name = "FlutterUpdateKind";
  // Anything but "hotfix" reads as a release.
  static constexpr FlutterUpdateKind fallback = FlutterUpdateKind::release;
  static constexpr std::array<EnumMember<FlutterUpdateKind>, 2> members{{
      {FlutterUpdateKind::hotfix, "hotfix", "Hotfix"},
      {FlutterUpdateKind::release, "release", "Release"},
  }};
};

// A component of the project below what an update needs or recommends.
struct ToolchainGap {
  std::string component;  // "Android-Gradle-Plugin", "Gradle", "Kotlin" or "JDK"
  std::string current;
  std::string target;
  bool required = false;               // the build breaks below it; else only recommended
  std::optional<std::string> blocker;  // why the raise is not written for the user

  // "component", "current", "target", "required", "blocker". "required" reads
  // as true only for JSON true; "blocker" only as a text.
  Json toJson() const;
  static ToolchainGap fromJson(const Json& json);

  bool operator==(const ToolchainGap&) const = default;
};

// What one Flutter line needs of the Android toolchain.
struct FlutterAndroidRequirements {
  std::string flutter;  // the line, as "3.38"
  std::string gradleMin;
  std::string gradleRecommended;
  std::string agpMin;
  std::string agpRecommended;
  std::string kotlinMin;
  std::string kotlinRecommended;
  std::optional<int> jdkMin;
  int jdkRecommended = 17;

  // The built-in table, five rows in ascending order of the line
  // ("3.32" … "3.47").
  static const std::vector<FlutterAndroidRequirements>& table();
  // The last row whose line is not above the version's line; none below
  // "3.32". A line beyond the table takes its last row.
  static std::optional<FlutterAndroidRequirements> forVersion(std::string_view version);
  // The version's line is above the table's last line.
  static bool isBeyondTable(std::string_view version);

  // Keys of the fields' names. Reading: "jdkMin" a number cut to an integer,
  // else none; "jdkRecommended" the same, else 17.
  Json toJson() const;
  static FlutterAndroidRequirements fromJson(const Json& json);

  bool operator==(const FlutterAndroidRequirements&) const = default;
};

// One proposed move of the project's Flutter pin.
struct FlutterUpdate {
  std::string from;  // the pinned version before the update
  FlutterRelease release;
  FlutterUpdateKind kind = FlutterUpdateKind::release;
  // In the order fvm file, legacy fvm file, Android Gradle Plugin, Gradle,
  // Kotlin.
  std::vector<MigrationEdit> edits;
  // In the order Android Gradle Plugin, Gradle, Kotlin.
  std::vector<ToolchainGap> gaps;
  std::optional<FlutterAndroidRequirements> requirements;

  // No gap is required: the update changes nothing but the fvm pins.
  bool touchesOnlyFvm() const;
  // The required gaps that carry a blocker.
  std::vector<ToolchainGap> blockers() const;
  // The gap of the JDK that Gradle uses (its major version, when known):
  // none without requirements or major; a required gap below "jdkMin" (with
  // a blocker, since the JDK is not in the project), an optional one below
  // "jdkRecommended", else none.
  std::optional<ToolchainGap> jdkGap(std::optional<int> jdkMajor) const;

  // "from", "release", "kind", "edits", "gaps", "requirements".
  Json toJson() const;
  static FlutterUpdate fromJson(const Json& json);

  bool operator==(const FlutterUpdate&) const = default;
};

// The Flutter updates that come into question for one project.
struct FlutterUpdatePlan {
  std::string current;                   // the pin as written in the fvm file
  std::optional<FlutterRelease> newest;  // the newest stable release of the list
  std::optional<FlutterUpdate> hotfix;   // the newest release of the current line
  std::vector<FlutterUpdate> releases;   // the newest of a newer line; at most one
  std::optional<std::string> note;       // instead of updates, for a pin that is no version

  bool hasUpdates() const { return hotfix.has_value() || !releases.empty(); }
  // The newest release is the pinned version, compared as text.
  bool isNewest() const { return newest && newest->version == current; }

  // "current", "newest", "hotfix", "releases", "note".
  Json toJson() const;
  static FlutterUpdatePlan fromJson(const Json& json);

  bool operator==(const FlutterUpdatePlan&) const = default;
};

}  // namespace anvilo
