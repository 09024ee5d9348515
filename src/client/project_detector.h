#pragma once

#include <QCoroTask>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "models/build_preset.h"
#include "models/detected_project.h"
#include "models/project.h"

namespace anvilo::client {

// The backend's project detector, for the UI side, which cannot look at the
// disk itself. Folder paths may start with "~" (the backend's home folder). A
// folder that is not there yields an empty detection, empty lists and no
// version; failures of the requests are thrown as ApiException. It and `api`
// outlive its tasks. UI thread only.
class ProjectDetector {
 public:
  explicit ProjectDetector(ApiClient& api) : api_(api) {}

  // POST "/toolchain/detect" {"path"}: what the folder holds (name, version,
  // fvm version, identifiers, platforms, flavors, entry points, build
  // scripts; the path as the backend resolved it). The presets the backend
  // proposed with it are kept for suggestPresets. A "detected" that is no
  // object reads as an empty detection; one with a wrongly typed text or
  // number throws std::invalid_argument.
  QCoro::Task<DetectedProject> detect(std::string path);

  // The presets proposed with the latest detection of `detected.path` by this
  // detector; none when it has not detected that path. Only the path is
  // compared, so a detection the caller completed (its git branch) still
  // finds them.
  std::vector<BuildPreset> suggestPresets(const DetectedProject& detected) const;

  // POST "/toolchain/entry-points" {"path"}: the "lib/main*.dart" files of
  // the project, as "lib/<name>", sorted.
  QCoro::Task<std::vector<std::string>> detectEntryPoints(std::string projectPath);
  // POST "/toolchain/build-scripts" {"path"}: the "*.sh" files directly in
  // tools/, scripts/ and bin/, as "<folder>/<name>", sorted.
  QCoro::Task<std::vector<std::string>> detectBuildScripts(std::string projectPath);

  // POST "/toolchain/fvm-version" {"path"}: the Flutter version pinned with
  // fvm in the folder; none when the answer's "version" is no text.
  QCoro::Task<std::optional<std::string>> readFvmVersion(std::string folder);

  // POST "/toolchain/uses-fvm" {"project"}: whether the project's commands
  // run as "fvm flutter"; true only when the answer's "usesFvm" is true.
  QCoro::Task<bool> usesFvm(const Project& project);

 private:
  ApiClient& api_;
  // The proposed presets per detected path, the latest detection's only.
  std::map<std::string, std::vector<BuildPreset>> suggestions_;
};

}  // namespace anvilo::client
