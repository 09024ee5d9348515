#include "models/system_cleanup.h"

#include <limits>

namespace anvilo {

namespace {

std::string textOr(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t sizeOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t unsignedValue = value.get<uint64_t>();
    return unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(unsignedValue);
  }
  if (value.is_number_float()) return integerFromReal(value.get<double>()).value_or(0);
  return 0;
}

}  // namespace

SystemCleanItem SystemCleanItem::fromJson(const Json& json) {
  SystemCleanItem item;
  item.id = textOr(jsonAt(json, "id"));
  item.group = enumFromJson<SystemCleanGroup>(jsonAt(json, "group"));
  item.title = textOr(jsonAt(json, "title"));
  item.detail = textOr(jsonAt(json, "detail"));
  item.paths = jsonStringList(jsonAt(json, "paths"));
  const Json& command = jsonAt(json, "command");
  if (command.is_string()) item.command = command.get<std::string>();
  item.sizeBytes = sizeOf(jsonAt(json, "sizeBytes"));
  const Json& recommended = jsonAt(json, "recommended");
  item.recommended = recommended.is_boolean() && recommended.get<bool>();
  return item;
}

Json SystemCleanItem::toJson() const {
  Json pathList = Json::array();
  for (const std::string& path : paths) pathList.push_back(path);
  return Json{{"id", id},
              {"group", wire(group)},
              {"title", title},
              {"detail", detail},
              {"paths", std::move(pathList)},
              {"command", jsonOrNull(command)},
              {"sizeBytes", sizeBytes},
              {"recommended", recommended}};
}

SystemCleanItem SystemCleanItem::withSize(int64_t bytes) const {
  SystemCleanItem copy = *this;
  copy.sizeBytes = bytes;
  return copy;
}

Json toJson(const std::vector<SystemCleanItem>& items) {
  Json list = Json::array();
  for (const SystemCleanItem& item : items) list.push_back(item.toJson());
  return list;
}

std::string SimRuntime::platformLabel() const {
  if (platformIdentifier == "com.apple.platform.iphonesimulator") return "iOS";
  if (platformIdentifier == "com.apple.platform.watchsimulator") return "watchOS";
  if (platformIdentifier == "com.apple.platform.appletvsimulator") return "tvOS";
  if (platformIdentifier == "com.apple.platform.xrsimulator") return "visionOS";
  const size_t dot = platformIdentifier.rfind('.');
  return dot == std::string::npos ? platformIdentifier : platformIdentifier.substr(dot + 1);
}

}  // namespace anvilo
