/*
 * Takes one build from its request to its final record, as a coroutine that runs on the given
 * executor. execute sends out the running record, hands over to run0 and turns an exception from
 * there into a failed run. run0 works through fixed stages: branch, git state, folders,
 * environment, command, pre-steps, build, artifacts, version, commit and copies; a stage that
 * fails ends the run early with a finished record. The stages share the run record held by the
 * base class: each takes a copy from current(), changes it and hands it to update(), so an older
 * copy must not be written back over a newer one.
 */
#include "services/build_executor.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "core/command_builder.h"
#include "core/file_io.h"
#include "core/plural.h"
#include "core/secret_keys.h"
#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "services/checklist_templates.h"
#include "services/web_build.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A steady_timer cannot take arbitrarily long durations; a preset asking for
// more than a year waits a year.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365);

constexpr std::string_view kUnexpectedError = "Unerwarteter Fehler im Build.";

// The non-blank value, trimmed.
std::optional<std::string> given(const std::optional<std::string>& value) {
  // Blank settings count as unset, so callers need only one test: " main " gives "main", while "
  // " gives nothing.
  if (!value || isBlank(*value)) return std::nullopt;
  return std::string(trim(*value));
}

// The prepared script always starts with a shebang line; only what follows
// it makes something to run.
bool hasScriptBody(std::string_view script) {
  // "#!/bin/sh" without a line feed and "#!/bin/sh" followed by empty lines both leave a blank
  // body and give false; a script without a shebang line is judged as a whole.
  std::string_view body = trimLeft(script);
  if (body.starts_with("#!")) {
    const size_t end = body.find('\n');
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
  }
  return !isBlank(body);
}

std::string demangle(const char* name) {
  // __cxa_demangle returns a buffer from malloc, so the text is copied before it is freed; free
  // accepts the null pointer of a failure. A name that cannot be demangled is returned as it is.
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return out;
}

// The name of the exception being handled right now.
std::string currentExceptionType() {
  // Works only inside a catch block, since the runtime forgets the exception once the handler is
  // left; without a known type the result is "?".
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr ? demangle(type->name()) : std::string("?");
}

}  // namespace

// The order of initialisation matters. The base class comes first and still reads the run id and
// the secrets from `request`; after that `request` and `services` are moved from, so git_ and
// secrets_ read the members request_ and services_, which are declared before them.
BuildExecutor::BuildExecutor(asio::any_io_executor executor, BuildRequest request,
                             BuildServices services, LineCallback onLine, RunCallback onUpdate)
    : ProcessExecutor(std::move(executor), services.paths, request.runId, std::move(onLine),
                      std::move(onUpdate),
                      Behaviour{.cancelLine = "Build abgebrochen.",
                                .killAfter = services.killAfter,
                                .keepErrorsWhenNoneGiven = true,
                                .secretValues = secretValuesOf(request)}),
      request_(std::move(request)),
      services_(std::move(services)),
      git_(request_.settings.shellMode, services_.git.timeouts(), services_.git.gitExecutable()),
      secrets_(secretValuesOf(request_)) {}

// The timer's handler captures `this`; disarming it here keeps a handler that is already queued
// from using a destroyed executor.
BuildExecutor::~BuildExecutor() { stopTimeout(); }

