#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ansi.h"
#include "core/child_process.h"
#include "core/date_time.h"
#include "core/paths.h"
#include "core/secret_masker.h"
#include "core/string_map.h"
#include "models/log_line.h"
#include "services/queue_job.h"

namespace anvilo {

// The machinery the build and command executors share: every line goes to the
// run's log file and to the line callback, and what the end of a run needs of
// the output (its last lines, its last error lines, the lines that may name an
// artifact) is kept aside, so that the executor's memory stays bounded
// however much a process prints; processes run through the configured shell
// with their output split into lines; cancelling signals the running
// process's group politely and forcefully after a grace; a failed run carries
// its last error lines. The run's secret values never reach a line of output.
//
// The log file is written in blocks: a block goes out when it is full, at the
// end of each process, a short while after its first line (so that a reader
// of the file during the run lags little behind) and on flushLog/closeLog.
class ProcessExecutor : public JobExecutor {
 public:
  // Where the two executors differ.
  struct Behaviour {
    std::string cancelLine;  // "Build abgebrochen." or "Abgebrochen."
    // SIGKILL this long after SIGTERM when the process still runs; none: never.
    std::optional<std::chrono::milliseconds> killAfter;
    // finish() with no error lines keeps the run's earlier errorSummary.
    bool keepErrorsWhenNoneGiven = false;
    // The run's secret values (secretValuesOf): masked in every line the
    // processes print before it reaches the log file, the buffer or the
    // events.
    std::vector<std::string> secretValues;
  };

  // Lines an error summary holds at most.
  static constexpr size_t kSummaryLines = 30;

  ~ProcessExecutor() override;

  // Only the first call acts: sets the flag and, while a process runs,
  // signals it (see the .cpp for the exact steps).
  void cancel() override;

 protected:
  ProcessExecutor(boost::asio::any_io_executor executor, AppPaths paths, std::string runId,
                  LineCallback onLine, RunCallback onUpdate, Behaviour behaviour);

  // Prepares the application folders and opens "<runId>.log" for writing,
  // replacing an earlier file. Throws std::filesystem::filesystem_error.
  void openLog();
  // Writes out what the log holds back. A failing write is ignored, as the
  // run itself does not depend on its log file.
  void flushLog();
  void closeLog();
  std::filesystem::path logPath() const { return paths_.logFileFor(runId_); }

  void emit(const LogLine& line);
  // An own line of the stream "av".
  void emitSystem(std::string text);

  // Runs one command through the shell in `folder` with the complete
  // environment `environment`; returns its exit code, or -1 (after an error
  // line) when it could not be started. After a cancel it returns only once
  // the process's whole group has ended (or SIGKILL went out and a short
  // while passed), even when the shell itself ended earlier.
  boost::asio::awaitable<int> runProcess(std::string command, const StringMap& environment,
                                         const std::filesystem::path& folder, ShellMode mode);

  // The last 30 error-looking output texts, else the last 30 texts.
  std::vector<std::string> lastErrorLines() const;

  // Of every line emitted so far (own lines included), in order, those texts
  // that ArtifactScanner::detect can take a path from; the others cannot
  // change what it finds.
  const std::vector<std::string>& artifactLines() const { return artifactLines_; }
  const BuildRun& current() const { return current_; }
  // Replaces the current run and reports it.
  void update(BuildRun run);
  BuildRun finish(RunStatus status, std::optional<int64_t> exitCode,
                  std::vector<std::string> errors);
  BuildRun finishCancelled();

  bool cancelled() const { return cancelled_; }
  bool processRunning() const { return process_ != nullptr; }
  const boost::asio::any_io_executor& ioExecutor() const { return executor_; }
  const AppPaths& paths() const { return paths_; }

 private:
  boost::asio::any_io_executor executor_;
  AppPaths paths_;
  std::string runId_;
  LineCallback onLine_;
  RunCallback onUpdate_;
  Behaviour behaviour_;
  SecretMasker outputMasker_;

  // The last texts of one kind, oldest first; a slot's string is reused, so
  // keeping a text costs no allocation once the ring is full.
  class TextRing {
   public:
    void push(std::string_view text);
    std::vector<std::string> texts() const;
    bool empty() const { return count_ == 0; }

   private:
    std::array<std::string, kSummaryLines> slots_;
    size_t next_ = 0;
    size_t count_ = 0;
  };

  void scheduleLogFlush();
  // Hands the lines on to the log file, the kept texts and the line
  // callback, each in one loop; `marks` are the lines' marks, in order.
  void emitLines(std::span<const LogLineView> lines, std::span<const LineMarks> marks);
  // The lines of one read of a process's output, cleaned, masked and
  // classified once.
  void emitOutput(bool isStdErr, std::span<const ChildProcess::OutputLine> lines, TimePoint time);

  int logFd_ = -1;
  std::string logBlock_;
  LineTimes logTimes_;
  std::unique_ptr<boost::asio::steady_timer> logFlushTimer_;
  bool logFlushScheduled_ = false;
  TextRing lastLines_;
  TextRing lastErrors_;
  std::vector<std::string> artifactLines_;
  // Storage reused from read to read: the lines of the read being handed on,
  // their marks and the texts that cleaning or masking changed (in a deque,
  // whose strings stay where they are as it grows).
  std::vector<LogLineView> views_;
  std::vector<LineMarks> marks_;
  std::deque<std::string> cleaned_;
  // While the callback hears of lines, a line emitted meanwhile (a cancel's)
  // waits here, so that it follows them everywhere as in the log file.
  bool delivering_ = false;
  std::vector<LogLine> deferred_;
  ChildProcess* process_ = nullptr;
  bool cancelled_ = false;
  std::unique_ptr<boost::asio::steady_timer> killTimer_;
  // When the cancelled process's group gets SIGKILL; set by the cancel that
  // signalled a process.
  std::optional<std::chrono::steady_clock::time_point> killAt_;
  // A kill timer whose handler is already queued cannot be cancelled anymore;
  // the handler checks this first, so it never reaches a destroyed executor.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  BuildRun current_;
};

}  // namespace anvilo
