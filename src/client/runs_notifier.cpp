#include "client/runs_notifier.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"
#include "data/history_documents.h"

namespace anvilo::client {
namespace {

std::string runPath(std::string_view runId) { return "/runs/" + encodeUriComponent(runId); }

// RunsNotifier::readRuns; a long list on a pool thread, so that thousands of
// runs do not stall the window.
QCoro::Task<std::vector<BuildRun>> readRunsAside(std::string answer) {
  if (answer.size() <= static_cast<size_t>(HttpApiTransport::kInlineDecodeLimit)) {
    co_return RunsNotifier::readRuns(std::move(answer));
  }
  auto promise = std::make_shared<QPromise<std::vector<BuildRun>>>();
  QFuture<std::vector<BuildRun>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, answer = std::move(answer)]() mutable {
    try {
      promise->addResult(RunsNotifier::readRuns(std::move(answer)));
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  std::vector<BuildRun> runs = co_await future;
  co_return runs;
}

}  // namespace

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
  runEvents_ = api_.on("run", [this](const Json& data) {
    BuildRun run = BuildRun::fromJson(asJsonMap(data));
    // The list is moved through, not copied: it holds thousands of runs.
    setState(upsert(std::move(state_), std::move(run)));
  });
  removedEvents_ = api_.on("run.removed", [this](const Json& data) {
    const Json& id = jsonAt(data, "id");
    std::vector<BuildRun> runs = std::move(state_);
    if (id.is_string()) {
      std::erase_if(
          runs, [&](const BuildRun& run) { return run.id == id.get_ref<const std::string&>(); });
    }
    setState(std::move(runs));
  });
  invalidations_ =
      api_.invalidated([](std::string_view key) { return key == "runs"; },
                       [this](const std::string&) { startLogged(load(), "Verlauf neu laden"); });
}

std::vector<BuildRun> RunsNotifier::upsert(std::vector<BuildRun> runs, BuildRun run) {
  auto found = std::find_if(runs.begin(), runs.end(),
                            [&](const BuildRun& existing) { return existing.id == run.id; });
  if (found != runs.end()) {
    *found = std::move(run);
  } else {
    runs.insert(runs.begin(), std::move(run));
  }
  return runs;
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
  setState(upsert(std::move(state_), std::move(updated)));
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
  setState(upsert(std::move(state_), std::move(updated)));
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
  state_ = std::move(runs);
  emit changed();
}

}  // namespace anvilo::client
