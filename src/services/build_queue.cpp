#include "services/build_queue.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <stdexcept>

#include "api/api.h"
#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

namespace asio = boost::asio;

BuildQueue::BuildQueue(asio::any_io_executor executor, LogStore& logStore, RunCallback onUpdate,
                       RunCallback onFinished, AppSettings settings)
    : executor_(std::move(executor)),
      logStore_(logStore),
      onUpdate_(std::move(onUpdate)),
      onFinished_(std::move(onFinished)),
      settings_(std::move(settings)) {}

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
  BuildRun waiting = slot->run;
  entries_.push_back(slot);
  if (onUpdate_) onUpdate_(waiting);
  changed();
  pump();
  return waiting;
}

void BuildQueue::setSettings(AppSettings settings) {
  settings_ = std::move(settings);
  pump();
}

void BuildQueue::pump() {
  if (disposed_) return;
  int64_t running = std::count_if(entries_.begin(), entries_.end(), [](const auto& slot) {
    return slot->run.status == RunStatus::running;
  });
  int64_t free = settings_.maxParallelBuilds - running;
  // A copy: starting an entry reports to listeners, which may look at the list.
  std::vector<std::shared_ptr<Entry>> snapshot = entries_;
  for (const auto& slot : snapshot) {
    if (free <= 0) return;
    if (slot->run.status != RunStatus::queued) continue;
    bool blocked = std::any_of(entries_.begin(), entries_.end(), [&](const auto& other) {
      return other->run.status == RunStatus::running &&
             (other->run.projectId == slot->run.projectId ||
              samePath(other->job->projectPath(), slot->job->projectPath()));
    });
    if (blocked) continue;
    start(slot);
    --free;
  }
}

void BuildQueue::start(const std::shared_ptr<Entry>& slot) {
  std::shared_ptr<LogBuffer> buffer = logStore_.of(slot->run.id);
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<Entry> weakSlot = slot;
  slot->executor = slot->job->createExecutor(
      executor_, [buffer](const LogLine& line) { buffer->add(line); },
      [this, alive, weakSlot](const BuildRun& run) {
        auto owner = weakSlot.lock();
        if (alive.expired() || !owner) return;
        owner->run = run;
        if (onUpdate_) onUpdate_(run);
        changed();
      });
  slot->run.status = RunStatus::running;
  changed();

  std::shared_ptr<JobExecutor> executor = slot->executor;
  asio::co_spawn(
      executor_,
      [this, alive, slot, executor, buffer]() -> asio::awaitable<void> {
        BuildRun final = co_await executor->execute();
        if (alive.expired()) co_return;
        buffer->flush();
        finishSlot(slot, std::move(final));
      },
      asio::detached);
}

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
  std::vector<std::shared_ptr<Entry>> waiting;
  for (const auto& slot : entries_) {
    if (slot->run.status == RunStatus::queued) waiting.push_back(slot);
  }
  auto it = std::find_if(waiting.begin(), waiting.end(),
                         [&](const auto& slot) { return slot->run.id == runId; });
  if (it == waiting.end()) return;
  int64_t target = (it - waiting.begin()) + delta;
  if (delta == 0 || target < 0 || target >= static_cast<int64_t>(waiting.size())) return;
  std::shared_ptr<Entry> moving = *it;
  std::shared_ptr<Entry> atTarget = waiting[static_cast<size_t>(target)];
  auto from = std::find(entries_.begin(), entries_.end(), moving);
  entries_.erase(from);
  auto to = std::find(entries_.begin(), entries_.end(), atTarget);
  // Taking the target's place: before it when moving up, after it when moving down.
  entries_.insert(delta < 0 ? to : to + 1, moving);
  changed();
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
    if (slot->run.status == RunStatus::queued || slot->run.status == RunStatus::running) {
      out.push_back(*slot);
    }
  }
  return out;
}

bool BuildQueue::hasActiveBuilds() const { return !active().empty(); }

bool BuildQueue::hasQueuedForPath(std::string_view path) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& slot) {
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
    std::string text = std::filesystem::path(expandTilde(path)).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return toLowerAscii(text);
  };
  return normal(a) == normal(b);
}

}  // namespace anvilo
