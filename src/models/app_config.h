#pragma once

#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/project.h"

namespace anvilo {

inline constexpr std::string_view kDefaultArtifactRoot = "~/Builds/qv-anvilo";

// The configuration document ("config.json"): schema version, artifact root
// and the projects. Read from an empty object it is the default configuration.
struct AppConfig {
  int64_t schemaVersion = 1;
  std::string artifactRoot{kDefaultArtifactRoot};  // a leading "~" is the home folder
  std::vector<Project> projects;

  static AppConfig fromJson(const Json& json);
  Json toJson() const;

  const Project* projectById(std::string_view id) const;
  // The project in place of the first one with its id, or appended.
  AppConfig upsertProject(const Project& project) const;
  // Without every project of that id.
  AppConfig removeProject(std::string_view id) const;

  bool operator==(const AppConfig&) const = default;
};

}  // namespace anvilo
