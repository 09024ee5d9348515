#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier.h"
#include "models/queue_info.h"
#include "models/settings.h"
#include "services/queue_job.h"
#include "state/log_store.h"

namespace anvilo {

// The one queue through which every build, clean-up, repair, command list and
// upload runs. Starts waiting entries in list order while fewer than
// maxParallelBuilds run, never two entries of the same project or project
// folder at once; reports every run change through onUpdate, every final run
// through onFinished, and every change of the list to its listeners.
// A started entry counts as running (listed with that status, holding its
// slot and its folder) until its executor's execute() has returned, even when
// the executor already reported a final record. When the queue's own handling
// of a run throws (starting it, execute(), finishing it), the run ends
// "failed" with "Interner Fehler: Lauf abgebrochen." through the same finish.
// Lives on the worker's event loop; no locks.
class BuildQueue : public ChangeNotifier {
 public:
  struct Entry {
    std::shared_ptr<const QueueJob> job;
    BuildRun run;
    std::shared_ptr<JobExecutor> executor;  // only while started and not finished
  };

  // While a hold lives the queue starts nothing: entries are still enqueued
  // and listed as queued, and start as usual once the last hold is released.
  // For work that must not run beside any build (deleting the SDK parts and
  // Gradle versions a build would use). Move-only; a hold that outlives its
  // queue releases nothing.
  class StartHold {
   public:
    StartHold() = default;
    StartHold(StartHold&& other) noexcept { *this = std::move(other); }
    StartHold& operator=(StartHold&& other) noexcept;
    StartHold(const StartHold&) = delete;
    StartHold& operator=(const StartHold&) = delete;
    ~StartHold();

    // Ends the hold (once); the waiting entries may start at once.
    void release();

   private:
    friend class BuildQueue;
    StartHold(BuildQueue* queue, std::weak_ptr<bool> alive)
        : queue_(queue), alive_(std::move(alive)) {}
    BuildQueue* queue_ = nullptr;
    std::weak_ptr<bool> alive_;
  };

  BuildQueue(boost::asio::any_io_executor executor, LogStore& logStore, RunCallback onUpdate,
             RunCallback onFinished, AppSettings settings);
  ~BuildQueue();

  // Appends the job and yields its waiting run. Throws std::invalid_argument
  // for a run id that is no plain name, and ApiException 409 ("conflict")
  // when an entry of that run id waits or runs; either way nothing changes.
  // A job whose start fails (createExecutor or execute throws) is not the
  // caller's failure: its run ends "failed" through the usual finish.
  BuildRun enqueue(std::shared_ptr<const QueueJob> job);
  void setSettings(AppSettings settings);
  const AppSettings& settings() const { return settings_; }

  // A waiting entry ends "cancelled" at once; a running one is asked to stop
  // and leaves when its executor has finished. Unknown ids do nothing.
  void cancel(std::string_view runId);
  void cancelWaiting();
  void cancelAll();
  // Moves a waiting entry by delta places among the waiting entries.
  void moveQueued(std::string_view runId, int delta);

  std::optional<Entry> entryFor(std::string_view runId) const;
  std::vector<Entry> entries() const;
  std::vector<Entry> active() const;
  bool hasActiveBuilds() const;
  // Some waiting entry has this project folder (same folder as samePath sees it).
  bool hasQueuedForPath(std::string_view path) const;
  // The entries as the API lists them.
  std::vector<QueueEntryInfo> listing() const;

  [[nodiscard]] StartHold holdStarts();
  bool startsHeld() const { return holds_ > 0; }

  // Asks every running executor to stop; no hooks for waiting entries; after
  // this nothing starts and listeners hear nothing more.
  void dispose();

  // Two project folders are the same when their normalised, lower-cased forms
  // are equal ("~" expanded, "." and ".." resolved, trailing slashes dropped).
  static bool samePath(std::string_view a, std::string_view b);

 private:
  void pump();
  void start(const std::shared_ptr<Entry>& slot);
  // Runs the started entry to its end; throws what its start or execute()
  // threw. Takes everything by value: it may outlive the queue.
  boost::asio::awaitable<void> runSlot(std::shared_ptr<Entry> slot, std::exception_ptr startError,
                                       std::shared_ptr<LogBuffer> buffer,
                                       std::weak_ptr<bool> alive);
  void finishSlot(const std::shared_ptr<Entry>& slot, BuildRun final);
  // Ends a started entry whose handling threw, as failed.
  void abortSlot(const std::shared_ptr<Entry>& slot);
  void changed();
  bool contains(const std::shared_ptr<Entry>& slot) const;
  std::shared_ptr<Entry> entrySlot(std::string_view runId) const;

  boost::asio::any_io_executor executor_;
  LogStore& logStore_;
  RunCallback onUpdate_;
  RunCallback onFinished_;
  AppSettings settings_;
  std::vector<std::shared_ptr<Entry>> entries_;
  bool disposed_ = false;
  int holds_ = 0;
  // Running jobs outlive a queue torn down under them; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace anvilo
