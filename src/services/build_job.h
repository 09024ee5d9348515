#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "models/build_request.h"
#include "services/artifact_scanner.h"
#include "services/git_service.h"
#include "services/project_detector.h"
#include "services/pubspec_service.h"
#include "services/queue_job.h"
#include "services/script_runner.h"

namespace anvilo {

// What every build needs besides its request; one value shared by all builds
// (each build works on its own copy).
struct BuildServices {
  AppPaths paths;
  // Its time limits and git program serve every build; the shell mode is
  // taken from each request's settings instead.
  GitService git{};
  ArtifactScanner artifacts{};
  ScriptRunner scripts{};
  ProjectDetector detector{};
  PubspecService pubspec{};
  // How long one minute of a preset's timeoutMinutes lasts; tests shorten it.
  std::chrono::milliseconds timeoutMinute{std::chrono::minutes(1)};
  // SIGKILL follows a cancel's SIGTERM this long after, when the build still runs.
  std::chrono::milliseconds killAfter{std::chrono::seconds(5)};
};

// One build of a project preset: the frozen request and the services its
// executor works with.
class BuildJob : public QueueJob {
 public:
  BuildJob(BuildRequest request, BuildServices services)
      : request_(std::move(request)), services_(std::move(services)) {}

  const BuildRequest& request() const { return request_; }
  const BuildServices& services() const { return services_; }

  // The waiting run: preset and version of the request, no command line yet
  // (the executor chooses it), started now.
  BuildRun initialRun() const override;
  std::unique_ptr<JobExecutor> createExecutor(boost::asio::any_io_executor executor,
                                              LineCallback onLine,
                                              RunCallback onUpdate) const override;
  std::string projectPath() const override { return request_.project.path; }
  RunKind kind() const override { return RunKind::build; }
  // "<project name> · <preset name>".
  std::string label() const override;
  std::vector<PreStep> preSteps() const override { return request_.preSteps; }

 private:
  BuildRequest request_;
  BuildServices services_;
};

}  // namespace anvilo
