#include "services/command_job_executor.h"

#include "core/command_builder.h"
#include "core/secret_keys.h"
#include "core/shell.h"
#include "core/text_paths.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

CommandJobExecutor::CommandJobExecutor(asio::any_io_executor executor, CommandJob job,
                                       AppPaths paths, LineCallback onLine, RunCallback onUpdate)
    : ProcessExecutor(std::move(executor), std::move(paths), job.spec().runId, std::move(onLine),
                      std::move(onUpdate),
                      Behaviour{.cancelLine = "Abgebrochen.",
                                .killAfter = job.spec().killAfter,
                                .keepErrorsWhenNoneGiven = false,
                                .secretValues = secretValuesOf(job.spec().project)}),
      job_(std::move(job)) {}

asio::awaitable<BuildRun> CommandJobExecutor::execute() {
  BuildRun running = job_.initialRun();
  running.status = RunStatus::running;
  BuildRun final;
  try {
    openLog();
    running.logPath = logPath().string();
    update(running);
    final = co_await runSteps();
  } catch (...) {
    // An unwritable support folder ends up here too, before the running record
    // went out: the queue needs a final run of this job whatever happens.
    std::string error = "Unbekannter Fehler";
    try {
      throw;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
    }
    if (current().id != running.id) update(running);
    emitSystem("Unerwarteter Fehler: " + error);
    final = finish(RunStatus::failed, -1, {error});
  }
  closeLog();
  co_return final;
}

asio::awaitable<BuildRun> CommandJobExecutor::runSteps() {
  const CommandJob::Spec& spec = job_.spec();
  fs::path folder = expandTilde(spec.project.path);
  std::error_code ec;
  if (spec.project.path.empty() || !fs::is_directory(folder, ec)) {
    std::string text = "Projektordner existiert nicht: " + spec.project.path;
    emitSystem(text);
    co_return finish(RunStatus::failed, -1, {text});
  }
  StringMap environment =
      mergeEnv(spec.settings.extraPath, currentEnvironment(), spec.project.defaultEnv);
  std::vector<std::string> secrets = secretValuesOf(spec.project);

  for (const CommandStep& step : spec.steps) {
    if (cancelled()) co_return finishCancelled();
    emitSystem("── " + step.label + " ──");
    emitSystem("$ " + maskSecrets(step.command, secrets));
    int exitCode = co_await runProcess(step.command, environment, folder, spec.settings.shellMode);
    if (cancelled()) co_return finishCancelled();
    if (exitCode != 0) {
      emitSystem("\"" + step.label + "\" fehlgeschlagen (Exit " + std::to_string(exitCode) + ").");
      co_return finish(RunStatus::failed, exitCode, lastErrorLines());
    }
  }
  emitSystem("Fertig.");
  co_return finish(RunStatus::success, 0, {});
}

}  // namespace anvilo