asio::awaitable<BuildRun> BuildExecutor::execute() {
  const TimePoint startedAt = std::chrono::system_clock::now();
  BuildRun running;
  running.id = request_.runId;
  running.projectId = request_.project.id;
  running.projectName = request_.project.name;
  running.presetId = request_.preset.id;
  running.presetName = request_.preset.name;
  running.platform = request_.preset.platform;
  running.commandMode = request_.preset.commandMode;
  running.startedAt = startedAt;
  running.status = RunStatus::running;
  running.versionName = request_.buildName;
  running.buildNumber = request_.buildNumber;
  running.gitDirty = false;
  running.kind = RunKind::build;

  // Becomes true only once the running record has gone out, so the failure path below knows
  // whether it still has to send it.
  bool reported = false;
  std::optional<std::string> unexpected;  // the exception's type and text
  BuildRun final;
  try {
    openLog();
    running.logPath = logPath().string();
    running.checklist = ChecklistTemplates::instantiate(request_.preset, request_.project);
    update(running);
    reported = true;
    final = co_await run0(startedAt);
  } catch (const std::exception& e) {
    // There is no portable way to a stack trace here; the exception's type
    // and text are what is known of where it came from.
    unexpected = currentExceptionType() + ": " + e.what();
  } catch (...) {
    // Something thrown that is no std::exception has no text to ask for; its type name is all that
    // is logged.
    unexpected = currentExceptionType();
  }
  if (unexpected) {
    // An unwritable support folder fails before the running record went out:
    // the queue still needs a final run of this job.
    if (!reported) update(running);
    final = failUnexpectedly(*unexpected);
  }
  // Both outcomes pass through here. When runProcess throws, runBuild never reaches its own
  // stopTimeout, and the timer would still be armed. The log is closed after the last lines, those
  // of failUnexpectedly included.
  stopTimeout();
  flushLog();
  closeLog();
  co_return final;
}

