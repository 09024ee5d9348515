#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "core/string_map.h"
#include "models/enums.h"

namespace anvilo {

// One way to build a project: platform, command mode, output and all arguments.
struct BuildPreset {
  std::string id;
  std::string name = "Preset";
  BuildPlatform platform = BuildPlatform::other;
  CommandMode commandMode = CommandMode::flutter;
  OutputType outputType = OutputType::custom;
  BuildModeOption buildMode = BuildModeOption::release;
  std::optional<std::string> flavor;
  std::optional<std::string> target;  // entry file
  StringMap dartDefines;
  std::optional<std::string> dartDefineFromFile;
  StringMap env;
  std::vector<std::string> extraArgs;
  std::optional<std::string> exportOptionsPlist;
  std::vector<PreStep> preSteps;  // as listed; they run sorted by rank
  bool autoIncrementBuildNumber = false;
  std::optional<std::string> customCommand;     // inline script
  std::optional<std::string> customScriptPath;  // script file
  std::vector<std::string> artifactGlobs;
  std::optional<int64_t> timeoutMinutes;

  static BuildPreset fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const BuildPreset&) const = default;
};

// The name field of a record: the non-blank name, else the non-blank id, else
// the given word ("Projekt", "Preset").
std::string nameOrId(const Json& json, std::string_view fallback);

}  // namespace anvilo
