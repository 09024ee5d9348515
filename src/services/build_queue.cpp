/*
 * Keeps builds in one list, waiting and running alike, and starts waiting ones in list order as
 * far as the parallel limit and busy projects allow. enqueue adds an entry and calls pump, which
 * hands startable entries to start; runSlot awaits the executor, and finishSlot removes the entry
 * and pumps again. Exceptions on that way end in abortSlot, so an entry does not block its place
 * for good. Listeners are called in the middle of these steps and may change the list, which is
 * why entries are looked up again afterwards. No lock is taken, so calls must not overlap.
 */
#include "services/build_queue.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <utility>

#include "api/api.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

// The run's message when the queue's own handling of it failed.
constexpr std::string_view kInternalError = "Interner Fehler: Lauf abgebrochen.";

}  // namespace

BuildQueue::BuildQueue(asio::any_io_executor executor, LogStore& logStore, RunCallback onUpdate,
                       RunCallback onFinished, AppSettings settings)
    : executor_(std::move(executor)),
      logStore_(logStore),
      onUpdate_(std::move(onUpdate)),
      onFinished_(std::move(onFinished)),
      settings_(std::move(settings)) {}

// Pending callbacks and start holds keep only a weak pointer to alive_; it expires with the queue,
// and they then leave the queue alone.
BuildQueue::~BuildQueue() { *alive_ = false; }

BuildRun BuildQueue::enqueue(std::shared_ptr<const QueueJob> job) {
  auto slot = std::make_shared<Entry>();
  slot->run = job->initialRun();
  // The run id names the run's log file and temporary folder; anything but a
  // plain name could point them elsewhere (".." is the support folder).
  if (!isPlainRunId(slot->run.id)) {
    throw std::invalid_argument("Ungültige Lauf-ID „" + slot->run.id + "\".");
  }
  // A second entry of the same id would replace the first one's log and files.
  if (entrySlot(slot->run.id)) {
    throw ApiException(409, "Lauf " + slot->run.id + " gibt es schon.", "conflict");
  }
  slot->job = std::move(job);
  // A copy, because pump may start the entry at once; the caller still gets the queued state.
  BuildRun waiting = slot->run;
  // Listed before the listeners hear of it, so a listener that looks up the id finds the entry.
  entries_.push_back(slot);
  if (onUpdate_) onUpdate_(waiting);
  changed();
  pump();
  return waiting;
}

void BuildQueue::setSettings(AppSettings settings) {
  settings_ = std::move(settings);
  // A higher limit can start waiting entries right away; a lower one stops nothing that already
  // runs.
  pump();
}

BuildQueue::StartHold& BuildQueue::StartHold::operator=(StartHold&& other) noexcept {
  if (this != &other) {
    // Gives back the hold this object has so far; otherwise its count would stay in holds_ and the
    // queue would never start anything again.
    release();
    queue_ = std::exchange(other.queue_, nullptr);
    alive_ = std::move(other.alive_);
  }
  return *this;
}

BuildQueue::StartHold::~StartHold() {
  try {
    release();
  } catch (...) {
    // Starting what waited failed in a listener; the entries keep their
    // state, the next change of the queue starts them again.
    logUnexpected("Warteschlange freigeben", std::current_exception());
  }
}

void BuildQueue::StartHold::release() {
  // Clearing the pointer first makes a second release do nothing, so a hold is given back once.
  BuildQueue* queue = std::exchange(queue_, nullptr);
  if (!queue || alive_.expired()) return;
  // Only the last hold starts what waits: with two holds, the first release goes from 2 to 1 and
  // nothing happens.
  if (--queue->holds_ == 0) queue->pump();
}

BuildQueue::StartHold BuildQueue::holdStarts() {
  // Holds are counted, so they may overlap. Running builds are not affected.
  ++holds_;
  return StartHold(this, alive_);
}

void BuildQueue::pump() {
  if (disposed_ || holds_ > 0) return;
  // A copy: starting an entry reports to listeners, which may look at the
  // list or change it; so the running entries are counted afresh each time.
  std::vector<std::shared_ptr<Entry>> snapshot = entries_;
  for (const auto& slot : snapshot) {
    int64_t running = std::count_if(entries_.begin(), entries_.end(), [](const auto& other) {
      return other->run.status == RunStatus::running;
    });
    // A full queue ends the whole pass, as no later entry could start either. The disposed state
    // is tested again because a listener may have disposed of the queue during this loop.
    if (disposed_ || running >= settings_.maxParallelBuilds) return;
    // A listener may have cancelled or removed an entry of the snapshot in the meantime.
    if (slot->run.status != RunStatus::queued || !contains(slot)) continue;
    // Two projects may share a folder, so the path counts as well as the id. A blocked entry is
    // passed over, not waited for: with limit 2 and project A running, a waiting build of B starts
    // ahead of a second one of A.
    bool blocked = std::any_of(entries_.begin(), entries_.end(), [&](const auto& other) {
      return other->run.status == RunStatus::running &&
             (other->run.projectId == slot->run.projectId ||
              samePath(other->job->projectPath(), slot->job->projectPath()));
    });
    if (blocked) continue;
    start(slot);
  }
}