// `startedAt` is the start time of the record and is passed on to name the artifact folder and to
// detect the artifacts. Exceptions are not caught here; they end the run in execute.
asio::awaitable<BuildRun> BuildExecutor::run0(TimePoint startedAt) {
  const Project& project = request_.project;
  const BuildPreset& preset = request_.preset;
  const fs::path folder = expandTilde(project.path);

  std::error_code error;
  // The overload with an error code does not throw, so a path that cannot be examined ends in the
  // same readable failure as a missing one.
  if (project.path.empty() || !fs::is_directory(folder, error)) {
    std::string text = "Projektordner existiert nicht: " + project.path;
    emitSystem(text);
    co_return fail(text);
  }

  // The branch is settled before the git state is read, so the recorded branch, commit and dirty
  // flag describe the tree that is really built.
  if (std::optional<BuildRun> failed = co_await ensureBranch(folder)) co_return *failed;

  const GitContext git = co_await git_.read(folder);
  {
    // Starting from current() keeps the warning that ensureBranch may have added about a changed
    // branch.
    BuildRun run = current();
    run.gitBranch = git.branch;
    run.gitCommit = git.commit;
    run.gitDirty = git.dirty;
    update(std::move(run));
  }
  emitSystem("Git: " + git.label());
  if (git.dirty) {
    emitSystem("Warnung: Working Tree nicht sauber – dieser Build ist nicht reproduzierbar.");
  }

  const bool usesFvm = services_.detector.usesFvm(project);
  const std::optional<std::string> fvmrc = services_.detector.readFvmVersion(folder);
  const std::optional<std::string> configured = given(project.flutterVersion);
  // Compared only when both versions are known: "3.22.0" configured and "3.24.1" in .fvmrc give a
  // log line and a warning in the record, but the build goes on.
  if (configured && fvmrc && *configured != *fvmrc) {
    emitSystem("Warnung: Konfigurierte Flutter-Version " + *configured + " weicht von .fvmrc (" +
               *fvmrc + ") ab.");
    addWarning("Flutter-Version aus .fvmrc (" + *fvmrc + ") ≠ Konfiguration (" + *configured + ")");
  }

  // Settled before the command is chosen, because a custom script and the project's web script are
  // given this folder. If it cannot be created, create_directories throws and execute ends the run
  // as an unexpected failure.
  const fs::path artifactDir =
      ArtifactScanner::artifactDirectoryFor(request_.artifactRoot, request_.buildNumber, preset.id,
                                            project.id, startedAt, request_.buildName);
  fs::create_directories(artifactDir);

  // Cleared at the start of the run, never at its end: what a failed build
  // left there may help to find out why.
  const fs::path tmpDir = paths().runTmpDir(request_.runId);
  // A missing folder is no error for remove_all, so the first run of an id passes as well;
  // afterwards the folder exists and is empty.
  fs::remove_all(tmpDir);
  fs::create_directories(tmpDir);

  // Not const, because chooseCommand lays the script variables over it. The pre-steps and the
  // build both run with the result.
  StringMap environment = mergeEnv(request_.settings.extraPath, currentEnvironment(),
                                   project.defaultEnv, preset.env, request_.env);

  // Chosen before the pre-steps run, so a missing or empty script fails the run before any step
  // has changed the project.
  Result<ChosenCommand, std::string> chosen =
      chooseCommand(folder, artifactDir, tmpDir, git, usesFvm, environment);
  if (chosen.isErr()) co_return fail(chosen.error());
  const ChosenCommand command = std::move(chosen).value();
  {
    // Recorded before the first process starts, so a run that fails later still shows its command
    // and its artifact folder.
    BuildRun run = current();
    run.commandLine = command.display;
    run.artifactDir = artifactDir.string();
    update(std::move(run));
  }

  for (PreStep step : sortedPreSteps(request_.preSteps)) {
    // Leaving the loop is enough: the test after it turns the cancelled run into its final record.
    if (cancelled()) break;
    const std::string stepCommand = CommandBuilder::preStepCommand(step, usesFvm);
    const std::string stepLabel(label(step));
    emitSystem("── Pre-Step: " + stepLabel + " ──");
    emitSystem("$ " + maskSecrets(stepCommand, secrets_));
    const int exitCode =
        co_await runProcess(stepCommand, environment, folder, request_.settings.shellMode);
    // Tested before the exit code, because a step stopped by a cancel may well end with a code
    // other than 0 and would then be reported as failed instead of cancelled.
    if (cancelled()) break;
    // The first failing step ends the run with its own exit code; later steps and the build do not
    // start.
    if (exitCode != 0) {
      emitSystem("Pre-Step \"" + stepLabel + "\" fehlgeschlagen (Exit " + std::to_string(exitCode) +
                 ").");
      co_return finish(RunStatus::failed, exitCode, lastErrorLines());
    }
  }
  // Also catches a cancel that came in while no pre-step was there to notice it, so the build is
  // not started for nothing.
  if (cancelled()) co_return finishCancelled();

  emitSystem("── Build ──");
  emitSystem("$ " + command.display);
  const int exitCode = co_await runBuild(command, environment, folder);
  // The time limit works through cancel() too, so a build that ran out of time is meant to leave
  // here and not through the exit code below.
  if (cancelled()) co_return finishCancelled();
  if (exitCode != 0) {
    emitSystem("Build fehlgeschlagen (Exit " + std::to_string(exitCode) + ").");
    co_return finish(RunStatus::failed, exitCode, lastErrorLines());
  }

  emitSystem("── Artefakte ──");
  const ArtifactDetection detection =
      co_await services_.artifacts.detect(artifactLines(), preset, folder, startedAt);
  // Notes are logged now and join the record's warnings further down.
  for (const std::string& note : detection.notes) emitSystem("Hinweis: " + note);
  const ArtifactStorage storage = co_await services_.artifacts.store(
      detection.artifacts,
      ArtifactScanner::artifactBaseName(request_.buildNumber, preset.platform, project.id,
                                        request_.buildName),
      artifactDir);
  for (const Artifact& artifact : storage.artifacts) {
    emitSystem(artifact.fileName() + " → " + artifact.storedPath.value_or("(nicht kopiert)") +
               " (" + formatBytes(artifact.sizeBytes) + ")");
  }
  // An artifact that could not be stored does not fail the build; the run stays successful and
  // carries the failure as a warning.
  for (const std::string& failure : storage.failures) emitSystem("Warnung: " + failure);
  // This copy is changed step by step and written back by the update below. Until then nothing may
  // call addWarning, since that update would overwrite the added warning.
  BuildRun succeeded = current();
  succeeded.artifacts = storage.artifacts;
  succeeded.warnings.insert(succeeded.warnings.end(), detection.notes.begin(),
                            detection.notes.end());
  succeeded.warnings.insert(succeeded.warnings.end(), storage.failures.begin(),
                            storage.failures.end());
  succeeded.checklist = ChecklistTemplates::markBuildSuccessful(succeeded.checklist);

  const std::optional<std::string> buildName = given(request_.buildName);
  // Reached only after a successful build, so a failed or cancelled one leaves the project's
  // version alone. Without a build name nothing is written, even when a build number is given.
  if (request_.writeBackToPubspec && buildName) {
    if (services_.pubspec.writeVersion(folder, *buildName, request_.buildNumber)) {
      std::string version = *buildName;
      // "1.4.0" with build number 27 is logged as "1.4.0+27", without a number as "1.4.0".
      if (request_.buildNumber) version += "+" + std::to_string(*request_.buildNumber);
      emitSystem("Version " + version + " in pubspec.yaml geschrieben (nicht committet).");
    } else {
      emitSystem("pubspec.yaml nicht gefunden – Version nicht zurückgeschrieben.");
    }
  }
  // Has to come before the commit, whose warning is added on top of the record written here.
  update(std::move(succeeded));

  // A commit that fails adds a warning and leaves the run successful. The message is made from the
  // git state read before the build.
  if (project.commitWebBuild && preset.platform == BuildPlatform::web) {
    emitSystem("── Web-Build committen ──");
    const std::string message =
        WebBuild::commitMessage(request_.buildName, request_.buildNumber, git);
    const GitCommitResult commit = co_await git_.commitPath(folder, message);
    emitSystem(commit.message);
    if (!commit.ok) addWarning("build/web nicht committet: " + commit.message);
  }

  // The record beside the artifacts is the final one, end time and exit code included.
  const BuildRun final = finish(RunStatus::success, 0, {});
  // Failed and cancelled runs have returned before this point, so only a successful run gets these
  // copies.
  archiveSidecars(artifactDir, command.scriptFile, final);
  co_return final;
}

