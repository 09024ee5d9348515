#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "models/build_preset.h"
#include "models/git.h"

namespace anvilo {

// A web project may bring its own "build_web.sh" in place of "flutter build
// web"; this decides when it is used, what it is given, and how a committed web
// build is described. Static operations only.
class WebBuild {
 public:
  static constexpr std::string_view kScriptName = "build_web.sh";

  // "build_web.sh" when the preset builds for the web in the flutter mode and
  // the project folder holds that file (a custom preset runs its own script).
  static std::optional<std::string> scriptFor(const std::filesystem::path& projectFolder,
                                              const BuildPreset& preset);

  // The define "API_HOST", trimmed, as the only argument; none when unset or blank.
  // The arguments are plain texts: the caller quotes them for the shell.
  static std::vector<std::string> scriptArgs(const StringMap& dartDefines);

  // "Web-Build 2.0.1+12\n\nGebaut von der qv Anvilo aus main @ ab12cd3, mit
  // uncommitteten Änderungen." — the version part only with a build name, the
  // dirty remark only for a dirty tree, "?" for an unknown branch or commit.
  static std::string commitMessage(const std::optional<std::string>& buildName,
                                   std::optional<int64_t> buildNumber, const GitContext& git);
};

}  // namespace anvilo
