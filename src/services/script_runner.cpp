#include "services/script_runner.h"

#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/shell.h"
#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

std::string ScriptRunner::shellPath() const { return defaultShellPath(); }

ScriptPreparation ScriptRunner::prepare(const fs::path& artifactDir, const GitContext& git,
                                        const BuildRequest& request, const fs::path& tmpDir,
                                        bool usesFvm) const {
  ScriptPreparation preparation;
  preparation.env = buildAvEnv(artifactDir.string(), git, request, tmpDir.string(), usesFvm);

  const std::string configuredPath = request.preset.customScriptPath.value_or("");
  const std::string_view scriptPath = trim(configuredPath);
  if (!scriptPath.empty()) {
    preparation.usesScriptPath = true;
    preparation.scriptPath = std::string(scriptPath);
    return preparation;
  }

  ResolvedScript resolved =
      resolvePlaceholders(request.preset.customCommand.value_or(""), preparation.env);
  // The kernel honours "#!" only as the file's first two bytes: a script's own
  // shebang after blank lines would silently run under another shell.
  const std::string_view body = trimLeft(resolved.script);
  preparation.script = body.starts_with("#!") ? std::string(body) : ensureShebang(resolved.script);
  preparation.warnings = std::move(resolved.warnings);
  return preparation;
}

fs::path ScriptRunner::writeTempScript(std::string_view runId, std::string_view script,
                                       const fs::path& folder) const {
  // The run id becomes part of a file name; a separator would lead elsewhere.
  if (runId.empty() || runId.find('/') != std::string_view::npos ||
      runId.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("Ungültige Lauf-ID für das Script: " + std::string(runId));
  }
  fs::create_directories(folder);
  fs::path file = folder / ("anvilo-" + std::string(runId) + ".sh");
  // Created with the final mode before the content, so the script is never
  // readable by others; the atomic write replaces an older script in one step.
  if (std::error_code error = writeFileAtomically(file, script, {.permissions = 0700})) {
    throw fs::filesystem_error("Script konnte nicht geschrieben werden", file, error);
  }
  return file;
}

}  // namespace anvilo