// An unset branch returns without calling git. Otherwise the project has to end up on that branch:
// when it is no repository or the checkout fails, the run fails instead of building another state.
asio::awaitable<std::optional<BuildRun>> BuildExecutor::ensureBranch(const fs::path& folder) {
  const std::optional<std::string> bound = given(request_.project.gitBranch);
  if (!bound) co_return std::nullopt;
  const std::string& branch = *bound;

  const GitContext git = co_await git_.read(folder);
  if (!git.isRepository) {
    co_return fail("Das Projekt ist an den Branch „" + branch + "\" gekoppelt, aber " +
                   request_.project.path + " ist kein Git-Repository.");
  }
  if (git.branch == branch) {
    emitSystem("Git: auf Branch „" + branch + "\" wie festgelegt.");
    co_return std::nullopt;
  }
  // When git reports no current branch, the comparison above is false and the checkout is tried
  // all the same; messages then show "?" as the old branch.
  const std::string from = git.branch.value_or("?");
  emitSystem("Git: Branch „" + from + "\" → „" + branch + "\" …");
  const CheckoutResult checkout = co_await git_.checkout(folder, branch);
  emitSystem(checkout.message);
  if (!checkout.ok) {
    co_return fail("Branch-Wechsel auf „" + branch + "\" fehlgeschlagen: " + checkout.message);
  }
  // Kept in the record as well as the log, since packages fetched for the old branch may not fit
  // the new one.
  addWarning("Branch wurde von „" + from + "\" auf „" + branch +
             "\" gewechselt – bei Abhängigkeitsunterschieden hilft ein Pre-Step „pub get\".");
  co_return std::nullopt;
}

