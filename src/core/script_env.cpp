/*
 * Prepares a custom script for its run in three independent steps. buildAvEnv turns the request
 * into environment variables, resolvePlaceholders fills the script text from such a map, and
 * ensureShebang settles which shell the text names. A placeholder may turn into a ${NAME}
 * reference, so the script must run with the same map exported that was used to fill it.
 */
#include "core/script_env.h"

#include <unordered_set>

#include "core/command_builder.h"
#include "core/regex.h"
#include "core/secret_keys.h"
#include "core/shell_quote.h"
#include "core/strings.h"

namespace anvilo {

namespace {

// Upper-cased, with every character (not byte) outside A–Z, 0–9 and "_"
// replaced by one "_".
std::string normalizedDefineName(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // Only the lead byte yields a "_": "größe-1" becomes "GR__E_1", with one "_" each for "ö", "ß"
    // and "-".
    if ((byte & 0xC0) == 0x80) continue;  // rest of a multi-byte character
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += c;
    } else {
      out += '_';
    }
  }
  return out;
}

bool beginsWithDigit(std::string_view name) {
  return !name.empty() && name.front() >= '0' && name.front() <= '9';
}

}  // namespace

// ensureShebang calls this virtually, so an override changes the line it writes.
std::string ScriptEnvBuilder::shellPath() const { return "/bin/sh"; }

StringMap ScriptEnvBuilder::buildAvEnv(const std::string& artifactDir, const GitContext& git,
                                       const BuildRequest& request, const std::string& tmpDir,
                                       bool fvm) const {
  const Project& project = request.project;
  const BuildPreset& preset = request.preset;
  StringMap env;
  env.set("AV_PROJECT_ID", project.id);
  env.set("AV_PROJECT_NAME", project.name);
  env.set("AV_PROJECT_PATH", project.path);
  env.set("AV_PRESET_ID", preset.id);
  env.set("AV_PRESET_NAME", preset.name);
  env.set("AV_PLATFORM", std::string(wire(preset.platform)));
  env.set("AV_BUILD_MODE", std::string(wire(preset.buildMode)));
  // Missing optional values are set as empty strings, not left out, so their placeholders still
  // count as known names.
  env.set("AV_FLAVOR", preset.flavor.value_or(""));
  env.set("AV_TARGET", preset.target.value_or(""));
  env.set("AV_BUILD_NAME", request.buildName.value_or(""));
  env.set("AV_BUILD_NUMBER",
          request.buildNumber ? std::to_string(*request.buildNumber) : std::string());
  env.set("AV_RUN_ID", request.runId);
  env.set("AV_TMP_DIR", tmpDir);
  env.set("AV_ARTIFACT_DIR", artifactDir);
  env.set("AV_GIT_BRANCH", git.branch.value_or(""));
  env.set("AV_GIT_COMMIT", git.commit.value_or(""));
  env.set("AV_DART_DEFINE_ARGS", CommandBuilder::dartDefineArgs(request.dartDefines));
  env.set("AV_FLUTTER", CommandBuilder::flutterExecutable(fvm));
  env.set("AV_DART", CommandBuilder::dartExecutable(fvm));
  // Runs after the fixed variables, which is why a define can replace one: the key "args" yields
  // AV_DART_DEFINE_ARGS.
  for (const auto& [key, value] : request.dartDefines) {
    std::string name = normalizedDefineName(key);
    if (!name.empty()) env.set("AV_DART_DEFINE_" + name, value);
  }
  return env;
}

ScriptEnvBuilder::ResolvedScript ScriptEnvBuilder::resolvePlaceholders(std::string_view script,
                                                                       const StringMap& env) const {
  // Compiled once, on the first call. Group 1 is the bare name; blanks are not allowed, so "{{
  // AV_RUN_ID }}" is no placeholder and draws no warning.
  static const Regex placeholder(R"(\{\{([A-Za-z0-9_]+)\}\})");
  ResolvedScript result;
  std::unordered_set<std::string> warned;
  // The matches are all found in the original text before anything is replaced, so an inserted
  // value is not searched for placeholders again.
  result.script = placeholder.replaceAll(script, [&](const RegexMatch& match) {
    const std::string name(match.str(1));
    if (const std::string* value = env.find(name)) {
      if (isShellSafe(*value) && !looksSecret(name)) return *value;
      // The shell cannot read a variable whose name begins with a digit, so a reference would not
      // give the value.
      if (beginsWithDigit(name)) return shQuote(*value);
      return "${" + name + "}";
    }
    // insert reports true only for a name not seen before, which keeps repeated placeholders to
    // one warning.
    if (warned.insert(name).second) {
      result.warnings.push_back("Unbekannter Platzhalter {{" + name +
                                "}} – bleibt unverändert stehen");
    }
    return std::string(match.str());
  });
  return result;
}

// An empty script comes back as the shebang line alone.
std::string ScriptEnvBuilder::ensureShebang(std::string_view script) const {
  if (trimLeft(script).starts_with("#!")) return std::string(script);
  return "#!" + shellPath() + "\n" + std::string(script);
}

}  // namespace anvilo
