/*
 * Converts a project to and from JSON and looks up its build presets. The reader starts from the
 * default values and fills field by field, handing presets, upload settings and the cloud-build
 * link to the readers of those types. The writer gathers everything into one object and passes it
 * through pruneJson at the end.
 */
#include "models/project.h"

namespace anvilo {

Project Project::fromJson(const Json& json) {
  Project p;
  p.id = jsonStringOr(jsonAt(json, "id"), "");
  p.name = nameOrId(json, "Projekt");
  p.path = jsonStringOr(jsonAt(json, "path"), "");
  p.flutterVersion = jsonString(jsonAt(json, "flutterVersion"));
  p.autoFlutterHotfix = jsonBool(jsonAt(json, "autoFlutterHotfix"));
  p.gitBranch = jsonString(jsonAt(json, "gitBranch"));
  p.commitWebBuild = jsonBool(jsonAt(json, "commitWebBuild"));
  p.defaultEnv = jsonStringMap(jsonAt(json, "defaultEnv"));
  p.defaultDartDefines = jsonStringMap(jsonAt(json, "defaultDartDefines"));
  p.playConsoleUrl = jsonString(jsonAt(json, "playConsoleUrl"));
  p.appStoreConnectUrl = jsonString(jsonAt(json, "appStoreConnectUrl"));
  p.packageName = jsonString(jsonAt(json, "packageName"));
  p.bundleId = jsonString(jsonAt(json, "bundleId"));
  for (const Json& preset : jsonObjectList(jsonAt(json, "presets"))) {
    p.presets.push_back(BuildPreset::fromJson(preset));
  }
  const Json& checklist = jsonAt(json, "checklistTemplate");
  // An unset template and an empty one are different states, so only an array sets the field, even
  // an empty one.
  if (checklist.is_array()) p.checklistTemplate = jsonStringList(checklist);
  p.uploadConfig = UploadConfig::fromJson(jsonAt(json, "upload"));
  p.codemagic = CodemagicLink::fromJson(jsonAt(json, "codemagic"));
  return p;
}

Json Project::toJson() const {
  Json presetList = Json::array();
  for (const BuildPreset& preset : presets) presetList.push_back(preset.toJson());
  // The string maps need the qualified anvilo::toJson: inside this method the plain name finds the
  // member toJson, which hides the free function.
  return pruneJson(Json{
      {"id", id},
      {"name", name},
      {"path", path},
      {"flutterVersion", jsonOrNull(flutterVersion)},
      {"autoFlutterHotfix", trueOrNull(autoFlutterHotfix)},
      {"gitBranch", jsonOrNull(gitBranch)},
      {"commitWebBuild", trueOrNull(commitWebBuild)},
      {"packageName", jsonOrNull(packageName)},
      {"bundleId", jsonOrNull(bundleId)},
      {"playConsoleUrl", jsonOrNull(playConsoleUrl)},
      {"appStoreConnectUrl", jsonOrNull(appStoreConnectUrl)},
      {"defaultEnv", anvilo::toJson(defaultEnv)},
      {"defaultDartDefines", anvilo::toJson(defaultDartDefines)},
      {"checklistTemplate", jsonOrNull(checklistTemplate)},
      {"upload", uploadConfig.toJson()},
      {"codemagic", codemagic ? codemagic->toJson() : Json()},
      {"presets", presetList},
  });
}

// The pointer refers into `presets`, so it must not outlive the project or a change that moves the
// elements. It is null when no preset has the id.
const BuildPreset* Project::presetById(std::string_view presetId) const {
  for (const BuildPreset& preset : presets) {
    if (preset.id == presetId) return &preset;
  }
  return nullptr;
}

}  // namespace anvilo
