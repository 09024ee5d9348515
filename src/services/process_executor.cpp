#include "services/process_executor.h"

#include <signal.h>

#include <boost/asio/this_coro.hpp>

#include "core/ansi.h"
#include "core/shell.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {
constexpr size_t kErrorLines = 30;
// After SIGKILL a group ends at once unless a member hangs in the kernel; the
// run waits this much longer for it, then goes on.
constexpr std::chrono::milliseconds kGroupEndAfterKill{2000};
}  // namespace

ProcessExecutor::ProcessExecutor(asio::any_io_executor executor, AppPaths paths, std::string runId,
                                 LineCallback onLine, RunCallback onUpdate, Behaviour behaviour)
    : executor_(std::move(executor)),
      paths_(std::move(paths)),
      runId_(std::move(runId)),
      onLine_(std::move(onLine)),
      onUpdate_(std::move(onUpdate)),
      behaviour_(std::move(behaviour)) {}

ProcessExecutor::~ProcessExecutor() {
  *alive_ = false;
  if (killTimer_) killTimer_->cancel();
}

void ProcessExecutor::openLog() {
  // The run id becomes a file and a folder name below the support folder.
  if (!isPlainRunId(runId_)) {
    throw std::invalid_argument("Ungültige Lauf-ID „" + runId_ + "\".");
  }
  paths_.ensureDirectories();
  fs::path file = logPath();
  fs::create_directories(file.parent_path());
  log_.open(file, std::ios::binary | std::ios::trunc);
  if (!log_) {
    throw fs::filesystem_error("Logdatei nicht schreibbar", file,
                               std::make_error_code(std::errc::io_error));
  }
}

void ProcessExecutor::flushLog() {
  if (log_.is_open()) log_.flush();
}

void ProcessExecutor::closeLog() {
  if (log_.is_open()) log_.close();
}

void ProcessExecutor::emit(const LogLine& line) {
  output_.push_back(line.text());
  if (log_.is_open()) log_ << line.fileLine() << '\n';
  if (onLine_) onLine_(line);
}

void ProcessExecutor::emitSystem(std::string text) {
  emit(LogLine(LogStream::system, std::move(text)));
}

asio::awaitable<int> ProcessExecutor::runProcess(std::string command, const StringMap& environment,
                                                 const fs::path& folder, ShellMode mode) {
  std::unique_ptr<ChildProcess> process;
  try {
    process = startShellProcess(executor_, command, environment, mode, folder);
  } catch (const std::system_error& e) {
    emit(
        LogLine(LogStream::stdErr, "Prozess konnte nicht gestartet werden: " + e.code().message()));
    co_return -1;
  }
  process_ = process.get();
  struct Forget {
    ChildProcess*& slot;
    ~Forget() { slot = nullptr; }
  } forget{process_};
  int exitCode = co_await process->run([this](bool isStdErr, std::string line) {
    emit(LogLine(isStdErr ? LogStream::stdErr : LogStream::stdOut, stripAnsi(line)));
  });
  if (killAt_) {
    // The shell may have ended on SIGTERM while another member of its group
    // ignores it and lives on. The process stays ours until the group has
    // ended, so that the kill timer still reaches that member.
    co_await process->waitForGroupEnd(*killAt_ + kGroupEndAfterKill);
  }
  co_return exitCode;
}

void ProcessExecutor::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (process_ == nullptr) return;
  emitSystem("Abbruch angefordert – sende SIGTERM an PID " + std::to_string(process_->pid()) + ".");
  // The shell runs in a process group of its own; signalling the group reaches
  // the shell and everything it started, so no grandchild keeps running (or
  // keeps the output pipes open) after a cancel.
  process_->signalGroup(SIGTERM);
  if (!behaviour_.killAfter) return;
  killAt_ = std::chrono::steady_clock::now() + *behaviour_.killAfter;
  killTimer_ = std::make_unique<asio::steady_timer>(executor_, *killAt_);
  killTimer_->async_wait([this, alive = alive_](const boost::system::error_code& error) {
    if (error || !*alive || process_ == nullptr || !process_->groupAlive()) return;
    emitSystem("Prozess reagiert nicht – sende SIGKILL.");
    process_->signalGroup(SIGKILL);
  });
}

std::vector<std::string> ProcessExecutor::lastErrorLines() const {
  std::vector<std::string> errors;
  for (const std::string& text : output_) {
    if (looksLikeError(text)) errors.push_back(text);
  }
  const std::vector<std::string>& source = errors.empty() ? output_ : errors;
  size_t from = source.size() > kErrorLines ? source.size() - kErrorLines : 0;
  return {source.begin() + static_cast<std::ptrdiff_t>(from), source.end()};
}

void ProcessExecutor::update(BuildRun run) {
  current_ = std::move(run);
  if (onUpdate_) onUpdate_(current_);
}

BuildRun ProcessExecutor::finish(RunStatus status, std::optional<int64_t> exitCode,
                                 std::vector<std::string> errors) {
  BuildRun run = current_;
  run.status = status;
  run.exitCode = exitCode;
  run.finishedAt = std::chrono::system_clock::now();
  if (!errors.empty() || !behaviour_.keepErrorsWhenNoneGiven) run.errorSummary = std::move(errors);
  update(std::move(run));
  return current_;
}

BuildRun ProcessExecutor::finishCancelled() {
  emitSystem(behaviour_.cancelLine);
  return finish(RunStatus::cancelled, std::nullopt, {});
}

}  // namespace anvilo
