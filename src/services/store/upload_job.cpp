#include "services/store/upload_job.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/command_builder.h"
#include "core/file_io.h"
#include "core/secret_keys.h"
#include "core/shell.h"
#include "core/text_paths.h"
#include "services/store/store_format_error.h"
#include "services/store/store_transport.h"
#include "services/store/upload_service.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Native steps whose command text is a description of their calls, not a
// script: echoed without "$ ".
bool isDescribedStep(const std::optional<NativeUploadStep>& step) {
  return step && !std::holds_alternative<AltoolStep>(*step) &&
         !std::holds_alternative<GitHubReleaseStep>(*step);
}

// What an error of a native step says in the log; none for errors that are
// not the step's own (they end the run as unexpected).
std::optional<std::string> stepErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const StoreApiException& failure) {
    return failure.message();
  } catch (const StoreFormatError& failure) {
    return std::string(failure.what());
  } catch (const fs::filesystem_error& failure) {
    return "Datei nicht lesbar: " + failure.path1().string() + " (" + failure.code().message() +
           ")";
  } catch (...) {
    return std::nullopt;
  }
}

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const StoreApiException& failure) {
    return failure.message();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

std::string failedLine(const std::string& label) { return "„" + label + "\" fehlgeschlagen."; }

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

UploadJob::UploadJob(UploadJobSpec spec, std::shared_ptr<const StoreUploadRunner> runner,
                     AppPaths paths, std::chrono::milliseconds killAfter)
    : spec_(std::move(spec)),
      runner_(std::move(runner)),
      paths_(std::move(paths)),
      killAfter_(killAfter) {}

BuildRun UploadJob::initialRun() const {
  BuildRun run;
  run.id = spec_.runId;
  run.projectId = spec_.project.id;
  run.presetId = spec_.presetId;
  run.projectName = spec_.project.name;
  run.presetName = spec_.presetName;
  run.startedAt = std::chrono::system_clock::now();
  run.status = RunStatus::queued;
  std::string commands;
  for (const UploadCommand& command : spec_.plan.commands) {
    if (!commands.empty()) commands += '\n';
    commands += command.command;
  }
  run.commandLine = maskSecrets(commands, secretValuesOf(spec_.project));
  run.platform = BuildPlatform::other;
  run.commandMode = CommandMode::flutter;
  run.versionName = spec_.versionName;
  run.buildNumber = spec_.buildNumber;
  run.kind = RunKind::upload;
  run.relatedRunId = spec_.relatedRunId;
  return run;
}

std::unique_ptr<JobExecutor> UploadJob::createExecutor(asio::any_io_executor executor,
                                                       LineCallback onLine,
                                                       RunCallback onUpdate) const {
  return std::make_unique<UploadJobExecutor>(std::move(executor), *this, std::move(onLine),
                                             std::move(onUpdate));
}

UploadJobExecutor::UploadJobExecutor(asio::any_io_executor executor, UploadJob job,
                                     LineCallback onLine, RunCallback onUpdate)
    : ProcessExecutor(std::move(executor), job.paths(), job.spec().runId, std::move(onLine),
                      std::move(onUpdate),
                      Behaviour{.cancelLine = "Abgebrochen.",
                                .killAfter = job.killAfter(),
                                .keepErrorsWhenNoneGiven = false,
                                .secretValues = secretValuesOf(job.spec().project)}),
      job_(std::move(job)) {}

void UploadJobExecutor::cancel() {
  if (cancelled()) return;
  const bool scriptRunning = processRunning();
  ProcessExecutor::cancel();
  if (!scriptRunning) emitSystem("Abbruch angefordert – greift vor dem nächsten Schritt.");
}

void UploadJobExecutor::emitError(std::string text) {
  emit(LogLine(LogStream::stdErr, std::move(text)));
}

asio::awaitable<BuildRun> UploadJobExecutor::execute() {
  BuildRun running = job_.initialRun();
  running.status = RunStatus::running;
  BuildRun final;
  std::exception_ptr unexpected;
  try {
    openLog();
    running.logPath = logPath().string();
    update(running);
    final = co_await runCommands();
  } catch (...) {
    unexpected = std::current_exception();
  }
  if (unexpected) {
    const std::string error = errorText(unexpected);
    // An unwritable support folder ends up here too, before the running record
    // went out: the queue needs a final run of this job whatever happens.
    if (current().id != running.id) update(running);
    emitSystem("Unerwarteter Fehler: " + error);
    final = finish(RunStatus::failed, -1, {error});
  }
  closeLog();
  co_return final;
}

asio::awaitable<BuildRun> UploadJobExecutor::runCommands() {
  const UploadJobSpec& spec = job_.spec();
  const StringMap environment =
      mergeEnv(spec.settings.extraPath, currentEnvironment(), spec.project.defaultEnv);
  const std::vector<std::string> secrets = secretValuesOf(spec.project);

  for (const UploadCommand& command : spec.plan.commands) {
    if (cancelled()) co_return finishCancelled();
    emitSystem("── " + command.label + " ──");
    const std::string prefix = isDescribedStep(command.step) ? "" : "$ ";
    for (const std::string& line : linesOf(maskSecrets(command.command, secrets))) {
      emitSystem(prefix + line);
    }
    const bool succeeded = co_await runStep(command, environment);
    if (cancelled()) co_return finishCancelled();
    if (!succeeded) {
      emitSystem(failedLine(command.label));
      co_return finish(RunStatus::failed, 1, lastErrorLines());
    }
  }
  emitSystem("Fertig.");
  co_return finish(RunStatus::success, 0, {});
}

asio::awaitable<bool> UploadJobExecutor::runStep(const UploadCommand& command,
                                                 const StringMap& environment) {
  if (!command.step) co_return co_await runScript(command.command, environment);
  const NativeUploadStep& step = *command.step;
  if (const auto* release = std::get_if<GitHubReleaseStep>(&step)) {
    const fs::path notesFile(release->notesFile);
    std::error_code error;
    fs::create_directories(notesFile.parent_path(), error);
    if (std::error_code written = writeFileAtomically(notesFile, release->notes)) {
      emitError("Datei nicht schreibbar: " + notesFile.string() + " (" + written.message() + ")");
      co_return false;
    }
    co_return co_await runScript(release->script, environment);
  }
  if (const auto* altool = std::get_if<AltoolStep>(&step)) {
    co_return co_await runAltool(*altool, environment);
  }
  if (std::holds_alternative<TestFlightNotesStep>(step)) {
    co_return co_await runTestFlightNotes(step);
  }
  co_return co_await runNative(step);
}

asio::awaitable<bool> UploadJobExecutor::runScript(std::string script,
                                                   const StringMap& environment) {
  const UploadJobSpec& spec = job_.spec();
  // Named, not temporaries of the co_await: g++ 12 destroys some of those twice.
  const fs::path folder = expandTilde(spec.plan.workingDirectory);
  const int exitCode =
      co_await runProcess(std::move(script), environment, folder, spec.settings.shellMode);
  co_return exitCode == 0;
}

asio::awaitable<bool> UploadJobExecutor::runAltool(const AltoolStep& step,
                                                   const StringMap& environment) {
  StringMap withKey = environment;
  std::optional<AscKeyFolder> key;
  std::exception_ptr failure;
  try {
    std::string projectId = job_.spec().project.id;
    std::string keyId = step.keyId;
    key = co_await job_.runner().altoolKey(std::move(projectId), std::move(keyId));
  } catch (const std::invalid_argument&) {
    failure = std::current_exception();
  } catch (const std::system_error&) {
    failure = std::current_exception();
  }
  if (failure) {
    emitError(errorText(failure));
    co_return false;
  }
  if (key) {
    emitSystem("Schlüssel aus dem Schlüsselbund, für diesen Aufruf in " + key->folder().string() +
               " (wird danach gelöscht).");
    for (const auto& [name, value] : key->environment()) withKey.set(name, value);
  } else if (!step.keyId.empty()) {
    if (std::optional<fs::path> file = UploadService::findAscKeyFile(step.keyId)) {
      withKey.set("ASC_KEY_PATH", file->string());
    }
  }
  // The key folder goes with `key` on every way out of this function.
  co_return co_await runScript(step.script, withKey);
}

asio::awaitable<std::optional<int64_t>> UploadJobExecutor::callRunner(
    const NativeUploadStep& step) {
  // A plain function: the runner's arguments are made here, outside any
  // coroutine frame.
  return job_.runner().run(
      step, [this] { return cancelled(); },
      [this](std::string line) { emit(LogLine(LogStream::stdOut, std::move(line))); },
      job_.spec().project.id);
}

asio::awaitable<bool> UploadJobExecutor::runNative(const NativeUploadStep& step) {
  std::optional<int64_t> versionCode;
  std::exception_ptr failure;
  try {
    versionCode = co_await callRunner(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::optional<std::string> text = stepErrorText(failure);
    if (!text) std::rethrow_exception(failure);
    emitError(std::move(*text));
    co_return false;
  }
  if (versionCode && current().buildNumber != versionCode) {
    BuildRun run = current();
    run.buildNumber = versionCode;
    update(std::move(run));
  }
  co_return true;
}

asio::awaitable<bool> UploadJobExecutor::runTestFlightNotes(const NativeUploadStep& step) {
  std::exception_ptr failure;
  try {
    co_await callRunner(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = errorText(failure);
    emitError("„Was ist zu testen\" nicht gesetzt: " + error);
    BuildRun run = current();
    run.warnings.push_back("TestFlight-Hinweise nicht gesetzt: " + error);
    update(std::move(run));
  }
  co_return true;
}

}  // namespace anvilo
