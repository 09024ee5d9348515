#include "models/pubspec_version.h"

namespace anvilo {

namespace {

std::optional<std::string> stringOrNone(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

PubspecVersion PubspecVersion::fromJson(const Json& json) {
  PubspecVersion version;
  version.name = stringOrNone(jsonAt(json, "name"));
  version.raw = stringOrNone(jsonAt(json, "raw"));
  const Json& buildNumber = jsonAt(json, "buildNumber");
  if (buildNumber.is_number_integer()) {
    if (!buildNumber.is_number_unsigned()) {
      version.buildNumber = buildNumber.get<int64_t>();
    } else if (buildNumber.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
      version.buildNumber = static_cast<int64_t>(buildNumber.get<uint64_t>());
    }
  }
  return version;
}

Json PubspecVersion::toJson() const {
  Json json = Json::object();
  json["name"] = jsonOrNull(name);
  json["buildNumber"] = jsonOrNull(buildNumber);
  json["raw"] = jsonOrNull(raw);
  return json;
}

std::string PubspecVersion::toString() const {
  std::string text = name.value_or("");
  if (buildNumber) text += "+" + std::to_string(*buildNumber);
  return text;
}

}  // namespace anvilo
