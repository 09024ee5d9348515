#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/paths.h"
#include "models/build_run.h"
#include "models/command_step.h"
#include "models/enums.h"
#include "models/log_line.h"
#include "models/project.h"
#include "models/settings.h"

namespace anvilo {

// Hears of the lines of a run, which live only for the call. Made from a
// callable that takes one line; or, for the log buffer, which fills its ring
// in one loop per read of output, with ofBatches: the executor hands the lines
// of one read at once. Either kind takes both: a single line comes as a batch
// of one, a batch to a callable of one line line by line.
class LineCallback {
 public:
  using Batch = std::function<void(std::span<const LogLineView> lines)>;

  LineCallback() = default;
  LineCallback(std::nullptr_t) {}
  template <typename F>
  requires(!std::same_as<std::decay_t<F>, LineCallback> &&
           !std::same_as<std::decay_t<F>, std::nullptr_t> &&
           std::invocable<const std::decay_t<F>&, const LogLine&>) LineCallback(F perLine)
      : perLine_(std::move(perLine)) {}

  static LineCallback ofBatches(Batch batch) {
    LineCallback callback;
    callback.batch_ = std::move(batch);
    return callback;
  }

  explicit operator bool() const { return perLine_ || batch_; }

  void operator()(const LogLine& line) const {
    if (perLine_) {
      perLine_(line);
    } else if (batch_) {
      const LogLineView view = line.view();
      batch_(std::span<const LogLineView>(&view, 1));
    }
  }
  void operator()(std::span<const LogLineView> lines) const {
    if (batch_) {
      batch_(lines);
      return;
    }
    if (!perLine_ || lines.empty()) return;
    // One line object for the whole batch, its storage reused.
    LogLine line(lines.front());
    perLine_(line);
    for (const LogLineView& view : lines.subspan(1)) {
      line.assign(view);
      perLine_(line);
    }
  }

 private:
  std::function<void(const LogLine&)> perLine_;
  Batch batch_;
};
using RunCallback = std::function<void(const BuildRun&)>;

// Carries out one job once the queue has started it. Every log line and every
// change of the run record goes out through the two callbacks given at
// creation.
class JobExecutor {
 public:
  virtual ~JobExecutor() = default;

  // Runs the job to its end. Once it has reported its running record it never
  // fails: every later failure becomes a run in the state "failed".
  virtual boost::asio::awaitable<BuildRun> execute() = 0;
  // Asks the job to stop and returns at once; only the first call acts.
  virtual void cancel() = 0;
};

// One unit of work of the build queue: a build, a clean-up or repair (command
// list), or a store upload.
class QueueJob {
 public:
  virtual ~QueueJob() = default;

  // The job's run record in the state "queued", started now.
  virtual BuildRun initialRun() const = 0;
  virtual std::unique_ptr<JobExecutor> createExecutor(boost::asio::any_io_executor executor,
                                                      LineCallback onLine,
                                                      RunCallback onUpdate) const = 0;

  // What the queue and its listing know of the job.
  virtual std::string projectPath() const = 0;
  virtual RunKind kind() const = 0;
  virtual std::string label() const = 0;
  virtual std::vector<PreStep> preSteps() const = 0;
};

// A run id names the run's log file and temporary folder, so it must be one
// plain path segment: not empty, no "/" (nor "\" or NUL), not "." or "..".
bool isPlainRunId(std::string_view runId);

// A list of shell commands for a project: clean-ups carry the kind "clean",
// repairs and free command lists "fix".
class CommandJob : public QueueJob {
 public:
  struct Spec {
    std::string runId;
    Project project;
    AppSettings settings;
    RunKind kind = RunKind::fix;
    std::string label;
    std::string presetName;
    std::vector<CommandStep> steps;
    std::optional<std::string> relatedRunId;
    // SIGKILL follows a cancel's SIGTERM this long after, when the step's
    // process group still runs.
    std::chrono::milliseconds killAfter{std::chrono::seconds(5)};
  };

  CommandJob(Spec spec, AppPaths paths) : spec_(std::move(spec)), paths_(std::move(paths)) {}

  const Spec& spec() const { return spec_; }

  BuildRun initialRun() const override;
  std::unique_ptr<JobExecutor> createExecutor(boost::asio::any_io_executor executor,
                                              LineCallback onLine,
                                              RunCallback onUpdate) const override;
  std::string projectPath() const override { return spec_.project.path; }
  RunKind kind() const override { return spec_.kind; }
  std::string label() const override { return spec_.label; }
  std::vector<PreStep> preSteps() const override { return {}; }

 private:
  Spec spec_;
  AppPaths paths_;
};

}  // namespace anvilo