void BuildQueue::start(const std::shared_ptr<Entry>& slot) {
  std::shared_ptr<LogBuffer> buffer = logStore_.of(slot->run.id);
  std::weak_ptr<bool> alive = alive_;
  // The slot owns the executor and the executor owns this callback; a strong pointer here would
  // form a cycle and keep all three alive.
  std::weak_ptr<Entry> weakSlot = slot;
  std::exception_ptr startError;
  try {
    slot->executor = slot->job->createExecutor(
        executor_, LineCallback::ofBatches([buffer](std::span<const LogLineView> lines) {
          buffer->add(lines);
        }),
        [this, alive, weakSlot](const BuildRun& run) {
          auto owner = weakSlot.lock();
          if (alive.expired() || !owner || !contains(owner)) return;
          owner->run = run;
          // Until execute() has returned, the job holds its place and its
          // project folder, whatever its record says already.
          owner->run.status = RunStatus::running;
          // Listeners get the record as it came, a success for example, while the entry itself
          // still counts as running.
          if (onUpdate_) onUpdate_(run);
          changed();
        });
  } catch (...) {
    // Ends the run through runSlot's failure, like any other failure of it.
    startError = std::current_exception();
  }
  // Set before pump goes on to its next entry, which counts running entries and would otherwise
  // start one too many or a second one in the same project.
  slot->run.status = RunStatus::running;
  // A normal end goes through finishSlot inside runSlot; an exception from there is handled by
  // abortSlot, provided the queue still exists.
  spawnLogged(executor_, runSlot(slot, startError, buffer, alive), "Lauf " + slot->run.id,
              [this, alive, slot](std::exception_ptr) {
                if (!alive.expired()) abortSlot(slot);
              });
  changed();
}

// The parameters are values because the coroutine outlives the call that created it; references
// could dangle after the first suspension.
asio::awaitable<void> BuildQueue::runSlot(std::shared_ptr<Entry> slot,
                                          std::exception_ptr startError,
                                          std::shared_ptr<LogBuffer> buffer,
                                          std::weak_ptr<bool> alive) {
  if (startError) std::rethrow_exception(startError);
  // finishSlot drops the slot's pointer while this coroutine is still running, so it keeps one of
  // its own.
  std::shared_ptr<JobExecutor> executor = slot->executor;
  BuildRun final = co_await executor->execute();
  // The queue may have been destroyed during the wait; no member may be used before this test.
  if (alive.expired()) co_return;
  buffer->flush();
  finishSlot(slot, std::move(final));
}

void BuildQueue::abortSlot(const std::shared_ptr<Entry>& slot) {
  if (!contains(slot)) {
    // It failed after it had left the list, in starting what waits next.
    pump();
    return;
  }
  // Starts from the last known record, so branch, warnings and log path survive the failure.
  BuildRun failed = slot->run;
  failed.status = RunStatus::failed;
  failed.finishedAt = std::chrono::system_clock::now();
  failed.errorSummary = {std::string(kInternalError)};
  std::shared_ptr<LogBuffer> buffer = logStore_.of(failed.id);
  buffer->add(LogLine(LogStream::system, std::string(kInternalError)));
  buffer->flush();
  try {
    finishSlot(slot, std::move(failed));
  } catch (...) {
    logUnexpected("Lauf " + slot->run.id, std::current_exception());
    // The listeners failed again; the entry must go all the same, or it
    // holds its slot and its project folder for good.
    if (std::erase(entries_, slot) > 0) {
      changed();
      pump();
    }
  }
}

// Both callbacks run while the entry is still listed. If one throws, the entry stays in the list,
// and for a started run abortSlot then removes it.
void BuildQueue::finishSlot(const std::shared_ptr<Entry>& slot, BuildRun final) {
  slot->run = final;
  slot->executor.reset();
  if (onUpdate_) onUpdate_(final);
  if (onFinished_) onFinished_(final);
  std::erase(entries_, slot);
  changed();
  pump();
}

void BuildQueue::cancel(std::string_view runId) {
  std::shared_ptr<Entry> slot = entrySlot(runId);
  if (!slot) return;
  // A waiting entry has no executor and ends at once. A running one is only asked to stop and ends
  // later through runSlot. An unknown id is ignored.
  if (slot->run.status == RunStatus::queued) {
    BuildRun cancelled = slot->run;
    cancelled.status = RunStatus::cancelled;
    cancelled.finishedAt = std::chrono::system_clock::now();
    finishSlot(slot, std::move(cancelled));
    return;
  }
  if (slot->executor) slot->executor->cancel();
}

