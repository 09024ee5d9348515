/*
 * Holds the operations that belong to single enumerations: flag texts, the running order of
 * pre-steps, their JSON lists and the artifact type of a path. Pre-step sorting goes through
 * order(), so a change of rank there reaches both sorting functions.
 */
#include "models/enums.h"

#include <algorithm>

#include "core/strings.h"

namespace anvilo {

std::string flag(BuildModeOption mode) { return "--" + std::string(wire(mode)); }

std::string capitalized(BuildModeOption mode) {
  std::string text(wire(mode));
  // Needs a non-empty wire string starting with a lower-case ASCII letter: 'r' is 114, and 114 -
  // 97 + 65 gives 82, 'R'.
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

int order(PreStep step) {
  switch (step) {
    case PreStep::clean:
      return 0;
    case PreStep::pubGet:
      return 1;
    case PreStep::pubUpgrade:
      return 2;
    case PreStep::buildRunner:
      return 3;
    case PreStep::podInstall:
      return 4;
  }
  // Reached only for a value outside the declared members, which then sorts last.
  return 5;
}

std::vector<PreStep> orderedPreSteps() { return sortedPreSteps(enumValues<PreStep>()); }

std::vector<PreStep> sortedPreSteps(std::vector<PreStep> steps) {
  // The ranks differ from the declaration order, so the enum values cannot be compared directly:
  // {pubGet, clean} has ranks 1 and 0 and becomes {clean, pubGet}.
  std::stable_sort(steps.begin(), steps.end(),
                   [](PreStep a, PreStep b) { return order(a) < order(b); });
  return steps;
}

std::vector<PreStep> preStepsFromJson(const Json& value) {
  std::vector<PreStep> steps;
  for (const std::string& text : jsonStringList(value)) {
    if (auto step = enumFromWire<PreStep>(text)) steps.push_back(*step);
  }
  return steps;
}

Json preStepsToJson(const std::vector<PreStep>& steps) {
  Json out = Json::array();
  for (PreStep step : steps) out.push_back(step);
  return out;
}

ArtifactType artifactTypeFromPath(std::string_view path) {
  std::string lower = toLowerAscii(path);
  auto endsWith = [&](std::string_view suffix) { return lower.ends_with(suffix); };
  if (endsWith(".aab")) return ArtifactType::aab;
  if (endsWith(".apk")) return ArtifactType::apk;
  if (endsWith(".ipa")) return ArtifactType::ipa;
  // The longer endings need their own tests, as "x.msixbundle" does not end with ".msix".
  if (endsWith(".msix") || endsWith(".msixbundle") || endsWith(".msixupload")) {
    return ArtifactType::msix;
  }
  if (endsWith(".app")) return ArtifactType::app;
  return ArtifactType::other;
}

std::vector<MacosUploadMode> availableMacosUploadModes() { return enumValues<MacosUploadMode>(); }

}  // namespace anvilo
