#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/project.h"
#include "models/project_settings.h"

namespace anvilo {

// Reads and writes the project settings file "anvilo.json" that lies directly
// in a project folder. Folder paths may start with "~".
class ProjectSettingsFileIo {
 public:
  static constexpr std::string_view kFileName = "anvilo.json";

  explicit ProjectSettingsFileIo(ProjectSettingsFile codec = {}) : codec_(codec) {}

  // The decoded file, or nothing when the folder has none. Throws
  // ProjectFileFormatError for a file that is no readable settings file,
  // FileTooLargeError (core/file_io) for one above kMaxProjectFileBytes, which
  // is not read, and std::filesystem::filesystem_error when the file cannot be
  // read.
  std::optional<ProjectSettingsExport> read(std::string_view folder) const;

  // Writes the encoded project into its own folder, replacing any file there,
  // and answers the file's path. The new text goes to a temporary file beside
  // it that is flushed and renamed over the old one, so a failed write leaves
  // the old file whole. Throws std::filesystem::filesystem_error.
  std::string write(const Project& project, const std::vector<OmittedValue>& omitted) const;

  bool existsIn(std::string_view folder) const;

 private:
  ProjectSettingsFile codec_;
};

}  // namespace anvilo
