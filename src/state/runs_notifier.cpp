/*
 * Holds the run history as a list of shared, immutable runs. An edit copies the list of pointers,
 * swaps in new objects for the runs it touches and hands the new list to set(), so untouched runs
 * keep their identity. Saving has two paths: edits that may come in bursts restart a delay timer,
 * while checklist changes write at once. Both end in saveNow(), which passes a snapshot of the
 * current list to the save sequencer. load() replaces the whole list without saving.
 */
#include "state/runs_notifier.h"

#include <algorithm>

#include "services/checklist_templates.h"

namespace anvilo {

namespace asio = boost::asio;

RunsNotifier::RunsNotifier(asio::any_io_executor executor, RunsRepository& repository,
                           std::chrono::milliseconds saveDelay,
                           std::optional<asio::any_io_executor> blockingExecutor)
    : executor_(std::move(executor)),
      repository_(repository),
      saveDelay_(saveDelay),
      saver_(std::move(blockingExecutor)) {}

RunsNotifier::~RunsNotifier() {
  *alive_ = false;
  // A handler that was already queued still runs after the cancel; it finds alive_ expired and
  // returns before it reads a member. A delayed save still pending is dropped here, so await
  // flush() first to keep the latest changes.
  cancelSaveTimer();
}

void RunsNotifier::load() {
  RunsLoadResult loaded = repository_.load();
  if (loaded.corruptBackupPath) corruptBackupPath_ = std::move(loaded.corruptBackupPath);
  // The loaded records stay where the reader put them, shared as one block:
  // ten thousand runs are not moved into ten thousand allocations at every
  // start. A run replaced later keeps its slot until the block goes, which
  // is never more than what the load itself took.
  auto loadedRuns = std::make_shared<const std::vector<BuildRun>>(std::move(loaded.runs));
  RunList runs;
  runs.reserve(loadedRuns->size());
  // Each pointer refers to one run but shares ownership of the whole block, so the block lives
  // until the last of these pointers is gone.
  for (const BuildRun& run : *loadedRuns) runs.emplace_back(loadedRuns, &run);
  set(std::move(runs));
}

template <typename Change>
bool RunsNotifier::changeRun(std::string_view id, Change&& change) {
  // Copies pointers, not runs; the published list stays untouched until set().
  RunList runs = value();
  bool found = false;
  for (SharedRun& run : runs) {
    if (run->id != id) continue;
    // The loop goes on after a match, so duplicates of an id are all replaced.
    run = change(*run);
    found = true;
  }
  if (found) set(std::move(runs));
  return found;
}

void RunsNotifier::upsert(BuildRun run) {
  auto shared = std::make_shared<const BuildRun>(std::move(run));
  // The id is a view into the shared run, which this function keeps alive throughout the call.
  if (!changeRun(shared->id, [&](const BuildRun&) { return shared; })) {
    RunList runs;
    runs.reserve(value().size() + 1);
    // New runs go in front; lastRun() and lastSuccessful() rely on this order.
    runs.push_back(shared);
    runs.insert(runs.end(), value().begin(), value().end());
    set(std::move(runs));
  }
  scheduleSave();
}

void RunsNotifier::remove(std::string_view id) {
  RunList runs = value();
  std::erase_if(runs, [&](const SharedRun& run) { return run->id == id; });
  set(std::move(runs));
  scheduleSave();
}

void RunsNotifier::setNotes(std::string_view id, std::string notes) {
  bool changed = changeRun(id, [&](const BuildRun& run) {
    BuildRun copy = run;
    copy.notes = notes;
    return std::make_shared<const BuildRun>(std::move(copy));
  });
  // An unknown id changes nothing and so schedules no write.
  if (changed) scheduleSave();
}

void RunsNotifier::toggleChecklistItem(std::string_view id, std::string_view key, TimePoint now) {
  bool changed = changeRun(id, [&](const BuildRun& run) {
    BuildRun copy = run;
    for (ChecklistItem& item : copy.checklist) {
      if (item.key == key) item = item.toggled(now);
    }
    return std::make_shared<const BuildRun>(std::move(copy));
  });
  if (changed) saveNow();
}

void RunsNotifier::markUploaded(std::string_view id, TimePoint now) {
  bool changed = changeRun(id, [&](const BuildRun& run) {
    BuildRun copy = run;
    copy.checklist = ChecklistTemplates::markUploaded(std::move(copy.checklist), now);
    return std::make_shared<const BuildRun>(std::move(copy));
  });
  if (changed) saveNow();
}

void RunsNotifier::scheduleSave() {
  cancelSaveTimer();
  // Every call restarts the full delay. With 800 ms, changes at 0 and 500 ms lead to one write at
  // about 1300 ms.
  auto timer = std::make_shared<asio::steady_timer>(executor_, saveDelay_);
  saveTimer_ = timer;
  std::weak_ptr<bool> alive = alive_;
  timer->async_wait([this, timer, alive](const boost::system::error_code& error) {
    // A timer that was replaced after it had already fired finds another one
    // in its place and leaves the save to that one.
    if (error || alive.expired() || saveTimer_ != timer) return;
    saveNow();
  });
}

void RunsNotifier::saveNow() {
  cancelSaveTimer();
  saver_.save(repository_.saveJob(value()));
}

asio::awaitable<Result<Unit, JsonStoreError>> RunsNotifier::flush() {
  cancelSaveTimer();
  co_return co_await saver_.saveAndWait(repository_.saveJob(value()));
}

void RunsNotifier::cancelSaveTimer() {
  if (saveTimer_ == nullptr) return;
  saveTimer_->cancel();
  // savePending() reads this pointer, so it must be null once no save is waiting.
  saveTimer_.reset();
}

SharedRun RunsNotifier::runById(std::string_view id) const {
  for (const SharedRun& run : value()) {
    if (run->id == id) return run;
  }
  return nullptr;
}

SharedRun RunsNotifier::lastRun() const { return value().empty() ? nullptr : value().front(); }

SharedRun RunsNotifier::lastSuccessful(std::string_view projectId,
                                       std::string_view presetId) const {
  for (const SharedRun& run : value()) {
    // The list is newest first, so the first match is the latest one.
    if (run->projectId == projectId && run->presetId == presetId &&
        run->status == RunStatus::success) {
      return run;
    }
  }
  return nullptr;
}

std::vector<BuildRun> RunsNotifier::runs() const {
  std::vector<BuildRun> out;
  out.reserve(value().size());
  for (const SharedRun& run : value()) out.push_back(*run);
  return out;
}

}  // namespace anvilo
