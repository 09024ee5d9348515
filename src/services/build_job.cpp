/*
 * Turns a frozen build request into the record shown while it waits and, when the queue starts it,
 * into the executor that runs it.
 */
#include "services/build_job.h"

#include "services/build_executor.h"

namespace anvilo {

BuildRun BuildJob::initialRun() const {
  BuildRun run;
  run.id = request_.runId;
  run.projectId = request_.project.id;
  run.projectName = request_.project.name;
  run.presetId = request_.preset.id;
  run.presetName = request_.preset.name;
  run.platform = request_.preset.platform;
  run.commandMode = request_.preset.commandMode;
  // Only the time of queueing; the executor's first record brings its own start time and replaces
  // this one.
  run.startedAt = std::chrono::system_clock::now();
  run.status = RunStatus::queued;
  run.versionName = request_.buildName;
  run.buildNumber = request_.buildNumber;
  run.gitDirty = false;
  run.kind = RunKind::build;
  return run;
}

std::unique_ptr<JobExecutor> BuildJob::createExecutor(boost::asio::any_io_executor executor,
                                                      LineCallback onLine,
                                                      RunCallback onUpdate) const {
  // The request and services are copied, so the executor does not depend on this job staying
  // alive.
  return std::make_unique<BuildExecutor>(std::move(executor), request_, services_,
                                         std::move(onLine), std::move(onUpdate));
}

std::string BuildJob::label() const { return request_.project.name + " · " + request_.preset.name; }

}  // namespace anvilo