void BuildQueue::cancelWaiting() {
  // Ids are collected first, because cancel removes waiting entries from the list and would
  // invalidate the loop's iterator.
  std::vector<std::string> ids;
  for (const auto& slot : entries_) {
    if (slot->run.status == RunStatus::queued) ids.push_back(slot->run.id);
  }
  for (const std::string& id : ids) cancel(id);
}

void BuildQueue::cancelAll() {
  std::vector<std::string> ids;
  for (const auto& slot : entries_) ids.push_back(slot->run.id);
  for (const std::string& id : ids) cancel(id);
}

void BuildQueue::moveQueued(std::string_view runId, int delta) {
  // Positions count among waiting entries only. With R running and A, B, C waiting, moving C by -1
  // aims at B and gives R, A, C, B; moving A by +1 gives R, B, A, C.
  std::vector<std::shared_ptr<Entry>> waiting;
  for (const auto& slot : entries_) {
    if (slot->run.status == RunStatus::queued) waiting.push_back(slot);
  }
  auto it = std::find_if(waiting.begin(), waiting.end(),
                         [&](const auto& slot) { return slot->run.id == runId; });
  if (it == waiting.end()) return;
  int64_t target = (it - waiting.begin()) + delta;
  // A target outside the waiting entries is ignored, not moved to the nearest end.
  if (delta == 0 || target < 0 || target >= static_cast<int64_t>(waiting.size())) return;
  std::shared_ptr<Entry> moving = *it;
  std::shared_ptr<Entry> atTarget = waiting[static_cast<size_t>(target)];
  auto from = std::find(entries_.begin(), entries_.end(), moving);
  entries_.erase(from);
  // Searched after the erase, which invalidates earlier iterators. It is always found, since a
  // delta other than 0 makes the target a different entry.
  auto to = std::find(entries_.begin(), entries_.end(), atTarget);
  // Taking the target's place: before it when moving up, after it when moving down.
  entries_.insert(delta < 0 ? to : to + 1, moving);
  changed();
}

bool BuildQueue::contains(const std::shared_ptr<Entry>& slot) const {
  // Compares the entry itself, not its id, so a later entry that reuses the id of a finished run
  // is not mistaken for it.
  return std::find(entries_.begin(), entries_.end(), slot) != entries_.end();
}

std::shared_ptr<BuildQueue::Entry> BuildQueue::entrySlot(std::string_view runId) const {
  for (const auto& slot : entries_) {
    if (slot->run.id == runId) return slot;
  }
  return nullptr;
}

std::optional<BuildQueue::Entry> BuildQueue::entryFor(std::string_view runId) const {
  std::shared_ptr<Entry> slot = entrySlot(runId);
  if (!slot) return std::nullopt;
  // A snapshot: later updates of the run do not reach it.
  return *slot;
}

std::vector<BuildQueue::Entry> BuildQueue::entries() const {
  std::vector<Entry> out;
  for (const auto& slot : entries_) out.push_back(*slot);
  return out;
}

std::vector<BuildQueue::Entry> BuildQueue::active() const {
  std::vector<Entry> out;
  for (const auto& slot : entries_) {
    // Leaves out an entry whose final record is set but whose callbacks are still running,
    // although it is still in the list.
    if (slot->run.status == RunStatus::queued || slot->run.status == RunStatus::running) {
      out.push_back(*slot);
    }
  }
  return out;
}

bool BuildQueue::hasActiveBuilds() const { return !active().empty(); }

bool BuildQueue::hasQueuedForPath(std::string_view path) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& slot) {
    // Running builds in the folder do not count here.
    return slot->run.status == RunStatus::queued && samePath(slot->job->projectPath(), path);
  });
}

std::vector<QueueEntryInfo> BuildQueue::listing() const {
  std::vector<QueueEntryInfo> out;
  for (const auto& slot : entries_) {
    out.push_back(QueueEntryInfo{slot->run, slot->job->projectPath(), slot->job->kind(),
                                 slot->job->label(), slot->job->preSteps()});
  }
  return out;
}

void BuildQueue::dispose() {
  // Set first, so that runs ending from the cancels below start nothing new and notify nobody.
  // Waiting entries stay in the list as queued.
  disposed_ = true;
  for (const auto& slot : entries_) {
    if (slot->executor) slot->executor->cancel();
  }
  removeAllListeners();
}

void BuildQueue::changed() {
  if (!disposed_) notifyListeners();
}

bool BuildQueue::samePath(std::string_view a, std::string_view b) {
  auto normal = [](std::string_view path) {
    // Compares text only, without asking the file system: "/work/./App/" and "/work/app" are the
    // same, while a symbolic link counts as another folder. The length test in the loop keeps the
    // root "/" from becoming empty.
    std::string text = std::filesystem::path(expandTilde(path)).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return toLowerAscii(text);
  };
  return normal(a) == normal(b);
}

}  // namespace anvilo
