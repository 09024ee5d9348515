#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// The clean-target keys: one vocabulary for the settings' automatic clean
// targets, the "targetKeys" of a clean request and the choices of the screens.
inline constexpr std::string_view kCleanTargetBuild = "build";
inline constexpr std::string_view kCleanTargetDartTool = "dart_tool";
inline constexpr std::string_view kCleanTargetIosPods = "ios_pods";
inline constexpr std::string_view kCleanTargetAndroidBuild = "android_build";

// One row of the fixed clean-target table: the key, the folder measured for
// it (relative to the project folder), its label and its German hint.
struct CleanTargetInfo {
  std::string_view key;
  std::string_view relativePath;
  std::string_view label;
  std::string_view hint;
};

// The four targets in their fixed order, the order of every list of targets.
inline constexpr std::array<CleanTargetInfo, 4> kCleanTargets{{
    {kCleanTargetBuild, "build", "build/",
     "Ergebnisse aller bisherigen Builds – wächst am schnellsten. build/web bleibt."},
    {kCleanTargetDartTool, ".dart_tool", ".dart_tool/",
     "Dart-Zwischenstände, werden von pub get neu erzeugt"},
    {kCleanTargetIosPods, "ios/Pods", "ios/Pods/",
     "CocoaPods-Abhängigkeiten, kommen per pod install zurück"},
    {kCleanTargetAndroidBuild, "android/.gradle", "android/.gradle/",
     "Gradle-Zwischenstände dieses Projekts"},
}};

// The table row of the key; null for a key outside the vocabulary.
const CleanTargetInfo* cleanTargetInfo(std::string_view key);
// Whether the key is one of the four.
bool isCleanTargetKey(std::string_view key);

// The folder "build/web" and its measured size, as a clean that keeps the web
// build leaves it; relative to the project folder.
inline constexpr std::string_view kWebBuildFolder = "build/web";

// One target of one project folder, as measured.
struct CleanTarget {
  std::string key;
  std::string relativePath;
  std::string label;
  std::string hint;
  // 0 when the folder is missing or could not be measured.
  int64_t sizeBytes = 0;
  bool exists = false;

  // "key", "relativePath", "label", "hint", "sizeBytes", "exists".
  Json toJson() const;
  // Lenient: texts that are missing or no text read "", "sizeBytes" is any
  // number cut to an integer (else 0), "exists" is true only for true.
  static CleanTarget fromJson(const Json& json);

  bool operator==(const CleanTarget&) const = default;
};

// The measurement of one project folder: the four targets in table order,
// none when the folder does not exist. Besides the targets it carries the
// sizes of the other folders that a clean touches or spares, so the screens
// can say what a clean frees: flutter clean removes "build" and ".dart_tool"
// whichever target asked for it, and "build/web" stays when it is kept.
struct ProjectSpace {
  std::vector<CleanTarget> targets;
  // Size of "build/web" in bytes; 0 when it is missing (or unmeasurable).
  int64_t webBuildBytes = 0;
  bool webBuildExists = false;

  // {"targets": [...], "webBuildBytes", "webBuildExists"}.
  Json toJson() const;
  // Lenient: only the objects of "targets" count; a missing or non-list value
  // reads as no targets. "webBuildBytes" as "sizeBytes", "webBuildExists" as
  // "exists".
  static ProjectSpace fromJson(const Json& json);

  // The sum of the sizes of the existing targets whose key is in `keys`.
  int64_t bytesFor(const std::set<std::string>& keys) const;
  // The sum of the sizes of the existing targets.
  int64_t totalBytes() const;
  // Some target exists and is larger than 0.
  bool hasAnything() const;
  // The target of the key; null when the measurement has none.
  const CleanTarget* target(std::string_view key) const;

  bool operator==(const ProjectSpace&) const = default;
};

}  // namespace anvilo
