/*
 * Checks run ids and turns the spec of a command job into its queued run record and into the
 * executor that carries it out. Both methods are const and leave the spec as it is.
 */
#include "services/queue_job.h"

#include "core/command_builder.h"
#include "core/secret_keys.h"
#include "services/command_job_executor.h"

namespace anvilo {

bool isPlainRunId(std::string_view runId) {
  // The explicit length 3 keeps the NUL in the searched set; without it the view would end before
  // that byte. Dots are refused only as the whole id: "a..b" passes, ".." does not.
  return !runId.empty() && runId != "." && runId != ".." &&
         runId.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

BuildRun CommandJob::initialRun() const {
  BuildRun run;
  run.id = spec_.runId;
  run.projectId = spec_.project.id;
  run.projectName = spec_.project.name;
  run.presetName = spec_.presetName;
  run.platform = BuildPlatform::other;
  run.commandMode = CommandMode::flutter;
  run.startedAt = std::chrono::system_clock::now();
  run.status = RunStatus::queued;
  std::string commands;
  for (const CommandStep& step : spec_.steps) {
    // Tests the text so far rather than an index, so commands "a" and "b" give two lines with no
    // break before or after them.
    if (!commands.empty()) commands += '\n';
    commands += step.command;
  }
  // Shown in the history and over the API: secrets of the project stay hidden.
  run.commandLine = maskSecrets(commands, secretValuesOf(spec_.project));
  run.kind = spec_.kind;
  run.relatedRunId = spec_.relatedRunId;
  return run;
}

std::unique_ptr<JobExecutor> CommandJob::createExecutor(boost::asio::any_io_executor executor,
                                                        LineCallback onLine,
                                                        RunCallback onUpdate) const {
  return std::make_unique<CommandJobExecutor>(std::move(executor), *this, paths_, std::move(onLine),
                                              std::move(onUpdate));
}

}  // namespace anvilo
