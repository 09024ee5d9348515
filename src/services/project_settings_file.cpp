/*
 * Finds the settings file of a project folder and moves its text between disk and codec, which
 * alone knows the format. Reading, writing and the existence test all build the path through the
 * same helper, so they mean the same file for the same folder text.
 */
#include "services/project_settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/file_io.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

fs::path fileIn(std::string_view folder) {
  return fs::path(expandTilde(folder)) / ProjectSettingsFileIo::kFileName;
}

}  // namespace

std::optional<ProjectSettingsExport> ProjectSettingsFileIo::read(std::string_view folder) const {
  const fs::path file = fileIn(folder);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    // The test answers false both for a missing file and for a failed lookup; only the error code
    // tells them apart, so absence gives an empty result and a failure throws.
    if (ec) throw fs::filesystem_error("Projektdatei nicht lesbar", file, ec);
    return std::nullopt;
  }
  std::string text;
  if (std::error_code error = readProjectFile(file, text)) {
    throw fs::filesystem_error("Projektdatei nicht lesbar", file, error);
  }
  return codec_.decode(text);
}

std::string ProjectSettingsFileIo::write(const Project& project,
                                         const std::vector<OmittedValue>& omitted) const {
  // Without a folder the file would land in the working directory.
  if (isBlank(project.path)) fail("Projekt ohne Ordner", fs::path(), ENOENT);
  const fs::path file = fileIn(project.path);
  // Encoded before the disk is touched: an exception from the codec leaves the existing file as it
  // was.
  const std::string text = codec_.encode(project, omitted);
  if (std::error_code error = writeFileAtomically(file, text)) {
    throw fs::filesystem_error("Projektdatei nicht schreibbar", file, error);
  }
  return file.string();
}

bool ProjectSettingsFileIo::existsIn(std::string_view folder) const {
  std::error_code ec;
  // The error code is dropped, so a failed lookup counts as no file here, whereas read throws for
  // it.
  return fs::exists(fileIn(folder), ec);
}

}  // namespace anvilo
