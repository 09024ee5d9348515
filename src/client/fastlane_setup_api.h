#pragma once

#include <QCoroTask>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "models/enums.h"
#include "models/fastlane_setup.h"
#include "models/project.h"

namespace anvilo::client {

// The fastlane set-up of a project, checked and templated by the backend.
// Holds only the client, which must outlive it. Failures reach the caller as
// ApiException. UI thread only.
class FastlaneSetupApi {
 public:
  explicit FastlaneSetupApi(ApiClient& api) : api_(api) {}

  // POST "/fastlane/check" with {"project", "shellMode", "extraPath"}; the
  // probes run through the shell, up to 30 s each.
  QCoro::Task<SetupReport> check(Project project, ShellMode shellMode,
                                 std::vector<std::string> extraPath) const;
  // POST "/fastlane/templates" with {"project", "android", "ios"}: the full
  // paths of the files the backend created, in its order (existing files are
  // skipped there); entries that are no text are dropped.
  QCoro::Task<std::vector<std::string>> writeTemplates(Project project, bool android,
                                                       bool ios) const;

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
