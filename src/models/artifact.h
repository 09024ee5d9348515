#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// One file or folder that a build produced and the application stored.
struct Artifact {
  ArtifactType type = ArtifactType::other;
  std::string sourcePath;                 // where the build put it
  std::optional<std::string> storedPath;  // the copy under the artifact root
  std::optional<int64_t> sizeBytes;
  std::optional<std::string> sha256;  // hex digest
  ArtifactSource source = ArtifactSource::glob;

  static Artifact fromJson(const Json& json);
  Json toJson() const;

  // The last segment of the source path, trailing slashes ignored
  // ("/a/b/Runner.app/" gives "Runner.app").
  std::string fileName() const;

  bool operator==(const Artifact&) const = default;
};

}  // namespace anvilo
