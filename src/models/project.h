#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "core/string_map.h"
#include "models/build_preset.h"
#include "models/codemagic.h"
#include "models/upload_config.h"

namespace anvilo {

// One customer app: a Flutter project folder with its defaults, store
// identifiers, build presets, checklist template, upload settings and its
// optional link to a cloud-build app.
struct Project {
  std::string id;
  std::string name = "Projekt";
  std::string path;  // project folder
  std::optional<std::string> flutterVersion;
  bool autoFlutterHotfix = false;
  std::optional<std::string> gitBranch;
  bool commitWebBuild = false;
  StringMap defaultEnv;
  StringMap defaultDartDefines;
  std::optional<std::string> playConsoleUrl;
  std::optional<std::string> appStoreConnectUrl;
  std::optional<std::string> packageName;  // Android application id
  std::optional<std::string> bundleId;     // Apple bundle identifier
  std::vector<BuildPreset> presets;
  std::optional<std::vector<std::string>> checklistTemplate;
  UploadConfig uploadConfig;
  std::optional<CodemagicLink> codemagic;

  static Project fromJson(const Json& json);
  Json toJson() const;

  // The first preset with that id.
  const BuildPreset* presetById(std::string_view presetId) const;

  bool operator==(const Project&) const = default;
};

}  // namespace anvilo
