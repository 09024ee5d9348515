#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "core/string_map.h"
#include "models/app_config.h"
#include "models/build_preset.h"
#include "models/project.h"
#include "models/settings.h"

namespace anvilo {

// Everything a build needs, frozen when it is started: full copies of the
// project, the preset and the settings, the merged defines and environment,
// the pre-steps and the version to build.
struct BuildRequest {
  std::string runId;
  Project project;
  BuildPreset preset;
  AppSettings settings;
  StringMap dartDefines;
  StringMap env;
  std::vector<PreStep> preSteps;
  std::optional<std::string> buildName;  // version name
  std::optional<int64_t> buildNumber;
  std::vector<std::string> extraArgs;
  bool writeBackToPubspec = false;
  std::string artifactRoot{kDefaultArtifactRoot};

  struct ForPreset {
    std::string runId;
    Project project;
    BuildPreset preset;
    AppSettings settings;
    std::optional<std::string> buildName;
    std::optional<int64_t> buildNumber;
    std::string artifactRoot{kDefaultArtifactRoot};
  };
  // A request for a preset: merged defines and environment, the preset's
  // pre-steps and extra arguments as listed, no write-back.
  static BuildRequest forPreset(ForPreset args);

  // The project's entries in their order, a key the preset also has taking the
  // preset's value in place, then the preset's other entries in its order.
  static StringMap mergeDartDefines(const Project& project, const BuildPreset& preset);
  static StringMap mergePresetEnv(const Project& project, const BuildPreset& preset);

  static BuildRequest fromJson(const Json& json);
  // All twelve keys, nothing pruned.
  Json toJson() const;

  // Equal when everything but the settings is equal: the settings copy only
  // records what was in force.
  bool operator==(const BuildRequest& other) const;
};

}  // namespace anvilo
