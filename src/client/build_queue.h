#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "core/json_utils.h"
#include "models/queue_info.h"

namespace anvilo::client {

// The UI side's mirror of the backend's build queue: the entries in the
// backend's order (running and waiting), plus the requests that cancel and
// reorder them. It never changes the entries itself: every change, also one
// this mirror asked for, arrives as the next "queue" event, which replaces the
// whole list. The key "queue" (and "*", raised after every reconnect) reloads
// it. UI thread only; the client must outlive it.
class BuildQueue : public QObject {
  Q_OBJECT

 public:
  // Registers for the "queue" events and the invalidations; loads nothing.
  explicit BuildQueue(ApiClient& api, QObject* parent = nullptr);

  // GET "/queue": the answer's items become the entries, then changed().
  // Throws ApiException and keeps the entries. A "queue" event that arrives
  // while the request is away wins over its answer: the event is at least as
  // new, and the answer would only put back an older queue.
  QCoro::Task<void> load();

  const std::vector<QueueEntryInfo>& state() const { return entries_; }
  // A copy of the entries, in queue order.
  std::vector<QueueEntryInfo> entries() const { return entries_; }
  // The entries whose run is queued or running, in queue order.
  std::vector<QueueEntryInfo> active() const;
  bool hasActiveBuilds() const;
  // The first entry whose run is running.
  std::optional<QueueEntryInfo> currentlyRunning() const;
  // The first entry whose run is running and belongs to the project.
  std::optional<QueueEntryInfo> runningFor(std::string_view projectId) const;
  // An entry of the project is queued or running.
  bool isProjectBusy(std::string_view projectId) const;
  // A queued or running entry has this project folder (as samePath sees it).
  bool isPathBusy(std::string_view path) const;
  // The run is queued or running here. For the log store, which keeps the
  // buffers of such runs.
  bool isRunActive(std::string_view runId) const;

  // Among the queued entries only (in queue order): the run is one of them
  // and its position plus `delta` stays inside them.
  bool canMoveQueued(std::string_view runId, int delta) const;
  // POST "/queue/<runId>/move" with {"delta"} when canMoveQueued holds, else
  // nothing. Not awaited: a refused move shows only as an unchanged queue in
  // the next "queue" event, a failed one as a warning in the log.
  void moveQueued(std::string_view runId, int delta);

  // POST "/queue/<runId>/cancel", POST "/queue/cancel-waiting" (every queued
  // run), POST "/queue/cancel-all" (queued and running). Throw ApiException.
  QCoro::Task<void> cancel(std::string runId);
  QCoro::Task<void> cancelWaiting();
  QCoro::Task<void> cancelAll();

  // Two project folders are the same when they are equal as POSIX paths
  // without "." segments, repeated or trailing separators ("a/../b" folded
  // too), compared without regard to letter case.
  static bool samePath(std::string_view a, std::string_view b);

 signals:
  // After every replacement of the entries.
  void changed();

 private:
  void replace(const Json& list);
  // The load of an invalidation, which nobody awaits: failures are logged.
  QCoro::Task<void> reload();

  ApiClient& api_;
  std::vector<QueueEntryInfo> entries_;
  // "queue" events so far; a load whose answer finds a newer count drops it.
  uint64_t queueEvents_ = 0;
  EventSubscription queueSubscription_;
  EventSubscription invalidationSubscription_;
};

}  // namespace anvilo::client
