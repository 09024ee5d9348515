#pragma once

#include <optional>
#include <string>

#include "core/json_utils.h"

namespace anvilo {

// A value found in one line of a project file, with the place where it stands.
struct FileValue {
  std::string value;     // the captured text, trimmed
  std::string filePath;  // absolute, formed from the project folder
  int lineNumber = 0;    // from 1
  std::string line;      // the whole line as read, without its line feed

  // "value", "filePath", "lineNumber", "line".
  Json toJson() const;
  // Lenient: anything but an object gives nothing; a missing or non-text text
  // gives ""; "lineNumber" is any number cut to an integer, else 0.
  static std::optional<FileValue> fromJson(const Json& json);

  bool operator==(const FileValue&) const = default;
};

// What a project's files pin of its toolchain, as far as the repairs read it:
// the Flutter version of fvm, the Android Gradle plugin and Kotlin.
struct ProjectToolchain {
  std::string projectPath;
  std::optional<FileValue> fvmrc;   // ".fvmrc"
  std::optional<FileValue> agp;     // the Android Gradle plugin
  std::optional<FileValue> kotlin;  // the Kotlin Gradle plugin

  bool operator==(const ProjectToolchain&) const = default;
};

}  // namespace anvilo
