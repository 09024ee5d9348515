#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/config_issue.h"
#include "models/enums.h"
#include "models/toolchain.h"

namespace anvilo {

// Where an SDK level's value comes from: a number in the file, a reference
// into the Flutter SDK's values (flutter.compileSdkVersion), or anything else.
enum class SdkSource { literal, flutterSdk, unresolved };

template <>
struct EnumTraits<SdkSource> {
  static constexpr std::string_view name = "SdkSource";
  static constexpr SdkSource fallback = SdkSource::unresolved;
  static constexpr std::array<EnumMember<SdkSource>, 3> members{{
      {SdkSource::literal, "literal", "Zahl"},
      {SdkSource::flutterSdk, "flutterSdk", "Flutter-SDK"},
      {SdkSource::unresolved, "unresolved", "Ausdruck"},
  }};
};

// One SDK level found in the app module's build file.
struct SdkSetting {
  std::string key;           // as found: "compileSdk" or "compileSdkVersion", …
  std::string rawValue;      // what follows the key and its "=" or blanks, trimmed
  std::optional<int> value;  // rawValue as a whole number, when it is one
  SdkSource source = SdkSource::unresolved;
  std::string filePath;
  int lineNumber = 0;  // from 1
  std::string line;    // the whole line as read, without its line feed

  // "key", "rawValue", "value", "source", "filePath", "lineNumber", "line".
  Json toJson() const;
  // Lenient: texts default to "", "value" is a number cut to an integer or
  // none, "lineNumber" a number cut to an integer or 0; anything but an
  // object gives none.
  static std::optional<SdkSetting> fromJson(const Json& json);

  bool operator==(const SdkSetting&) const = default;
};

// The Android side of one project: its API levels and the versions of the
// Android Gradle Plugin and of Gradle. The empty status (no build file) has
// every field none.
struct AndroidSdkStatus {
  std::optional<std::string> buildFilePath;
  bool isKotlinDsl = false;  // the build file ends in ".kts"
  std::optional<SdkSetting> compileSdk;
  std::optional<SdkSetting> targetSdk;
  std::optional<SdkSetting> minSdk;
  std::optional<std::string> agpVersion;
  std::optional<std::string> agpFilePath;
  std::optional<std::string> gradleVersion;
  std::optional<std::string> gradleFilePath;

  // Every key always, absent values as null: "buildFilePath", "isKotlinDsl",
  // "compileSdk", "targetSdk", "minSdk", "agpVersion", "agpFilePath",
  // "gradleVersion", "gradleFilePath".
  Json toJson() const;
  // Lenient: "isKotlinDsl" only for JSON true; a setting that is no object
  // is none; texts only as texts.
  static AndroidSdkStatus fromJson(const Json& json);

  bool operator==(const AndroidSdkStatus&) const = default;
};

// Something to verify by hand after the raise of the API level.
struct MigrationCheck {
  std::string title;
  std::string detail;
  std::optional<std::string> link;  // a page to read

  bool operator==(const MigrationCheck&) const = default;
};

// The planned raise of compileSdk and targetSdk; computed where the status is
// at hand (AndroidSdkRules::plan), not sent over the API.
struct MigrationPlan {
  AndroidSdkStatus status;
  int target = 36;
  std::vector<MigrationEdit> edits;  // compileSdk first, then targetSdk
  std::vector<ConfigIssue> issues;   // all warnings: what stands in the way
  std::vector<MigrationCheck> checks;

  bool hasEdits() const { return !edits.empty(); }
};

}  // namespace anvilo
