/*
 * Converts a DetectedProject to and from JSON. Reading first insists on an object, then fills a
 * default-constructed record key by key, mixing strict readers that throw with lenient ones that
 * fall back. Writing emits null for an empty optional, which the strict readers accept again, so a
 * record survives the round trip.
 */
#include "models/detected_project.h"

#include "core/json_strict.h"

namespace anvilo {

namespace {

// The type test must come first: get<bool>() throws on a JSON value that is no boolean, and a flag
// must not make reading fail.
bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

DetectedProject DetectedProject::fromJson(const Json& json) {
  requireJsonObject(json, "Ein erkanntes Projekt");
  DetectedProject project;
  const Json& path = jsonAt(json, "path");
  if (path.is_string()) project.path = path.get<std::string>();
  project.appName = strictTextOrNull(json, "appName");
  project.versionName = strictTextOrNull(json, "versionName");
  project.buildNumber = strictCheckedIntOrNull(json, "buildNumber");
  project.flutterVersion = strictTextOrNull(json, "flutterVersion");
  project.packageName = strictTextOrNull(json, "packageName");
  project.bundleId = strictTextOrNull(json, "bundleId");
  project.gitBranch = strictTextOrNull(json, "gitBranch");
  // An unknown name is replaced, not dropped, and duplicates stay: ["ios", "linux"] gives ios and
  // other. Writing that record back yields "other", so the original name is lost.
  for (const std::string& platform : jsonStringList(jsonAt(json, "platforms"))) {
    project.platforms.push_back(
        enumFromWire<BuildPlatform>(platform).value_or(EnumTraits<BuildPlatform>::fallback));
  }
  project.flavors = jsonStringList(jsonAt(json, "flavors"));
  project.entryPoints = jsonStringList(jsonAt(json, "entryPoints"));
  project.buildScripts = jsonStringList(jsonAt(json, "buildScripts"));
  project.hasPubspec = isTrue(jsonAt(json, "hasPubspec"));
  project.looksLikeFlutter = isTrue(jsonAt(json, "looksLikeFlutter"));
  return project;
}

Json DetectedProject::toJson() const {
  Json platformList = Json::array();
  // push_back converts the member through the to_json template of models/enums.h, which writes the
  // wire string.
  for (BuildPlatform platform : platforms) platformList.push_back(platform);
  Json json = Json::object();
  json["path"] = path;
  json["appName"] = jsonOrNull(appName);
  json["versionName"] = jsonOrNull(versionName);
  json["buildNumber"] = jsonOrNull(buildNumber);
  json["flutterVersion"] = jsonOrNull(flutterVersion);
  json["packageName"] = jsonOrNull(packageName);
  json["bundleId"] = jsonOrNull(bundleId);
  json["gitBranch"] = jsonOrNull(gitBranch);
  json["platforms"] = std::move(platformList);
  json["flavors"] = flavors;
  json["entryPoints"] = entryPoints;
  json["buildScripts"] = buildScripts;
  json["hasPubspec"] = hasPubspec;
  json["looksLikeFlutter"] = looksLikeFlutter;
  return json;
}

}  // namespace anvilo
