#include "models/android_sdk.h"

#include <climits>

namespace anvilo {

namespace {

std::optional<std::string> textOrNone(const Json& object, const char* key) {
  const Json& value = jsonAt(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A JSON number cut to an integer; none for anything else or out of range.
std::optional<int> numberCut(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<int64_t> cut =
      value.is_number_integer() ? jsonInt(value) : integerFromReal(value.get<double>());
  if (!cut || *cut < INT_MIN || *cut > INT_MAX) return std::nullopt;
  return static_cast<int>(*cut);
}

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
  setting.key = textOrNone(json, "key").value_or("");
  setting.rawValue = textOrNone(json, "rawValue").value_or("");
  setting.value = numberCut(jsonAt(json, "value"));
  setting.source = enumFromJson<SdkSource>(jsonAt(json, "source"));
  setting.filePath = textOrNone(json, "filePath").value_or("");
  setting.lineNumber = numberCut(jsonAt(json, "lineNumber")).value_or(0);
  setting.line = textOrNone(json, "line").value_or("");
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
  status.buildFilePath = textOrNone(json, "buildFilePath");
  const Json& kotlin = jsonAt(json, "isKotlinDsl");
  status.isKotlinDsl = kotlin.is_boolean() && kotlin.get<bool>();
  status.compileSdk = SdkSetting::fromJson(jsonAt(json, "compileSdk"));
  status.targetSdk = SdkSetting::fromJson(jsonAt(json, "targetSdk"));
  status.minSdk = SdkSetting::fromJson(jsonAt(json, "minSdk"));
  status.agpVersion = textOrNone(json, "agpVersion");
  status.agpFilePath = textOrNone(json, "agpFilePath");
  status.gradleVersion = textOrNone(json, "gradleVersion");
  status.gradleFilePath = textOrNone(json, "gradleFilePath");
  return status;
}

}  // namespace anvilo
