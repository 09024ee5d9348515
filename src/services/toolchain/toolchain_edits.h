#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.h"
#include "models/project.h"
#include "models/toolchain.h"

namespace anvilo {

// Writes the line edits that the toolchain check, the Flutter update plan and
// the Android SDK migration propose, into the files of the configured
// projects and the Gradle user home only. Blocking file work without state:
// callers on the event loop run it on the blocking pool.
//
// A file is written only when its real path (links resolved) is a regular
// file inside the real path of one of the roots, and it is replaced whole
// through a temporary file beside it, keeping its permission bits: a link in
// the way is never written through, and a reader sees the old or the new
// text, never half of one.
class ToolchainEdits {
 public:
  // The folders whose files may be edited, in this order: every project
  // folder that is not blank ("~" expanded with `home`), then the Gradle
  // user home, GRADLE_USER_HOME of `environment` when set, else
  // "<home>/.gradle". Lexically normalised, links not resolved.
  static std::vector<std::filesystem::path> editableRoots(const std::vector<Project>& projects,
                                                          const StringMap& environment,
                                                          std::string_view home);

  // The refusal of the first edit, in list order, whose file is not inside
  // a root: "<filePath> liegt außerhalb der Projektordner – nicht geändert."
  // Inside means both that the lexically normalised path lies in a root and,
  // when the file exists, that its real path is a regular file in the real
  // path of a root. Nothing when every edit may be written.
  static std::optional<std::string> refusal(const std::vector<MigrationEdit>& edits,
                                            const std::vector<std::filesystem::path>& roots);

  // Writes the edits: grouped by file in the order of each file's first
  // edit; an edit applies only while its line still reads exactly as
  // `before` (a line number outside the file skips it); a file is written
  // once, when an edit of it applied. Missing files, and files that no
  // longer pass the test of `refusal`, are passed over. Returns the paths
  // (as the edits name them) of the written files. Throws
  // std::runtime_error naming the file when one cannot be read or written;
  // files written before it stay written.
  static std::vector<std::string> apply(const std::vector<MigrationEdit>& edits,
                                        const std::vector<std::filesystem::path>& roots);
};

}  // namespace anvilo
