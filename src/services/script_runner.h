#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script_env.h"
#include "core/string_map.h"
#include "models/build_request.h"
#include "models/git.h"

namespace anvilo {

// What a preset in the "custom" command mode runs, and with which variables.
struct ScriptPreparation {
  // The inline script, shebang included; empty when a script file is used.
  std::string script;
  // The "AV_" variables, to be laid over the run's environment.
  StringMap env;
  bool usesScriptPath = false;
  // The configured script file, trimmed: relative to the project folder or absolute.
  std::optional<std::string> scriptPath;
  // One per placeholder that stayed unfilled.
  std::vector<std::string> warnings;

  bool operator==(const ScriptPreparation&) const = default;
};

// The backend's script environment builder: its shebang names the shell the
// backend starts every tool with. Holds no state; share one freely.
class ScriptRunner : public ScriptEnvBuilder {
 public:
  std::string shellPath() const override;

  // The project's script file when the preset names one (the inline command is
  // then ignored), else the inline command with its placeholders filled and a
  // shebang line: the default shell's in front, or the script's own moved to
  // the very beginning when only white space stood before it.
  ScriptPreparation prepare(const std::filesystem::path& artifactDir, const GitContext& git,
                            const BuildRequest& request, const std::filesystem::path& tmpDir,
                            bool usesFvm) const;

  // Writes the script to "anvilo-<runId>.sh" in the folder (created with its
  // parents), replacing an older one, and returns the file. The file is private
  // to its owner (rwx------) from its first byte, and it only takes the name once
  // it is complete and flushed, so a shell never starts half a script. Throws
  // std::filesystem::filesystem_error when the file system refuses and
  // std::invalid_argument for a run id that is not one path segment.
  std::filesystem::path writeTempScript(std::string_view runId, std::string_view script,
                                        const std::filesystem::path& folder) const;
};

}  // namespace anvilo
