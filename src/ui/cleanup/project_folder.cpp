/*
 * Sorts configured projects into folders by comparing normalised path keys, so different spellings
 * of one path end up in one entry.
 */
#include "ui/cleanup/project_folder.h"

#include <QStringList>
#include <filesystem>

#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

QString ProjectFolder::keyOf(std::string_view path, std::string_view home) {
  // Works on the text alone and resolves no links. With home "/home/me", "~/App/../App/" becomes
  // "/home/me/App/", then loses its last slash and ends as "/home/me/app". A lone "/" is kept.
  std::string text =
      std::filesystem::path(expandTilde(path, home)).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return QString::fromStdString(text).toLower();
}

std::vector<ProjectFolder> ProjectFolder::group(const std::vector<Project>& projects,
                                                std::string_view home) {
  std::vector<ProjectFolder> folders;
  std::vector<QString> keys;
  for (const Project& project : projects) {
    if (trim(project.path).empty()) continue;
    const QString key = keyOf(project.path, home);
    // keys and folders grow together, so keys[i] is the key of folders[i]; an index equal to the
    // size means the folder is new.
    size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    if (index == keys.size()) {
      keys.push_back(key);
      folders.push_back({expandTilde(project.path, home), {}});
    }
    folders[index].projects.push_back(project);
  }
  return folders;
}

QString ProjectFolder::names() const {
  QStringList names;
  for (const Project& project : projects) names << QString::fromStdString(project.name);
  return names.join(QStringLiteral(", "));
}

}  // namespace anvilo
