#include "services/process_executor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstring>

#include "core/shell.h"
#include "services/artifact_scanner.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {
// The log file is written in blocks of about this size…
constexpr size_t kLogBlock = size_t{256} * 1024;
// …or this long after the first line of a block, whichever comes first.
constexpr std::chrono::milliseconds kLogLag{100};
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
      behaviour_(std::move(behaviour)),
      outputMasker_(behaviour_.secretValues) {}

ProcessExecutor::~ProcessExecutor() {
  *alive_ = false;
  if (killTimer_) killTimer_->cancel();
  if (logFlushTimer_) logFlushTimer_->cancel();
  closeLog();
}

void ProcessExecutor::openLog() {
  // The run id becomes a file and a folder name below the support folder.
  if (!isPlainRunId(runId_)) {
    throw std::invalid_argument("Ungültige Lauf-ID „" + runId_ + "\".");
  }
  paths_.ensureDirectories();
  fs::path file = logPath();
  fs::create_directories(file.parent_path());
  closeLog();
  // Owner-only from the first byte: the log may show environment values. A
  // file left under the same name keeps its mode on opening, so it is
  // narrowed before anything is written.
  logFd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd_ < 0 || ::fchmod(logFd_, 0600) != 0) {
    const std::error_code error(errno, std::generic_category());
    closeLog();
    throw fs::filesystem_error("Logdatei nicht schreibbar", file, error);
  }
  logBlock_.reserve(kLogBlock + 4096);
}

void ProcessExecutor::flushLog() {
  if (logFd_ < 0 || logBlock_.empty()) return;
  const char* data = logBlock_.data();
  size_t left = logBlock_.size();
  while (left > 0) {
    const ssize_t written = ::write(logFd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // a full disk costs the log, not the run
    data += written;
    left -= static_cast<size_t>(written);
  }
  logBlock_.clear();
}

void ProcessExecutor::closeLog() {
  if (logFd_ < 0) return;
  // A pending flush would only keep the event loop busy for nothing.
  if (logFlushTimer_) logFlushTimer_->cancel();
  logFlushScheduled_ = false;
  flushLog();
  ::close(logFd_);
  logFd_ = -1;
}

void ProcessExecutor::scheduleLogFlush() {
  logFlushScheduled_ = true;
  if (!logFlushTimer_) logFlushTimer_ = std::make_unique<asio::steady_timer>(executor_);
  logFlushTimer_->expires_after(kLogLag);
  logFlushTimer_->async_wait([this, alive = alive_](const boost::system::error_code& error) {
    if (error || !*alive) return;
    logFlushScheduled_ = false;
    flushLog();
  });
}

void ProcessExecutor::TextRing::push(std::string_view text) {
  std::string& slot = slots_[next_];
  // One huge line must not keep its memory in the ring for the rest of the run.
  if (slot.capacity() > 65536 && text.size() < slot.capacity() / 2) {
    slot = std::string(text);
  } else {
    slot.assign(text);
  }
  next_ = (next_ + 1) % slots_.size();
  count_ = std::min(count_ + 1, slots_.size());
}

std::vector<std::string> ProcessExecutor::TextRing::texts() const {
  std::vector<std::string> texts;
  texts.reserve(count_);
  const size_t oldest = count_ < slots_.size() ? 0 : next_;
  for (size_t i = 0; i < count_; ++i) texts.push_back(slots_[(oldest + i) % slots_.size()]);
  return texts;
}

void ProcessExecutor::emit(const LogLine& line) {
  const LogLineView view = line.view();
  const LineMarks marks = markLine(view.text);
  emitLines(std::span<const LogLineView>(&view, 1), std::span<const LineMarks>(&marks, 1));
}

void ProcessExecutor::emitLines(std::span<const LogLineView> lines,
                                std::span<const LineMarks> marks) {
  if (delivering_) {
    for (const LogLineView& line : lines) deferred_.emplace_back(line);
    return;
  }
  const size_t count = lines.size();
  // Only the last lines of the read can stay in the rings.
  for (size_t i = count - std::min(count, kSummaryLines); i < count; ++i) {
    lastLines_.push(lines[i].text);
  }
  // isError counts every line of standard error; the summary wants the
  // error-looking ones only.
  size_t firstError = count;
  for (size_t found = 0; firstError > 0 && found < kSummaryLines;) {
    if (marks[--firstError].looksLikeError) ++found;
  }
  for (size_t i = firstError; i < count; ++i) {
    if (marks[i].looksLikeError) lastErrors_.push(lines[i].text);
  }
  for (size_t i = 0; i < count; ++i) {
    if (marks[i].artifactKeyword && ArtifactScanner::mayNameArtifact(lines[i].text)) {
      artifactLines_.emplace_back(lines[i].text);
    }
  }
  if (logFd_ >= 0) {
    for (const LogLineView& line : lines) {
      appendFileLine(logBlock_, line, logTimes_);
      logBlock_.push_back('\n');
      if (logBlock_.size() >= kLogBlock) flushLog();
    }
    if (!logBlock_.empty() && !logFlushScheduled_) scheduleLogFlush();
  }
  if (!onLine_) return;
  delivering_ = true;
  try {
    onLine_(lines);
  } catch (...) {
    delivering_ = false;
    deferred_.clear();
    throw;
  }
  delivering_ = false;
  // In order, each after the lines before it.
  while (!deferred_.empty()) {
    const LogLine next = deferred_.front();
    deferred_.erase(deferred_.begin());
    emit(next);
  }
}

void ProcessExecutor::emitOutput(bool isStdErr, std::span<const ChildProcess::OutputLine> lines,
                                 TimePoint time) {
  if (lines.empty()) return;
  const LogStream stream = isStdErr ? LogStream::stdErr : LogStream::stdOut;
  views_.clear();
  marks_.clear();
  size_t used = 0;
  for (const ChildProcess::OutputLine& line : lines) {
    std::string_view text = line.text;
    const bool hasEscape = !line.plain && text.find('\x1b') != std::string_view::npos;
    // The common case goes out as it was read. Nearly every line is plain
    // text; only one with an ESC needs the stripping, and masking is free for
    // a run without secrets (otherwise a search per secret, and a copy only of
    // a line that holds one).
    if (hasEscape || outputMasker_.holdsSecret(text)) {
      if (used == cleaned_.size()) cleaned_.emplace_back();
      std::string& storage = cleaned_[used++];
      // Copied, not moved in, so that the slot keeps its larger storage.
      const std::string cleaned = hasEscape ? stripAnsi(text) : outputMasker_.masked(text);
      storage.assign(cleaned);
      if (hasEscape) outputMasker_.maskInPlace(storage);
      text = storage;
    }
    const LineMarks marks = markLine(text);
    views_.push_back({time, stream, text, isStdErr || marks.looksLikeError});
    marks_.push_back(marks);
  }
  emitLines(views_, marks_);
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
  // A chunk is read in one go, so its lines share one time: the clock is read
  // once per chunk, not once per line. Its lines are handed on together.
  TimePoint chunkTime = std::chrono::system_clock::now();
  ChildProcess::LinesHandler onLines =
      [this, &chunkTime](bool isStdErr, std::span<const ChildProcess::OutputLine> lines,
                         bool read) {
        if (read) chunkTime = std::chrono::system_clock::now();
        emitOutput(isStdErr, lines, chunkTime);
      };
  int exitCode = co_await process->runLineBatches(std::move(onLines));
  flushLog();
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
  return lastErrors_.empty() ? lastLines_.texts() : lastErrors_.texts();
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
