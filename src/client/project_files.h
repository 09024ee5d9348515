#pragma once

#include <QCoroTask>
#include <string>

#include "client/api_client.h"
#include "models/pubspec_version.h"

namespace anvilo::client {

// The file questions of the screens, answered by the backend (which sees the
// files; a remote browser's machine does not). Failures are thrown as
// ApiException. `api` outlives it; the tasks need nothing of it after they
// started.
class ProjectFiles {
 public:
  explicit ProjectFiles(ApiClient& api) : api_(api) {}

  // POST "/fs/pubspec-version": the version of the folder's "pubspec.yaml"
  // (all fields none when it has none).
  QCoro::Task<PubspecVersion> readVersion(const std::string& path);
  // POST "/fs/exists": whether a file is at the path.
  QCoro::Task<bool> fileExists(const std::string& path);
  // POST "/fs/exists": whether a folder is at the path.
  QCoro::Task<bool> directoryExists(const std::string& path);

 private:
  ApiClient& api_;
};

// POST "/fs/exists": whether a file or else a folder is at the path (the
// question of the pathExists family). Failures are thrown as ApiException.
QCoro::Task<bool> pathExistsAt(ApiClient& api, const std::string& path);

}  // namespace anvilo::client
