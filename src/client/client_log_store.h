#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "client/log_buffer.h"
#include "core/json_utils.h"
#include "models/log_batch.h"

namespace anvilo::client {

class ClientLogStore;

// A view's hold on one run's log buffer (see ClientLogStore::open). Moving it
// passes the hold on; destroying or resetting it releases the hold. May
// outlive the store, then it holds nothing.
class LogBufferHandle {
 public:
  LogBufferHandle() = default;
  LogBufferHandle(LogBufferHandle&& other) noexcept;
  LogBufferHandle& operator=(LogBufferHandle&& other) noexcept;
  LogBufferHandle(const LogBufferHandle&) = delete;
  LogBufferHandle& operator=(const LogBufferHandle&) = delete;
  ~LogBufferHandle();

  // The held buffer; null for an empty handle or once the store is gone.
  LogBuffer* buffer() const { return buffer_; }
  LogBuffer* operator->() const { return buffer_; }
  const std::string& runId() const { return runId_; }
  explicit operator bool() const { return !buffer_.isNull(); }
  void reset();

 private:
  friend class ClientLogStore;
  LogBufferHandle(ClientLogStore* store, std::string runId, LogBuffer* buffer);

  QPointer<ClientLogStore> store_;
  std::string runId_;
  QPointer<LogBuffer> buffer_;
};

// The UI side's run logs: per run one LogBuffer (at most 20000 lines, the
// last ones of a long log) that first takes the backend's snapshot
// (GET "/runs/<runId>/log") and then follows the run's "log" events.
//
// Line indices: the snapshot says how many lines the run has produced so far
// ("total", also counting lines the backend no longer holds); each event says
// where its batch starts. The store remembers per run the index of the next
// line it expects and adds only lines at or beyond it, so a line reaches the
// buffer once, whether it came with the snapshot, with an event, or with
// both. Events of a run that arrive while its snapshot loads wait in a list
// and are applied after it; events of runs nobody asked for are dropped.
//
// Which buffers stay: a buffer that a view holds (open, retain) stays, and
// so does one whose run is still active (queued or running, as `isRunActive`
// says). A buffer that is neither is dropped: at once when its last holder
// lets go, or by prune() (wired to the queue's changes) when its run ends
// while nobody holds it. Without `isRunActive` every run counts as active and
// nothing is ever dropped. A dropped run's log is loaded afresh by the next
// of() or open().
//
// UI thread only; the client must outlive the store.
class ClientLogStore : public QObject {
  Q_OBJECT

 public:
  using RunActive = std::function<bool(std::string_view runId)>;

  // Registers for the "log" events.
  explicit ClientLogStore(ApiClient& api, RunActive isRunActive = {}, QObject* parent = nullptr);
  ~ClientLogStore() override;

  // The run's buffer. The first call for a run creates it empty, starts its
  // snapshot load (not awaited) and returns at once; later calls return the
  // same buffer. Holds nothing: the buffer lives until the store drops it
  // (see above), so a caller that keeps it uses open() or a QPointer.
  LogBuffer* of(const std::string& runId);
  // of() plus a hold that ends with the handle.
  LogBufferHandle open(const std::string& runId);
  // of() plus a hold; each retain needs one release.
  LogBuffer* retain(const std::string& runId);
  // Ends one hold; the last one drops the buffer of a run that is not active.
  // Releasing a run that is not held does nothing.
  void release(const std::string& runId);
  // Drops every buffer that nobody holds and whose run is not active.
  void prune();

  // Ends the "log" subscription; the buffers stay but follow no more events.
  void dispose();

  // Inspection, for views and tests.
  bool contains(std::string_view runId) const;
  size_t size() const { return entries_.size(); }
  int holders(std::string_view runId) const;
  // Its snapshot is still away.
  bool isLoading(std::string_view runId) const;
  // The index of the next line the run's buffer expects; none for a run not
  // in the store.
  std::optional<int64_t> expectedIndex(std::string_view runId) const;

 private:
  struct Entry {
    // A child of the store; deleted later when dropped, as a view may be
    // inside one of its signals.
    QPointer<LogBuffer> buffer;
    int64_t expected = 0;
    // Set while the snapshot is away: the batches that arrived meanwhile.
    std::optional<std::vector<LogBatch>> pending;
    int holders = 0;
  };

  Entry* find(std::string_view runId);
  const Entry* find(std::string_view runId) const;
  void onLog(const ApiEvent& event);
  void append(Entry& entry, LogBatch batch);
  // Not awaited by anybody: a failure other than the backend's refusal is
  // logged, and the run goes live all the same, so that events never pile up.
  QCoro::Task<void> loadSnapshot(std::string runId);
  void dropIfUnused(const std::string& runId);

  ApiClient& api_;
  RunActive isRunActive_;
  std::map<std::string, Entry, std::less<>> entries_;
  // Reads the batches, most of them straight from the event's frame.
  LogBatchReader reader_;
  EventSubscription logSubscription_;
};

}  // namespace anvilo::client
