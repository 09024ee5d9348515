#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/notifier.h"
#include "data/runs_repository.h"
#include "models/build_run.h"
#include "state/save_sequencer.h"

namespace anvilo {

// A run of the list. Runs are shared between successive lists: an operation
// replaces only the runs it changes, so a listener can tell changed runs from
// unchanged ones by object identity.
using SharedRun = std::shared_ptr<const BuildRun>;
using RunList = std::vector<SharedRun>;

// The history of every run (builds, command runs, uploads), newest first,
// written to "runs.json" shortly after the last of a burst of changes. Lives
// on the worker's event loop; the save timer runs on its executor. The file is
// written on the blocking pool when one is given (SaveSequencer: in order, the
// newest list winning), else at once on the loop.
class RunsNotifier : public Notifier<RunList> {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{800};

  RunsNotifier(boost::asio::any_io_executor executor, RunsRepository& repository,
               std::chrono::milliseconds saveDelay = kSaveDelay,
               std::optional<boost::asio::any_io_executor> blockingExecutor = std::nullopt);
  ~RunsNotifier();
  RunsNotifier(const RunsNotifier&) = delete;
  RunsNotifier& operator=(const RunsNotifier&) = delete;

  void load();

  // Replaces the run of the same id in place, or puts the run in front.
  void upsert(BuildRun run);
  void remove(std::string_view id);
  void setNotes(std::string_view id, std::string notes);
  // Saved at once: a tick is a deliberate act of the user.
  void toggleChecklistItem(std::string_view id, std::string_view key,
                           TimePoint now = std::chrono::system_clock::now());
  // Ticks the version check and upload items of the build run after its upload.
  void markUploaded(std::string_view id, TimePoint now = std::chrono::system_clock::now());

  // Drops a pending delayed save and writes the list now (on the pool: starts
  // the write). A failed write leaves the list in memory for the next save and
  // is not reported.
  void saveNow();
  // The flush: saveNow, then completes once this list (or a later one) is on
  // disk, with the result of that write for the caller to report.
  boost::asio::awaitable<Result<Unit, JsonStoreError>> flush();

  // Where a damaged "runs.json" was copied at load; kept once set.
  const std::optional<std::string>& corruptBackupPath() const { return corruptBackupPath_; }
  bool savePending() const { return saveTimer_ != nullptr; }

  // The first run with the id, or null.
  SharedRun runById(std::string_view id) const;
  // The newest run, or null.
  SharedRun lastRun() const;
  // The newest successful run of the project and preset, or null.
  SharedRun lastSuccessful(std::string_view projectId, std::string_view presetId) const;
  // Copies of the runs, in list order.
  std::vector<BuildRun> runs() const;

 private:
  // Replaces every run of the id by `change` of it; false when none has the id.
  template <typename Change>
  bool changeRun(std::string_view id, Change&& change);
  void scheduleSave();
  void cancelSaveTimer();

  boost::asio::any_io_executor executor_;
  RunsRepository& repository_;
  std::chrono::milliseconds saveDelay_;
  SaveSequencer saver_;
  std::shared_ptr<boost::asio::steady_timer> saveTimer_;
  std::optional<std::string> corruptBackupPath_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace anvilo
