#pragma once

#include <filesystem>

#include "models/toolchain.h"

namespace anvilo {

// Reads what a project's files pin of its toolchain, without running
// anything. A constant value without state; share it freely.
class ToolchainCompat {
 public:
  // The project's pins, read synchronously (small files; callers on the event
  // loop hand this to the blocking pool). Lines are split at line feeds; a line
  // whose text after leading blanks begins with "//" or "#" is a comment. The
  // first line with a match gives the value (its first group, trimmed):
  // - fvmrc: ".fvmrc", the key "flutter" or "flutterSdkVersion";
  // - agp: the plugins block of "android/settings.gradle.kts", then
  //   "android/settings.gradle", else the classpath in "android/build.gradle",
  //   then "android/build.gradle.kts";
  // - kotlin: the plugins block of the two settings scripts, else the ext
  //   property kotlin_version of "android/build.gradle", else the classpath of
  //   the Kotlin Gradle plugin in either build script.
  // Never fails: a missing or unreadable file gives nothing.
  ProjectToolchain inspect(const std::filesystem::path& projectPath) const;
};

}  // namespace anvilo
