/*
 * Builds the shell steps that clean chosen parts of a project folder, decides whether an automatic
 * clean may follow a finished run, and measures the space the targets take. Building the steps
 * only looks at the disk; the deleting happens when the returned commands run in the project
 * folder. A web build is moved aside around flutter clean, and a copy left parked is put back by
 * the first step of the next clean. Measuring goes from the coroutine through the pool to one du
 * process per existing folder.
 */
#include "services/maintenance/maintenance_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/on_pool.h"
#include "core/strings.h"

extern char** environ;

namespace anvilo {

namespace fs = std::filesystem;

namespace {

bool holds(const std::set<std::string>& keys, std::string_view key) {
  return keys.count(std::string(key)) != 0;
}

// Whether a folder is at the path; a missing path (or one through a file) is
// none, any other error of the system is the measurement's.
bool folderAt(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before the error code, which a missing path can set as well; the other way round, a
  // target that was never built would throw.
  if (status.type() == fs::file_type::not_found) return false;
  if (error) throw fs::filesystem_error("Ordner nicht prüfbar", path, error);
  return fs::is_directory(status);
}

// Looks at the entry itself, so a link counts even when its target is gone; an error counts as no
// entry.
bool entryAt(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Standard output of the program run directly (no shell) with our
// environment; nothing when it cannot start or ends other than with 0.
std::optional<std::string> runDirect(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of other children started meanwhile; the dup2 below gives
  // this child a standard output without that flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  // Ends at end of file, which comes only once no write end is open; hence the parent closed its
  // own copy before reading.
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(pipeFds[0]);
  // Reaped only after the output is drained: waiting first would hang once the program fills the
  // pipe and blocks.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace

MaintenanceService::MaintenanceService(ProjectDetector detector,
                                       boost::asio::any_io_executor blockingExecutor,
                                       std::function<void(const std::string&)> onSpaceChanged)
    : detector_(std::move(detector)),
      blockingExecutor_(std::move(blockingExecutor)),
      onSpaceChanged_(std::move(onSpaceChanged)) {}

std::vector<CommandStep> MaintenanceService::cleanCommands(const std::set<std::string>& keys,
                                                           const Project& project) const {
  const std::string flutter = detector_.usesFvm(project) ? "fvm flutter" : "flutter";
  // Either key leads to the same flutter clean; with both chosen it still runs once.
  const bool flutterClean = holds(keys, kCleanTargetBuild) || holds(keys, kCleanTargetDartTool);
  const fs::path folder(project.path);
  // A clean killed while "build/web" was parked (a cancel signals the whole
  // group, so its own restore never ran) leaves the web build only in the
  // parked copy; the next clean puts it back before anything else, or the
  // keep-web step would delete it as a leftover.
  const bool parked = !entryAt(folder / kWebBuildFolder) && entryAt(folder / kParkedWebFolder);
  std::vector<CommandStep> steps;
  std::error_code error;
  const bool webBuild = fs::is_directory(folder / kWebBuildFolder, error) || parked;
  if (flutterClean && webBuild) {
    steps.push_back({"flutter clean (build/web bleibt)",
                     keepWebCommand(flutter + " clean", holds(keys, kCleanTargetBuild))});
  } else {
    if (flutterClean) steps.push_back({"flutter clean", flutter + " clean"});
    if (holds(keys, kCleanTargetBuild)) steps.push_back({"build/ entfernen", "rm -rf build"});
  }
  if (holds(keys, kCleanTargetIosPods)) {
    steps.push_back({"ios/Pods entfernen", "rm -rf ios/Pods ios/Podfile.lock"});
  }
  if (holds(keys, kCleanTargetAndroidBuild)) {
    steps.push_back({"Gradle-Zwischenstände entfernen",
                     "rm -rf android/.gradle android/app/build android/build"});
  }
  // The restore becomes part of the first step whatever that is, even the pods one; with no step
  // the parked copy stays where it is.
  if (parked && !steps.empty()) {
    // Tested again when the step runs: the queue may have let a build make a
    // new "build/web" meanwhile, which then wins over the older parked copy.
    steps.front().command =
        "{ [ -e build/web ] || [ ! -e .anvilo-keep-web ] || "
        "{ mkdir -p build && mv .anvilo-keep-web build/web; }; } && " +
        steps.front().command;
  }
  return steps;
}

std::string MaintenanceService::keepWebCommand(std::string_view cleanCommand, bool removeBuild) {
  // For "flutter clean" with removeBuild the group reads: flutter clean; rc=$?; rm -rf build;
  // mkdir -p build && rm -rf build/web && mv .anvilo-keep-web build/web; exit $rc. The status is
  // saved at once because the next command overwrites $?, and an existing build/web goes first
  // because mv would otherwise move the copy into it.
  std::string group = "{ ";
  group += cleanCommand;
  group += "; rc=$?; ";
  if (removeBuild) group += "rm -rf build; ";
  group += "mkdir -p build && rm -rf ";
  group += kWebBuildFolder;
  group += " && mv ";
  group += kParkedWebFolder;
  group += " ";
  group += kWebBuildFolder;
  group += "; exit $rc; }";
  // Joined with &&, so the clean does not start unless parking worked. An old parked copy is
  // cleared first, or mv would nest the new one inside it.
  return "rm -rf .anvilo-keep-web && mv build/web .anvilo-keep-web && " + group;
}

std::optional<std::string> MaintenanceService::autoCleanBlocker(bool queuedForFolder,
                                                                const BuildRun& run,
                                                                const AppSettings& settings) const {
  if (!settings.autoCleanAfterBuild) return "ausgeschaltet";
  if (run.kind != RunKind::build) return "kein Build";
  if (run.status != RunStatus::success) return "Build nicht erfolgreich";
  bool anyTarget = false;
  // Unknown keys do not count, so a list holding only such keys blocks like an empty one.
  for (const std::string& key : settings.autoCleanTargets) anyTarget |= isCleanTargetKey(key);
  if (!anyTarget) return "keine Ziele gewählt";
  if (run.artifacts.empty()) return "keine Artefakte erkannt";
  for (const Artifact& artifact : run.artifacts) {
    if (!artifact.storedPath || isBlank(*artifact.storedPath)) {
      return "nicht alle Artefakte im Sammelordner";
    }
  }
  if (queuedForFolder) return "weiterer Lauf für den Ordner wartet";
  return std::nullopt;
}

void MaintenanceService::projectSpaceChanged(const std::string& folder) {
  if (onSpaceChanged_) onSpaceChanged_(folder);
}

boost::asio::awaitable<ProjectSpace> MaintenanceService::measure(std::string path) const {
  // The job owns its path and calls a static method, so the pool thread does not touch the
  // service.
  auto work = [folder = fs::path(std::move(path))] { return measureNow(folder); };
  co_return co_await onPool(blockingExecutor_, std::move(work));
}

ProjectSpace MaintenanceService::measureNow(const fs::path& folder) {
  ProjectSpace space;
  // A missing project folder gives a result without targets, whereas a missing target in an
  // existing folder is still listed, with exists false.
  if (!folderAt(folder)) return space;
  for (const CleanTargetInfo& info : kCleanTargets) {
    const fs::path path = folder / info.relativePath;
    CleanTarget target{
        .key = std::string(info.key),
        .relativePath = std::string(info.relativePath),
        .label = std::string(info.label),
        .hint = std::string(info.hint),
    };
    target.exists = folderAt(path);
    if (target.exists) target.sizeBytes = folderSize(path);
    space.targets.push_back(std::move(target));
  }
  const fs::path web = folder / kWebBuildFolder;
  space.webBuildExists = folderAt(web);
  if (space.webBuildExists) space.webBuildBytes = folderSize(web);
  return space;
}

int64_t MaintenanceService::folderSize(const fs::path& folder) {
  const std::optional<std::string> output = runDirect({"du", "-sk", folder.string()});
  if (!output) return 0;
  const std::string_view text = trim(*output);
  // For example "1234\t/p/build" is cut at the tab to 1234 and gives 1234 * 1024 = 1263616 bytes;
  // without a separator the whole text is taken.
  const size_t end = text.find_first_of(" \t\r\n");
  const std::optional<int64_t> kilobytes = integerFromText(text.substr(0, end));
  if (!kilobytes) return 0;
  return *kilobytes * 1024;
}

}  // namespace anvilo
