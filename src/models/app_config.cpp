#include "models/app_config.h"

#include <algorithm>

namespace anvilo {

AppConfig AppConfig::fromJson(const Json& json) {
  AppConfig config;
  config.schemaVersion = jsonInt(jsonAt(json, "schemaVersion")).value_or(1);
  config.artifactRoot = jsonStringOr(jsonAt(json, "artifactRoot"), kDefaultArtifactRoot);
  for (const Json& project : jsonObjectList(jsonAt(json, "projects"))) {
    config.projects.push_back(Project::fromJson(project));
  }
  return config;
}

Json AppConfig::toJson() const {
  Json projectList = Json::array();
  for (const Project& project : projects) projectList.push_back(project.toJson());
  return Json{
      {"schemaVersion", schemaVersion}, {"artifactRoot", artifactRoot}, {"projects", projectList}};
}

const Project* AppConfig::projectById(std::string_view id) const {
  for (const Project& project : projects) {
    if (project.id == id) return &project;
  }
  return nullptr;
}

AppConfig AppConfig::upsertProject(const Project& project) const {
  AppConfig next = *this;
  auto it = std::find_if(next.projects.begin(), next.projects.end(),
                         [&](const Project& p) { return p.id == project.id; });
  if (it != next.projects.end()) {
    *it = project;
  } else {
    next.projects.push_back(project);
  }
  return next;
}

AppConfig AppConfig::removeProject(std::string_view id) const {
  AppConfig next = *this;
  std::erase_if(next.projects, [&](const Project& p) { return p.id == id; });
  return next;
}

}  // namespace anvilo
