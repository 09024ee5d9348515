#include "models/artifact.h"

namespace anvilo {

Artifact Artifact::fromJson(const Json& json) {
  Artifact artifact;
  artifact.type = enumFromJson<ArtifactType>(jsonAt(json, "type"));
  artifact.sourcePath = jsonStringOr(jsonAt(json, "sourcePath"), "");
  artifact.storedPath = jsonString(jsonAt(json, "storedPath"));
  artifact.sizeBytes = jsonInt(jsonAt(json, "sizeBytes"));
  artifact.sha256 = jsonString(jsonAt(json, "sha256"));
  artifact.source = enumFromJson<ArtifactSource>(jsonAt(json, "source"));
  return artifact;
}

Json Artifact::toJson() const {
  Json json = Json::object();
  json["type"] = type;
  json["sourcePath"] = sourcePath;
  json["storedPath"] = jsonOrNull(storedPath);
  json["sizeBytes"] = jsonOrNull(sizeBytes);
  json["sha256"] = jsonOrNull(sha256);
  json["source"] = source;
  return pruneJson(json);
}

std::string Artifact::fileName() const {
  std::string_view path = sourcePath;
  size_t end = path.find_last_not_of('/');
  path = end == std::string_view::npos ? std::string_view() : path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace anvilo
