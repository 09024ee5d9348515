#pragma once

#include <QCoroTask>
#include <string>
#include <vector>

#include "client/api_client.h"

namespace anvilo::client {

// Suggestions for the preset editor, found in a project folder through the
// backend's folder listing (POST "/fs/list"), since only the backend sees the
// disk. A folder that is not there yields nothing; any other failure is thrown
// as ApiException. `api` outlives it and its tasks.
class ProjectDetector {
 public:
  explicit ProjectDetector(ApiClient& api) : api_(api) {}

  // The "lib/main*.dart" files of the project, as "lib/<name>", sorted.
  QCoro::Task<std::vector<std::string>> detectEntryPoints(std::string projectPath);
  // The "*.sh" files directly in tools/, scripts/ and bin/, as
  // "<folder>/<name>", sorted.
  QCoro::Task<std::vector<std::string>> detectBuildScripts(std::string projectPath);

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
