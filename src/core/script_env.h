#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.h"
#include "models/build_request.h"
#include "models/git.h"

namespace anvilo {

// Builds what a custom build script gets: its "AV_" environment, its inline
// text with the {{AV_…}} placeholders filled, and its shebang line. The
// backend's script runner and the UI's preview derive from it and only differ
// in the shell they name.
class ScriptEnvBuilder {
 public:
  struct ResolvedScript {
    std::string script;
    std::vector<std::string> warnings;

    bool operator==(const ResolvedScript&) const = default;
  };

  virtual ~ScriptEnvBuilder() = default;

  // The shell of the shebang line put in front of inline scripts.
  virtual std::string shellPath() const;

  // The 19 fixed AV_ variables in their order, then one AV_DART_DEFINE_<KEY>
  // per define (key upper-cased, every other character than A–Z, 0–9 and "_"
  // made "_"); a later define overwrites an earlier one of the same name, and
  // may overwrite a fixed variable.
  StringMap buildAvEnv(const std::string& artifactDir, const GitContext& git,
                       const BuildRequest& request, const std::string& tmpDir, bool fvm) const;

  // Fills every {{NAME}} whose name is a key of env. The values come from
  // outside (branch names, build names, defines) and must never become shell
  // code, so only a value that could stand bare in a command (isShellSafe) is
  // written in; any other value, the empty one included, is written as the
  // reference ${NAME} to the exported variable of the same name, which the
  // shell expands as plain data. (Inside single quotes such a reference stays
  // literal; scripts that need the text there use "$NAME" instead.) A name that
  // is no shell variable name (it begins with a digit) gets the shell-quoted
  // value. A name that looksSecret is always written as ${NAME}, so secrets stay
  // out of the script text (and the script file and logs). Unknown names stay as written, with one
  // German warning each in the order they were first met.
  ResolvedScript resolvePlaceholders(std::string_view script, const StringMap& env) const;

  // The script as it is when it begins, after leading white space, with "#!";
  // otherwise "#!" + shellPath() + "\n" in front of it.
  std::string ensureShebang(std::string_view script) const;
};

}  // namespace anvilo