// The preset's custom mode comes first, then a web script found in the project, and flutter build
// is what remains. Each path returns the real command together with a display text; errors come
// back as text and leave it to run0 to finish the run.
Result<BuildExecutor::ChosenCommand, std::string> BuildExecutor::chooseCommand(
    const fs::path& folder, const fs::path& artifactDir, const fs::path& tmpDir,
    const GitContext& git, bool usesFvm, StringMap& environment) {
  const BuildPreset& preset = request_.preset;
  auto overlay = [&](const StringMap& variables) {
    for (const auto& [key, value] : variables) environment.set(key, value);
  };

  if (preset.commandMode == CommandMode::custom) {
    const ScriptPreparation preparation =
        services_.scripts.prepare(artifactDir, git, request_, tmpDir, usesFvm);
    overlay(preparation.env);
    for (const std::string& warning : preparation.warnings) {
      emitSystem("Warnung: " + warning);
      addWarning(warning);
    }
    if (preparation.usesScriptPath) {
      // "~" is expanded before the test for a relative path, as "~/build.sh" would count as
      // relative. In the project folder "/work/app", "tool/build.sh" becomes
      // "/work/app/tool/build.sh".
      const std::string configured = preparation.scriptPath.value_or("");
      fs::path script = expandTilde(configured);
      if (script.is_relative()) script = folder / script;
      std::error_code error;
      if (!fs::exists(script, error)) {
        emitSystem("Script nicht gefunden: " + script.string());
        // The log line names the resolved path, the error the text as configured, so both sides of
        // a wrong setting can be seen.
        return Err<std::string>{"customScriptPath existiert nicht: " + configured};
      }
      // The shell is given the script as an argument, so the file needs no execute permission.
      std::string command = defaultShellPath() + " " + shQuote(script.string());
      // Made before the return statement moves `command` away.
      std::string display = maskSecrets(command, secrets_);
      return Ok<ChosenCommand>{{std::move(command), std::move(display), std::nullopt}};
    }
    // Tested before anything is written, so a preset with nothing but a shebang line leaves no
    // script file behind.
    if (!hasScriptBody(preparation.script)) {
      return Err<std::string>{"Preset ist im Modus \"custom\", hat aber kein Script"};
    }
    fs::path file = services_.scripts.writeTempScript(request_.runId, preparation.script, tmpDir);
    // Started as a command of its own, so its shebang line picks the interpreter. The path travels
    // along as scriptFile for archiveSidecars to copy.
    std::string command = shQuote(file.string());
    std::string display = maskSecrets(command, secrets_);
    return Ok<ChosenCommand>{{std::move(command), std::move(display), std::move(file)}};
  }

  if (std::optional<std::string> script = WebBuild::scriptFor(folder, preset)) {
    overlay(services_.scripts.buildAvEnv(artifactDir.string(), git, request_, tmpDir.string(),
                                         usesFvm));
    std::string command = defaultShellPath() + " " + shQuote((folder / *script).string());
    // Each argument is quoted by itself, so a value with spaces reaches the script as one
    // argument.
    for (const std::string& argument : WebBuild::scriptArgs(request_.dartDefines)) {
      command += " " + shQuote(argument);
    }
    emitSystem(*script + " im Projektordner gefunden – ersetzt „flutter build web\".");
    std::string display = maskSecrets(command, secrets_);
    return Ok<ChosenCommand>{{std::move(command), std::move(display), std::nullopt}};
  }

  // This path adds no script variables to the environment, and its display text is built
  // separately from the request instead of being masked here.
  return Ok<ChosenCommand>{{CommandBuilder::buildCommand(request_, usesFvm),
                            CommandBuilder::displayCommand(request_, usesFvm), std::nullopt}};
}

