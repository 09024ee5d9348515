/*
 * Assembles shell command lines as plain text and gathers the secret values to hide in them; it
 * starts no process itself. buildCommand collects words in a vector and joins them at the end, so
 * a part that does not apply may simply be empty. displayCommand passes that same result through
 * maskSecrets with the values from secretValuesOf, so the shown line cannot drift from the built
 * one. prettyCommand needs only the finished text, which it splits into words again. No state is
 * kept between calls.
 */
#include "core/command_builder.h"

#include <algorithm>
#include <optional>

#include "core/secret_keys.h"
#include "core/shell_quote.h"
#include "core/strings.h"

namespace anvilo {

namespace {

// The empty text for OutputType::custom is dropped by joinNonEmpty, so such a command goes
// straight from "build" to the mode option.
std::string_view subcommandOf(OutputType type) {
  switch (type) {
    case OutputType::appbundle:
      return "appbundle";
    case OutputType::apk:
      return "apk";
    case OutputType::ipa:
      return "ipa";
    case OutputType::web:
      return "web";
    case OutputType::macos:
      return "macos";
    case OutputType::custom:
      return "";
  }
  return "";
}

// The trimmed value when it is set and not blank.
std::optional<std::string_view> given(const std::optional<std::string>& value) {
  if (!value || isBlank(*value)) return std::nullopt;
  return trim(*value);
}

// The define entries sorted by key in ascending byte order (which is code
// point order for UTF-8).
std::vector<const StringMap::Entry*> sortedByKey(const StringMap& defines) {
  // Pointers into `defines`, not copies: the map must outlive the result and stay unchanged
  // meanwhile.
  std::vector<const StringMap::Entry*> entries;
  entries.reserve(defines.size());
  for (const auto& entry : defines) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

std::string dartDefineArg(const StringMap::Entry& entry) {
  // Key and value are quoted as one piece, so a blank in the value cannot split the option into
  // two shell words.
  return "--dart-define=" + shQuote(entry.first + "=" + entry.second);
}

std::string joinNonEmpty(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    // Asks whether `out` is empty, not whether this is the first item, so skipped items at the
    // front leave no leading blank.
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

void addSecretValues(const StringMap& map, std::vector<std::string>& out) {
  for (const auto& [key, value] : map) {
    if (!looksSecret(key) || isBlank(value)) continue;
    // The search covers what earlier maps added, so a value shared by several maps keeps its first
    // place. It is stored untrimmed, exactly as the map holds it.
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
  }
}

}  // namespace

std::string CommandBuilder::flutterExecutable(bool fvm) { return fvm ? "fvm flutter" : "flutter"; }

std::string CommandBuilder::dartExecutable(bool fvm) { return fvm ? "fvm dart" : "dart"; }

std::string CommandBuilder::buildCommand(const BuildRequest& request, bool fvm) {
  const BuildPreset& preset = request.preset;
  std::vector<std::string> items;
  items.push_back(flutterExecutable(fvm));
  items.emplace_back("build");
  items.emplace_back(subcommandOf(preset.outputType));
  items.push_back("--" + std::string(wire(preset.buildMode)));
  if (auto flavor = given(preset.flavor)) {
    items.emplace_back("--flavor");
    items.push_back(shQuote(*flavor));
  }
  if (auto target = given(preset.target)) {
    items.emplace_back("-t");
    items.push_back(shQuote(*target));
  }
  for (const auto* entry : sortedByKey(request.dartDefines)) items.push_back(dartDefineArg(*entry));
  if (auto file = given(preset.dartDefineFromFile)) {
    items.push_back("--dart-define-from-file=" + shQuote(*file));
  }
  // Export options matter to an ipa only; a plist left set on a preset of another type is ignored.
  if (preset.outputType == OutputType::ipa) {
    if (auto plist = given(preset.exportOptionsPlist)) {
      items.push_back("--export-options-plist=" + shQuote(*plist));
    }
  }
  if (auto buildName = given(request.buildName)) {
    items.push_back("--build-name=" + shQuote(*buildName));
  }
  // Tests for presence, not for a non-zero value, so build number 0 is still passed on.
  if (request.buildNumber)
    items.push_back("--build-number=" + std::to_string(*request.buildNumber));
  // One entry may hold several shell words, since nothing is quoted here. A blank entry trims to
  // nothing and is dropped by the join.
  for (const std::string& extra : request.extraArgs) items.emplace_back(trim(extra));
  return joinNonEmpty(items);
}

std::string CommandBuilder::displayCommand(const BuildRequest& request, bool fvm) {
  return maskSecrets(buildCommand(request, fvm), secretValuesOf(request));
}

std::string CommandBuilder::dartDefineArgs(const StringMap& defines) {
  std::vector<std::string> items;
  for (const auto* entry : sortedByKey(defines)) items.push_back(dartDefineArg(*entry));
  return joinNonEmpty(items);
}

std::string CommandBuilder::preStepCommand(PreStep step, bool fvm) {
  switch (step) {
    case PreStep::pubGet:
      return flutterExecutable(fvm) + " pub get";
    case PreStep::clean:
      return flutterExecutable(fvm) + " clean";
    case PreStep::buildRunner:
      return dartExecutable(fvm) + " run build_runner build --delete-conflicting-outputs";
    // The folder is relative, so this must run from the project's folder; the && keeps pod from
    // running elsewhere when ios cannot be entered.
    case PreStep::podInstall:
      // CocoaPods is never run through fvm.
      return "cd ios && pod install --repo-update";
    case PreStep::pubUpgrade:
      return pubUpgradeCommand(fvm);
  }
  return "";
}

std::string CommandBuilder::pubUpgradeCommand(bool fvm) {
  return flutterExecutable(fvm) + " pub upgrade";
}

std::string CommandBuilder::analyzeCommand(bool fvm) {
  // With these two options only errors make the analysis fail; infos and warnings are still
  // printed.
  return flutterExecutable(fvm) + " analyze --no-fatal-infos --no-fatal-warnings";
}

std::string CommandBuilder::prettyCommand(std::string_view command) {
  // Top-level words: only blanks outside single quotes split; the quotes stay
  // part of the word.
  std::vector<std::string> words;
  std::string current;
  bool quoted = false;
  for (char c : command) {
    if (c == '\'') quoted = !quoted;
    if (c == ' ' && !quoted) {
      // The check swallows runs of blanks. The clear is needed because a moved-from string has no
      // specified content.
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  if (words.size() < 4) return std::string(command);

  // The head is "fvm flutter build apk" or "flutter build apk". So "flutter build apk --release -t
  // x" gives that head, then "--release" and "-t x" on lines of their own.
  const size_t headSize = command.starts_with("fvm ") ? 4 : 3;
  std::string out;
  size_t i = 0;
  for (; i < headSize && i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  for (; i < words.size(); ++i) {
    out += " \\\n  ";
    out += words[i];
    // The value is consumed here by the extra ++i; the bounds check covers an option that ends the
    // command.
    if ((words[i] == "--flavor" || words[i] == "-t") && i + 1 < words.size()) {
      out += ' ';
      out += words[++i];
    }
  }
  return out;
}

std::vector<std::string> secretValuesOf(const BuildRequest& request) {
  std::vector<std::string> values;
  addSecretValues(request.dartDefines, values);
  addSecretValues(request.env, values);
  addSecretValues(request.project.defaultEnv, values);
  addSecretValues(request.project.defaultDartDefines, values);
  addSecretValues(request.preset.env, values);
  addSecretValues(request.preset.dartDefines, values);
  return values;
}

std::vector<std::string> secretValuesOf(const Project& project) {
  std::vector<std::string> values;
  addSecretValues(project.defaultEnv, values);
  addSecretValues(project.defaultDartDefines, values);
  for (const BuildPreset& preset : project.presets) {
    addSecretValues(preset.env, values);
    addSecretValues(preset.dartDefines, values);
  }
  return values;
}

}  // namespace anvilo
