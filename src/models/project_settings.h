#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/project.h"

namespace anvilo {

// A project settings file ("anvilo.json") that cannot be taken over: not JSON,
// not such a file, or from a newer version. The message is German and meant
// for the user as it is.
class ProjectFileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value left empty in a project settings file, named by its dotted path:
// "defaultEnv.<key>", "defaultDartDefines.<key>", "presets.<preset id>.env.<key>"
// or "presets.<preset id>.dartDefines.<key>". The key is the rest of the path
// and may contain dots. In the preset id a "." is written "\." and a "\" is
// written "\\", so that an id such as "beta.1" still names its preset; ordinary
// ids appear as they are.
struct OmittedValue {
  std::string path;

  // The text after the last "." of the path.
  std::string key() const;
  // Where the value lives, in German: "Default-Env", "Default-Dart-Defines",
  // Preset „<name>" · Env, Preset „<name>" · Dart-Defines (the name of the
  // project's first preset with that id, else the id), or the path itself.
  std::string describe(const Project& project) const;

  bool operator==(const OmittedValue&) const = default;
};

// A read project settings file.
struct ProjectSettingsExport {
  Project project;  // always with an empty folder path
  std::optional<TimePoint> exportedAt;
  std::vector<OmittedValue> omitted;

  // Lenient: "project" when it is an object (its path forced empty),
  // "exportedAt" when it reads as a time, the texts of "omitted".
  static ProjectSettingsExport fromJson(const Json& json);
  // "project", "exportedAt" (UTC, only when known), "omitted" (the paths,
  // always).
  Json toJson() const;

  bool operator==(const ProjectSettingsExport&) const = default;
};

// The codec of the project settings file and the operations on the values it
// leaves out. Stateless.
class ProjectSettingsFile {
 public:
  static constexpr std::string_view kFormat = "qv-anvilo-project";
  static constexpr int kFormatVersion = 1;

  // The file text: the project without its folder path, every omitted value
  // present with the empty text, two-space indentation and a final line feed.
  std::string encode(const Project& project, const std::vector<OmittedValue>& omitted) const;
  std::string encode(const Project& project, const std::vector<OmittedValue>& omitted,
                     TimePoint now) const;

  // Throws ProjectFileFormatError with the German message of the problem.
  ProjectSettingsExport decode(std::string_view text) const;

  // Every non-blank value whose key looksSecret: the default environment, the
  // default dart defines, then each preset's environment and dart defines, each
  // map in its own order.
  std::vector<OmittedValue> suspiciousValues(const Project& project) const;

  bool looksSecret(std::string_view key) const;

  // The value at a dotted path (in the first preset with the id), or nothing
  // when the path addresses nothing or the key is missing.
  std::optional<std::string> valueAt(const Project& project, std::string_view path) const;
  // A copy with the value set at the dotted path (the key added when missing,
  // in every preset with the id); a path that addresses nothing changes nothing.
  Project withValue(const Project& project, std::string_view path, std::string_view value) const;
  // A copy with every omitted value set to the empty text, as the file holds
  // it.
  Project withOmittedEmptied(const Project& project,
                             const std::vector<OmittedValue>& omitted) const;

  // The project to store from a read file. New (no `existing`): the file's
  // project in `folderPath` with its id, or "projekt" for an empty one, made
  // free of `takenIds` by "-2", "-3" …. Into `existing`: the file's project with
  // the id and folder of `existing`, each omitted value filled from `existing`
  // where that holds a non-blank value.
  Project adopt(const ProjectSettingsExport& file, std::string_view folderPath,
                const std::optional<Project>& existing = std::nullopt,
                const std::set<std::string>& takenIds = {}) const;

  // What the project would run on this Mac beyond the standard build: each
  // preset's own command, script file and extra arguments, and the fastlane
  // lanes of its uploads; one German line each, empty when there is none.
  // Shown before a file or an import from elsewhere is taken over.
  static std::vector<std::string> commandsCarried(const Project& project);

  // The dotted paths of the four places, the preset id escaped as above.
  static std::string defaultEnvPath(std::string_view key);
  static std::string defaultDartDefinesPath(std::string_view key);
  static std::string presetEnvPath(std::string_view presetId, std::string_view key);
  static std::string presetDartDefinesPath(std::string_view presetId, std::string_view key);
};

}  // namespace anvilo
