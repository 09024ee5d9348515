/*
 * Converts a build preset to and from JSON. Reading fills a default-constructed preset key by key
 * and writing uses the same keys, so a new field has to be added in both places. The name is
 * settled through nameOrId while reading, so a preset stored with only an id is written back with
 * that id as its explicit name.
 */
#include "models/build_preset.h"

namespace anvilo {

// With id "ios-release" and no name the result is "ios-release"; the fallback word is used only
// when neither key gives a text.
std::string nameOrId(const Json& json, std::string_view fallback) {
  if (auto name = jsonString(jsonAt(json, "name"))) return *name;
  return jsonStringOr(jsonAt(json, "id"), fallback);
}

BuildPreset BuildPreset::fromJson(const Json& json) {
  BuildPreset p;
  p.id = jsonStringOr(jsonAt(json, "id"), "");
  p.name = nameOrId(json, "Preset");
  p.platform = enumFromJson<BuildPlatform>(jsonAt(json, "platform"));
  p.commandMode = enumFromJson<CommandMode>(jsonAt(json, "commandMode"));
  p.outputType = enumFromJson<OutputType>(jsonAt(json, "outputType"));
  p.buildMode = enumFromJson<BuildModeOption>(jsonAt(json, "buildMode"));
  p.flavor = jsonString(jsonAt(json, "flavor"));
  p.target = jsonString(jsonAt(json, "target"));
  p.dartDefines = jsonStringMap(jsonAt(json, "dartDefines"));
  p.dartDefineFromFile = jsonString(jsonAt(json, "dartDefineFromFile"));
  p.env = jsonStringMap(jsonAt(json, "env"));
  p.extraArgs = jsonStringList(jsonAt(json, "extraArgs"));
  p.exportOptionsPlist = jsonString(jsonAt(json, "exportOptionsPlist"));
  p.preSteps = preStepsFromJson(jsonAt(json, "preSteps"));
  p.autoIncrementBuildNumber = jsonBool(jsonAt(json, "autoIncrementBuildNumber"));
  p.customCommand = jsonString(jsonAt(json, "customCommand"));
  p.customScriptPath = jsonString(jsonAt(json, "customScriptPath"));
  p.artifactGlobs = jsonStringList(jsonAt(json, "artifactGlobs"));
  p.timeoutMinutes = jsonInt(jsonAt(json, "timeoutMinutes"));
  return p;
}

Json BuildPreset::toJson() const {
  // Unset optionals enter as null before pruneJson goes over the object. The string maps need the
  // qualified anvilo::toJson, because inside this member the plain name finds BuildPreset::toJson,
  // which hides the free function.
  return pruneJson(Json{
      {"id", id},
      {"name", name},
      {"platform", platform},
      {"commandMode", commandMode},
      {"outputType", outputType},
      {"buildMode", buildMode},
      {"flavor", jsonOrNull(flavor)},
      {"target", jsonOrNull(target)},
      {"dartDefines", anvilo::toJson(dartDefines)},
      {"dartDefineFromFile", jsonOrNull(dartDefineFromFile)},
      {"env", anvilo::toJson(env)},
      {"extraArgs", extraArgs},
      {"exportOptionsPlist", jsonOrNull(exportOptionsPlist)},
      {"preSteps", preStepsToJson(preSteps)},
      {"autoIncrementBuildNumber", trueOrNull(autoIncrementBuildNumber)},
      {"customCommand", jsonOrNull(customCommand)},
      {"customScriptPath", jsonOrNull(customScriptPath)},
      {"artifactGlobs", artifactGlobs},
      {"timeoutMinutes", jsonOrNull(timeoutMinutes)},
  });
}

}  // namespace anvilo
