#include "models/android_sdk.h"

namespace anvilo {

namespace {

Json settingOrNull(const std::optional<SdkSetting>& setting) {
  return setting ? setting->toJson() : Json();
}

}  // namespace

Json SdkSetting::toJson() const {
  return Json{{"key", key},       {"rawValue", rawValue}, {"value", jsonOrNull(value)},
              {"source", source}, {"filePath", filePath}, {"lineNumber", lineNumber},
              {"line", line}};
}

std::optional<SdkSetting> SdkSetting::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  SdkSetting setting;
  setting.key = jsonString(jsonAt(json, "key")).value_or("");
  setting.rawValue = jsonString(jsonAt(json, "rawValue")).value_or("");
  setting.value = jsonNumberCut(jsonAt(json, "value"));
  setting.source = enumFromJson<SdkSource>(jsonAt(json, "source"));
  setting.filePath = jsonString(jsonAt(json, "filePath")).value_or("");
  setting.lineNumber = jsonNumberCut(jsonAt(json, "lineNumber")).value_or(0);
  setting.line = jsonString(jsonAt(json, "line")).value_or("");
  return setting;
}

Json AndroidSdkStatus::toJson() const {
  return Json{{"buildFilePath", jsonOrNull(buildFilePath)},
              {"isKotlinDsl", isKotlinDsl},
              {"compileSdk", settingOrNull(compileSdk)},
              {"targetSdk", settingOrNull(targetSdk)},
              {"minSdk", settingOrNull(minSdk)},
              {"agpVersion", jsonOrNull(agpVersion)},
              {"agpFilePath", jsonOrNull(agpFilePath)},
              {"gradleVersion", jsonOrNull(gradleVersion)},
              {"gradleFilePath", jsonOrNull(gradleFilePath)}};
}

AndroidSdkStatus AndroidSdkStatus::fromJson(const Json& json) {
  AndroidSdkStatus status;
  status.buildFilePath = jsonString(jsonAt(json, "buildFilePath"));
  const Json& kotlin = jsonAt(json, "isKotlinDsl");
  status.isKotlinDsl = kotlin.is_boolean() && kotlin.get<bool>();
  status.compileSdk = SdkSetting::fromJson(jsonAt(json, "compileSdk"));
  status.targetSdk = SdkSetting::fromJson(jsonAt(json, "targetSdk"));
  status.minSdk = SdkSetting::fromJson(jsonAt(json, "minSdk"));
  status.agpVersion = jsonString(jsonAt(json, "agpVersion"));
  status.agpFilePath = jsonString(jsonAt(json, "agpFilePath"));
  status.gradleVersion = jsonString(jsonAt(json, "gradleVersion"));
  status.gradleFilePath = jsonString(jsonAt(json, "gradleFilePath"));
  return status;
}

}  // namespace anvilo
