#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"

namespace anvilo {

// What the Android build script of a plugin says about Kotlin and the compile
// SDK. The registry client caches it per published version (compact JSON,
// without `file`).
struct PluginAndroidInfo {
  bool hasAndroid = false;                     // an Android build script was found
  bool appliesKgp = false;                     // it applies the Kotlin Gradle plugin itself
  std::optional<std::string> languageVersion;  // Kotlin language version, "1.8"
  std::optional<int64_t> compileSdk;           // written as a number
  bool compileSdkFromFlutter = false;          // flutter.compileSdkVersion
  std::optional<std::string> file;             // the scanned script on disk

  // The facts of a package without an Android part.
  static PluginAndroidInfo none() { return {}; }

  // "hasAndroid", "appliesKgp" always; "languageVersion", "compileSdk" when
  // present; "compileSdkFromFlutter" only when true. `file` is not written.
  Json toJson() const;
  // Lenient: flags are true only for JSON true, "compileSdk" is any number
  // (truncated), a language version that is no text is absent; `file` stays
  // absent.
  static PluginAndroidInfo fromJson(const Json& json);

  bool operator==(const PluginAndroidInfo&) const = default;
};

// Reads the Android facts of one Gradle build script by regular expressions.
// Stateless; the patterns are compiled once and shared, and matching is
// thread-safe, so the blocking pool may call it.
class GradleScriptScanner {
 public:
  // compile SDK, Kotlin Gradle plugin and language version of the script;
  // hasAndroid is true, `file` as given.
  static PluginAndroidInfo inspect(std::string_view text, bool kotlinScript,
                                   std::optional<std::string> file = std::nullopt);

  // The script applies the Kotlin Gradle plugin: the legacy apply syntax or a
  // plugins-block entry (Groovy), the parenthesised entry or kotlin("android")
  // (Kotlin script).
  static bool appliesKgp(std::string_view text, bool kotlinScript);

  // The Kotlin language version the script sets, as major "." minor (from a
  // quoted "1.8" or a KOTLIN_1_8 constant); none when it sets none.
  static std::optional<std::string> languageVersionOf(std::string_view text);
};

}  // namespace anvilo
