/*
 * Holds a local copy of the backend's queue and answers questions by scanning it in order. Pushed
 * events and the answers of loads meet in one replacement step, which swaps the whole list and
 * then signals the change. Events also raise a counter, by which a waiting load notices that its
 * answer is out of date. Moves and cancellations only send requests and leave the copy alone.
 */
#include "client/build_queue.h"

#include <QPointer>
#include <QString>
#include <QtDebug>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "api/api.h"
#include "client/http_api_transport.h"

namespace anvilo::client {

namespace {

// replace() does not filter by status, so the entries may include runs in other states; the busy
// checks depend on this test to pass over them.
bool isActive(const QueueEntryInfo& entry) {
  return entry.run.status == RunStatus::queued || entry.run.status == RunStatus::running;
}

bool isRunning(const QueueEntryInfo& entry) { return entry.run.status == RunStatus::running; }

// Drops the answer and keeps only completion or failure: an exception from the request passes on
// to whoever awaits this task.
QCoro::Task<void> finish(QCoro::Task<Json> request) { co_await std::move(request); }

// The folder in one spelling: lexically normal, no trailing separator, lower
// case (Unicode-aware, as users type umlauts in folder names).
QString comparablePath(std::string_view path) {
  // "/Work/./App/../Shop//" becomes "/work/shop"; the size check leaves the root "/" whole. The
  // work is purely textual: links are not resolved and relative paths stay relative.
  std::string text = std::filesystem::path(path).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return QString::fromStdString(text).toLower();
}

}  // namespace

BuildQueue::BuildQueue(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {
  queueSubscription_ = api_.on("queue", [this](const Json& data) {
    // Counted before replace(), whose changed() may run slots at once: a load started in such a
    // slot must take the new count as its base, or its own answer would be dropped.
    ++queueEvents_;
    replace(data);
  });
  invalidationSubscription_ = api_.invalidated([](std::string_view key) { return key == "queue"; },
                                               [this](const std::string&) { reload(); });
}

QCoro::Task<void> BuildQueue::load() {
  QPointer<BuildQueue> self(this);
  // Taken before the request is made, so that any event up to the answer shows as a difference.
  const uint64_t eventsBefore = queueEvents_;
  QCoro::Task<Json> request = api_.getList("/queue");
  Json list = co_await std::move(request);
  // `self` comes first, because the counter is a member and must not be read once the object is
  // gone. With 4 events before and 5 now, the answer is dropped and this load emits no changed().
  if (!self || queueEvents_ != eventsBefore) co_return;
  replace(list);
}

QCoro::Task<void> BuildQueue::reload() {
  try {
    co_await load();
  } catch (const std::exception& error) {
    qWarning().noquote() << "Warteschlange nicht geladen:" << error.what();
  }
}

// The new list is built aside and moved in only when all items are read: if one throws, the old
// entries stay and changed() is not emitted. The signal comes last, so slots see the new list.
void BuildQueue::replace(const Json& list) {
  std::vector<QueueEntryInfo> entries;
  const Json items = asJsonList(list);
  entries.reserve(items.size());
  for (const Json& item : items) entries.push_back(QueueEntryInfo::fromJson(item));
  entries_ = std::move(entries);
  emit changed();
}

std::vector<QueueEntryInfo> BuildQueue::active() const {
  std::vector<QueueEntryInfo> found;
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found), isActive);
  return found;
}

bool BuildQueue::hasActiveBuilds() const {
  return std::any_of(entries_.begin(), entries_.end(), isActive);
}

std::optional<QueueEntryInfo> BuildQueue::currentlyRunning() const {
  auto found = std::find_if(entries_.begin(), entries_.end(), isRunning);
  if (found == entries_.end()) return std::nullopt;
  return *found;
}

std::optional<QueueEntryInfo> BuildQueue::runningFor(std::string_view projectId) const {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const QueueEntryInfo& entry) {
    return isRunning(entry) && entry.run.projectId == projectId;
  });
  if (found == entries_.end()) return std::nullopt;
  return *found;
}

bool BuildQueue::isProjectBusy(std::string_view projectId) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const QueueEntryInfo& entry) {
    return isActive(entry) && entry.run.projectId == projectId;
  });
}

bool BuildQueue::isPathBusy(std::string_view path) const {
  const QString wanted = comparablePath(path);
  return std::any_of(entries_.begin(), entries_.end(), [&](const QueueEntryInfo& entry) {
    return isActive(entry) && comparablePath(entry.projectPath) == wanted;
  });
}

bool BuildQueue::isRunActive(std::string_view runId) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const QueueEntryInfo& entry) {
    return isActive(entry) && entry.run.id == runId;
  });
}

// With A running and B, C, D queued, C has position 1 of 3: delta 1 leads to 2 and is allowed,
// delta 2 leads to 3 and is not. A has no position. Counting goes on after the match, since the
// upper bound needs the total.
bool BuildQueue::canMoveQueued(std::string_view runId, int delta) const {
  int64_t queued = 0;
  std::optional<int64_t> position;
  for (const QueueEntryInfo& entry : entries_) {
    if (entry.run.status != RunStatus::queued) continue;
    if (!position && entry.run.id == runId) position = queued;
    ++queued;
  }
  if (!position) return false;
  const int64_t target = *position + delta;
  return target >= 0 && target < queued;
}

void BuildQueue::moveQueued(std::string_view runId, int delta) {
  if (!canMoveQueued(runId, delta)) return;
  QCoro::Task<Json> request =
      api_.post("/queue/" + encodeUriComponent(runId) + "/move", Json{{"delta", delta}});
  // Nobody waits for the move; its failure is only worth a line in the log.
  [](QCoro::Task<Json> request) -> QCoro::Task<void> {
    // The request is a parameter of this coroutine, not a capture: parameters move into its frame,
    // while captures would die with the temporary lambda at the end of the statement.
    try {
      co_await std::move(request);
    } catch (const std::exception& error) {
      qWarning().noquote() << "Verschieben in der Warteschlange fehlgeschlagen:" << error.what();
    }
  }(std::move(request));
}

QCoro::Task<void> BuildQueue::cancel(std::string runId) {
  return finish(api_.post("/queue/" + encodeUriComponent(runId) + "/cancel"));
}

QCoro::Task<void> BuildQueue::cancelWaiting() { return finish(api_.post("/queue/cancel-waiting")); }

QCoro::Task<void> BuildQueue::cancelAll() { return finish(api_.post("/queue/cancel-all")); }

bool BuildQueue::samePath(std::string_view a, std::string_view b) {
  return comparablePath(a) == comparablePath(b);
}

}  // namespace anvilo::client
