/*
 * Decides whether a web build runs the project's own script and puts together the script's
 * argument and the commit text. The three functions keep no state and do not call each other; the
 * caller joins them. Only scriptFor touches the file system, the other two work on the values they
 * are given.
 */
#include "services/web_build.h"

#include <system_error>

#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

std::optional<std::string> WebBuild::scriptFor(const fs::path& projectFolder,
                                               const BuildPreset& preset) {
  // The preset is tested first, so the disk is not asked for builds that cannot use the script.
  if (preset.commandMode == CommandMode::custom || preset.platform != BuildPlatform::web) {
    return std::nullopt;
  }
  // A folder that cannot be looked at simply has no script of its own.
  std::error_code error;
  if (!fs::is_regular_file(projectFolder / kScriptName, error)) return std::nullopt;
  return std::string(kScriptName);
}

std::vector<std::string> WebBuild::scriptArgs(const StringMap& dartDefines) {
  const std::string* host = dartDefines.find("API_HOST");
  if (host == nullptr) return {};
  const std::string_view value = trim(*host);
  if (value.empty()) return {};
  // One element even when the value contains blanks; it is not split into several arguments.
  return {std::string(value)};
}

std::string WebBuild::commitMessage(const std::optional<std::string>& buildName,
                                    std::optional<int64_t> buildNumber, const GitContext& git) {
  // An empty text counts as unknown, just like an absent one.
  auto known = [](const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string("?");
  };
  std::string message = "Web-Build";
  if (buildName && !isBlank(*buildName)) {
    message += " " + *buildName;
    // Inside the name's branch: name 2.0.1 and number 12 give "2.0.1+12", while a number without a
    // name is left out.
    if (buildNumber) message += "+" + std::to_string(*buildNumber);
  }
  message += "\n\nGebaut von der qv Anvilo aus ";
  message += known(git.branch) + " @ " + known(git.commit);
  if (git.dirty) message += ", mit uncommitteten Änderungen";
  message += ".";
  return message;
}

}  // namespace anvilo
