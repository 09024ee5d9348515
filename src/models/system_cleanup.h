#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// The groups of the system clean-up, in the order the clean-up tab shows
// them; the label is the group's German heading.
enum class SystemCleanGroup { xcode, android, flutter };

template <>
struct EnumTraits<SystemCleanGroup> {
  static constexpr std::string_view name = "SystemCleanGroup";
  static constexpr SystemCleanGroup fallback = SystemCleanGroup::flutter;
  static constexpr std::array<EnumMember<SystemCleanGroup>, 3> members{{
      {SystemCleanGroup::xcode, "xcode", "Xcode & Simulatoren"},
      {SystemCleanGroup::android, "android", "Android"},
      {SystemCleanGroup::flutter, "flutter", "Flutter & Dart"},
  }};
};

// One deletable thing outside the project folders: a cache, an SDK part, a
// simulator runtime. Deleted by its command when it has one (its paths are
// then only measured), else by its paths.
struct SystemCleanItem {
  // Names the item within one scan; the deletion request names items by it.
  std::string id;
  SystemCleanGroup group = SystemCleanGroup::flutter;
  std::string title;   // German
  std::string detail;  // German
  std::vector<std::string> paths;
  std::optional<std::string> command;
  // Bytes; 0 means not measured (yet).
  int64_t sizeBytes = 0;
  bool recommended = false;

  // Lenient: a missing or non-text "id", "title" or "detail" reads as the
  // empty text; "group" falls back to flutter; "paths" keeps only its texts;
  // "command" is a text or absent; "sizeBytes" is a number cut to an integer,
  // else 0; "recommended" is true only for JSON true.
  static SystemCleanItem fromJson(const Json& json);
  // Every key; "command" as null when absent.
  Json toJson() const;

  SystemCleanItem withSize(int64_t bytes) const;

  bool operator==(const SystemCleanItem&) const = default;
};

Json toJson(const std::vector<SystemCleanItem>& items);

// What the configured projects use, so the scan recommends none of it.
struct UsedVersions {
  std::set<std::string> gradle;   // versions of the projects' Gradle wrappers
  std::set<std::string> ndk;      // "ndkVersion" of the app build files
  std::set<int> compileSdk;       // "compileSdk" of the app build files
  std::set<std::string> flutter;  // the fvm files' Flutter versions

  bool operator==(const UsedVersions&) const = default;
};

// One simulator runtime as `xcrun simctl runtime list -j` lists it.
struct SimRuntime {
  std::string identifier;
  std::string platformIdentifier;
  std::string version;
  std::string build;
  int64_t sizeBytes = 0;
  bool deletable = true;

  // "iOS", "watchOS", "tvOS", "visionOS" for the simulator platforms, else
  // the last part of the platform identifier after its last ".".
  std::string platformLabel() const;

  bool operator==(const SimRuntime&) const = default;
};

// One simulator device.
struct SimDevice {
  std::string udid;
  std::string name;

  bool operator==(const SimDevice&) const = default;
};

// One Android emulator below ~/.android/avd.
struct AvdInfo {
  std::string name;  // the ini file's name without ".ini"
  std::string displayName;
  // The system image folder relative to the SDK, "/" as separator.
  std::optional<std::string> imageSysdir;
  std::string avdDir;   // "<name>.avd"
  std::string iniFile;  // "<name>.ini"

  bool operator==(const AvdInfo&) const = default;
};

}  // namespace anvilo
