#include "models/anvilo_file.h"

namespace anvilo {

AnviloFileEntry AnviloFileEntry::fromJson(const Json& json) {
  AnviloFileEntry entry;
  entry.name = jsonStringOr(jsonAt(json, "name"), "");
  entry.path = jsonStringOr(jsonAt(json, "path"), "");
  entry.directory = jsonBool(jsonAt(json, "directory"));
  return entry;
}

Json AnviloFileEntry::toJson() const {
  return Json{{"name", name}, {"path", path}, {"directory", directory}};
}

AnviloDirectory AnviloDirectory::fromJson(const Json& json) {
  AnviloDirectory directory;
  directory.path = jsonStringOr(jsonAt(json, "path"), "");
  directory.parent = jsonString(jsonAt(json, "parent"));
  for (const Json& entry : jsonObjectList(jsonAt(json, "entries"))) {
    directory.entries.push_back(AnviloFileEntry::fromJson(entry));
  }
  return directory;
}

Json AnviloDirectory::toJson() const {
  Json list = Json::array();
  for (const AnviloFileEntry& entry : entries) list.push_back(entry.toJson());
  return Json{{"path", path}, {"parent", parent ? Json(*parent) : Json()}, {"entries", list}};
}

}  // namespace anvilo
