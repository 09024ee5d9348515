#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "models/project.h"

namespace anvilo {

// One project folder with the projects that point at it (several configured
// projects may share a folder).
struct ProjectFolder {
  // The path with a leading "~" expanded, as the folder's first project
  // names it.
  std::string path;
  // The folder's projects in configuration order.
  std::vector<Project> projects;

  // Groups the projects whose path is not blank by their folder: the path
  // with "~" expanded (against `home`), normalised and in lower case, is the
  // key. Folders come in the order of their first project.
  static std::vector<ProjectFolder> group(const std::vector<Project>& projects,
                                          std::string_view home);

  // The projects' names joined by ", ".
  QString names() const;
  // The grouping key of a path.
  static QString keyOf(std::string_view path, std::string_view home);
};

}  // namespace anvilo