asio::awaitable<int> BuildExecutor::runBuild(const ChosenCommand& command,
                                             const StringMap& environment, const fs::path& folder) {
  // An unset, zero or negative limit means that the build may run as long as it likes.
  const int64_t minutes = request_.preset.timeoutMinutes.value_or(0);
  if (minutes > 0) {
    // A unit of at least 1 rules out a division by zero. Comparing by division avoids an overflow
    // of the product: with 60000 ms per minute the border is 525600 minutes, so 30 minutes give
    // 1800000 ms and 525601 minutes give the longest timeout.
    const int64_t unit = std::max<int64_t>(services_.timeoutMinute.count(), 1);
    const std::chrono::milliseconds limit = minutes > kLongestTimeout.count() / unit
                                                ? kLongestTimeout
                                                : std::chrono::milliseconds(unit * minutes);
    timeoutTimer_ = std::make_unique<asio::steady_timer>(ioExecutor(), limit);
    // A timer that expired just as the build ended may have its handler queued
    // already, where cancelling no longer reaches it; the flag does, and it
    // outlives this executor.
    timeoutArmed_ = std::make_shared<bool>(true);
    timeoutTimer_->async_wait(
        [this, minutes, armed = timeoutArmed_](const boost::system::error_code& error) {
          // The handler's own copy of the flag is read before anything of `this` is touched.
          // `error` is set when the timer was cancelled in time.
          if (error || !*armed) return;
          emitSystem("Timeout nach " + countOf(minutes, "Minute", "Minuten") + " – breche ab.");
          // Only asks the process to stop; the waiting runProcess below still has to return before
          // run0 carries on.
          cancel();
        });
  }
  const int exitCode =
      co_await runProcess(command.command, environment, folder, request_.settings.shellMode);
  // The limit covers the build alone: pre-steps ran before it was set, and storing artifacts must
  // not be interrupted by it.
  stopTimeout();
  co_return exitCode;
}

void BuildExecutor::archiveSidecars(const fs::path& artifactDir,
                                    const std::optional<fs::path>& scriptFile,
                                    const BuildRun& final) {
  try {
    // Lines still held in memory would otherwise be missing from the copy.
    flushLog();
    if (fs::exists(logPath())) {
      fs::copy_file(logPath(), artifactDir / "build.log", fs::copy_options::overwrite_existing);
    }
    if (scriptFile && fs::exists(*scriptFile)) {
      fs::copy_file(*scriptFile, artifactDir / "build.sh", fs::copy_options::overwrite_existing);
    }
    const fs::path meta = artifactDir / "meta.json";
    // This call reports failure by its return value; throwing brings it to the same handler as the
    // copies above.
    if (std::error_code error = writeFileAtomically(meta, final.toJson().dump(2))) {
      throw fs::filesystem_error("meta.json nicht schreibbar", meta, error);
    }
  } catch (const fs::filesystem_error& e) {
    emitSystem(std::string("Konnte Begleitdateien nicht ablegen: ") + e.what());
  }
}

BuildRun BuildExecutor::fail(std::string text) {
  // -1 stands for a run that failed before a build command could give an exit code.
  return finish(RunStatus::failed, -1, {std::move(text)});
}

BuildRun BuildExecutor::failUnexpectedly(const std::string& trace) {
  // The library's own text, mostly English, goes to the log only.
  emitSystem(std::string(kUnexpectedError));
  emitSystem(trace);
  // Branch, warnings and command line gathered so far stay in the record. The end time is set by
  // hand because this path does not go through finish().
  BuildRun run = current();
  run.status = RunStatus::failed;
  run.exitCode.reset();
  run.finishedAt = std::chrono::system_clock::now();
  run.errorSummary = {std::string(kUnexpectedError)};
  update(std::move(run));
  return current();
}

// The record is sent out anew with each warning, so listeners see it at once.
void BuildExecutor::addWarning(std::string text) {
  BuildRun run = current();
  run.warnings.push_back(std::move(text));
  update(std::move(run));
}

// May be called repeatedly and without a timer: runBuild, execute and the destructor all do. The
// flag is cleared first because cancelling cannot reach a handler that is already queued.
void BuildExecutor::stopTimeout() {
  if (timeoutArmed_) *timeoutArmed_ = false;
  if (timeoutTimer_) {
    timeoutTimer_->cancel();
    timeoutTimer_.reset();
  }
}

}  // namespace anvilo
