#include "client/runs_notifier.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"
#include "core/thread_heap.h"
#include "data/history_documents.h"

namespace anvilo::client {
namespace {

std::string runPath(std::string_view runId) { return "/runs/" + encodeUriComponent(runId); }

// A long list is read in parts on several pool threads; each part at least
// this long, so that small lists stay in one.
constexpr size_t kPartBytes = 256 * 1024;
constexpr size_t kMostParts = 4;

// One reading of a list in parts: the last part to finish puts the runs
// together, or reads the whole answer when a part was declined.
struct PartsReading {
  using Runs = std::shared_ptr<std::vector<BuildRun>>;
  std::string answer;
  std::vector<std::string> parts;
  std::vector<std::optional<std::vector<BuildRun>>> runs;
  std::mutex failureLock;
  std::exception_ptr failure;
  std::atomic<size_t> left = 0;
  QPromise<Runs> promise;

  void readPart(size_t index) {
    try {
      std::string part = std::move(parts[index]);
      reserveThreadHeap(part.size() + part.size() / 4);
      runs[index] = readRunList(part);
    } catch (...) {
      std::lock_guard lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
    if (left.fetch_sub(1) == 1) finish();
  }

  void finish() {
    try {
      if (failure) std::rethrow_exception(failure);
      const bool allRead =
          std::all_of(runs.begin(), runs.end(), [](const auto& part) { return part.has_value(); });
      auto all = std::make_shared<std::vector<BuildRun>>();
      if (allRead) {
        size_t count = 0;
        for (const auto& part : runs) count += part->size();
        all->reserve(count);
        for (auto& part : runs) std::move(part->begin(), part->end(), std::back_inserter(*all));
        runs.clear();
      } else {
        runs.clear();
        *all = RunsNotifier::readRuns(std::move(answer));
      }
      promise.addResult(std::move(all));
    } catch (...) {
      promise.setException(std::current_exception());
    }
    promise.finish();
  }
};

// RunsNotifier::readRuns; a long list on pool threads, so that thousands of
// runs do not stall the window.
QCoro::Task<std::vector<BuildRun>> readRunsAside(std::string answer) {
  if (answer.size() <= static_cast<size_t>(HttpApiTransport::kInlineDecodeLimit)) {
    co_return RunsNotifier::readRuns(std::move(answer));
  }
  auto reading = std::make_shared<PartsReading>();
  reading->parts = RunsNotifier::runListParts(
      answer, std::clamp(answer.size() / kPartBytes, size_t{1}, kMostParts));
  reading->answer = std::move(answer);
  reading->runs.resize(reading->parts.size());
  reading->left = reading->parts.size();
  // The future hands over a pointer: awaiting a QFuture copies its result, and
  // a copy of thousands of runs costs time and leaves the pool threads' heaps
  // holding the freed originals.
  QFuture<PartsReading::Runs> future = reading->promise.future();
  reading->promise.start();
  for (size_t i = 0; i < reading->parts.size(); ++i) {
    QThreadPool::globalInstance()->start([reading, i] { reading->readPart(i); });
  }
  PartsReading::Runs runs = co_await future;
  co_return std::move(*runs);
}

}  // namespace

std::vector<std::string> RunsNotifier::runListParts(std::string_view answer, size_t count) {
  std::vector<std::string> parts;
  size_t from = 0;
  if (!answer.empty() && answer.front() == '[') {
    for (size_t k = 1; k < count; ++k) {
      // Where the next run begins: the backend writes "id" first, which no
      // object inside a run (artifact, checklist item) has.
      const size_t split =
          answer.find(R"(},{"id":)", std::max(from + 1, answer.size() / count * k));
      if (split == std::string_view::npos) break;
      std::string part;
      part.reserve(split + 3 - from + kReadPadding);
      if (from > 0) part += '[';
      part.append(answer.substr(from, split + 1 - from));
      part += ']';
      parts.push_back(std::move(part));
      from = split + 2;
    }
  }
  std::string last;
  last.reserve(answer.size() - from + 1 + kReadPadding);
  if (from > 0) last += '[';
  last.append(answer.substr(from));
  parts.push_back(std::move(last));
  return parts;
}

std::vector<BuildRun> RunsNotifier::readRuns(std::string answer) {
  if (std::optional<std::vector<BuildRun>> runs = readRunList(answer)) return std::move(*runs);
  // Only a format error reads as none; anything else (memory) is thrown.
  Json value = answer.empty() ? Json() : Json::parse(answer, nullptr, false);
  Json list = asJsonList(value.is_discarded() ? Json() : value);
  std::vector<BuildRun> runs;
  runs.reserve(list.size());
  for (const Json& item : list) runs.push_back(BuildRun::fromJson(item));
  return runs;
}

RunsNotifier::RunsNotifier(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {
  runEvents_ =
      api_.on("run", [this](const Json& data) { put(BuildRun::fromJson(asJsonMap(data))); });
  removedEvents_ = api_.on("run.removed", [this](const Json& data) {
    const Json& id = jsonAt(data, "id");
    if (id.is_string()) {
      const std::string& removed = id.get_ref<const std::string&>();
      size_t kept = 0;
      for (size_t i = 0; i < state_.size(); ++i) {
        if (state_[i].id == removed) continue;
        if (kept != i) {
          state_[kept] = std::move(state_[i]);
          revisions_[kept] = revisions_[i];
        }
        ++kept;
      }
      state_.resize(kept);
      revisions_.resize(kept);
    }
    emit changed();
  });
  invalidations_ =
      api_.invalidated([](std::string_view key) { return key == "runs"; },
                       [this](const std::string&) { startLogged(load(), "Verlauf neu laden"); });
}

void RunsNotifier::put(BuildRun run) {
  // In place: the list holds thousands of runs and is never copied.
  auto found = std::find_if(state_.begin(), state_.end(),
                            [&](const BuildRun& existing) { return existing.id == run.id; });
  if (found != state_.end()) {
    uint64_t& revision = revisions_[static_cast<size_t>(found - state_.begin())];
    if (!(*found == run)) revision = newRevision();
    *found = std::move(run);
  } else {
    state_.insert(state_.begin(), std::move(run));
    revisions_.insert(revisions_.begin(), newRevision());
  }
  emit changed();
}

QCoro::Task<void> RunsNotifier::load() {
  QPointer<RunsNotifier> self(this);
  QCoro::Task<Json> metaRequest = api_.getMap("/history/meta");
  Json meta = co_await std::move(metaRequest);
  if (!self) co_return;
  QCoro::Task<std::string> runsRequest = api_.getText("/runs");
  std::string answer = co_await std::move(runsRequest);
  if (!self) co_return;
  QCoro::Task<std::vector<BuildRun>> reading = readRunsAside(std::move(answer));
  std::vector<BuildRun> runs = co_await std::move(reading);
  if (!self) co_return;
  const Json& backup = jsonAt(meta, "corruptBackupPath");
  corruptBackupPath_ = backup.is_string() ? std::optional(backup.get<std::string>()) : std::nullopt;
  setState(std::move(runs));
}

namespace {

// Out of the coroutine below: GCC 12 cannot take string literals there.
constexpr std::string_view kSavingNotes = "Notizen speichern";

QCoro::Task<Json> putNotes(ApiClient& api, std::string_view runId, std::string notes) {
  return api.put(runPath(runId) + "/notes", Json{{"notes", std::move(notes)}});
}

}  // namespace

void RunsNotifier::setNotes(std::string_view runId, std::string notes) {
  const BuildRun* run = find(runId);
  if (run == nullptr) return;
  BuildRun updated = *run;
  updated.notes = notes;
  put(std::move(updated));
  if (auto waiting = notesWaiting_.find(runId); waiting != notesWaiting_.end()) {
    waiting->second = std::move(notes);
    return;
  }
  notesWaiting_.emplace(std::string(runId), std::nullopt);
  startLogged(sendNotes(std::string(runId), std::move(notes)), std::string(kSavingNotes));
}

QCoro::Task<void> RunsNotifier::sendNotes(std::string runId, std::string notes) {
  QPointer<RunsNotifier> self(this);
  for (;;) {
    try {
      co_await putNotes(api_, runId, std::move(notes));
    } catch (...) {
      // Logged, and the newest text still goes out.
      logFailure(kSavingNotes, std::current_exception());
    }
    if (!self) co_return;
    auto waiting = notesWaiting_.find(runId);
    if (waiting == notesWaiting_.end()) co_return;
    if (!waiting->second) {
      notesWaiting_.erase(waiting);
      co_return;
    }
    notes = std::move(*waiting->second);
    waiting->second.reset();
  }
}

void RunsNotifier::toggleChecklistItem(std::string_view runId, std::string_view key) {
  const BuildRun* run = find(runId);
  if (run == nullptr) return;
  BuildRun updated = *run;
  for (ChecklistItem& item : updated.checklist) {
    if (item.key == key) item = item.toggled();
  }
  put(std::move(updated));
  startLogged(api_.post(runPath(runId) + "/checklist/" + encodeUriComponent(key) + "/toggle"),
              "Checkliste ändern");
}

QCoro::Task<void> RunsNotifier::flush() {
  QCoro::Task<Json> request = api_.post("/runs/flush");
  co_await std::move(request);
}

std::optional<BuildRun> RunsNotifier::lastRun() const {
  if (state_.empty()) return std::nullopt;
  return state_.front();
}

std::optional<BuildRun> RunsNotifier::lastSuccessful(std::string_view projectId,
                                                     std::string_view presetId) const {
  for (const BuildRun& run : state_) {
    if (run.projectId == projectId && run.presetId == presetId &&
        run.status == RunStatus::success) {
      return run;
    }
  }
  return std::nullopt;
}

const BuildRun* RunsNotifier::find(std::string_view runId) const {
  for (const BuildRun& run : state_) {
    if (run.id == runId) return &run;
  }
  return nullptr;
}

void RunsNotifier::setState(std::vector<BuildRun> runs) {
  // A run equal to the one that was in its place keeps its number: a reload
  // of the same list is no change to those who follow the numbers.
  std::vector<uint64_t> revisions(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool same = i < state_.size() && state_[i] == runs[i];
    revisions[i] = same ? revisions_[i] : newRevision();
  }
  state_ = std::move(runs);
  revisions_ = std::move(revisions);
  emit changed();
}

}  // namespace anvilo::client
