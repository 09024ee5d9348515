/*
 * Fills one log buffer per run from a snapshot request and the stream of "log" events, and counts
 * who holds each buffer. of() creates a run's entry and starts loadSnapshot(); while that waits
 * for its answer, onLog() parks batches in the entry's pending list, and afterwards it hands them
 * straight to append(). Either way append() uses the entry's expected index to cut overlapping
 * lines. Handles, retain() and release() move the holder count, and dropIfUnused() is the one
 * place that erases an entry.
 */
#include "client/client_log_store.h"

#include <QtDebug>
#include <algorithm>
#include <exception>
#include <utility>

#include "api/api.h"
#include "client/http_api_transport.h"
#include "models/log_line.h"

namespace anvilo::client {

// ---- handle ------------------------------------------------------------------

LogBufferHandle::LogBufferHandle(ClientLogStore* store, std::string runId, LogBuffer* buffer)
    : store_(store), runId_(std::move(runId)), buffer_(buffer) {}

LogBufferHandle::LogBufferHandle(LogBufferHandle&& other) noexcept
    : store_(std::move(other.store_)),
      runId_(std::move(other.runId_)),
      buffer_(std::move(other.buffer_)) {
  // A move may leave its source's values in place, so they are cleared by hand; otherwise other's
  // destructor would release the same hold a second time.
  other.store_.clear();
  other.buffer_.clear();
  other.runId_.clear();
}

LogBufferHandle& LogBufferHandle::operator=(LogBufferHandle&& other) noexcept {
  if (this != &other) {
    // The hold this handle already has ends before it takes over the other one.
    reset();
    store_ = std::move(other.store_);
    runId_ = std::move(other.runId_);
    buffer_ = std::move(other.buffer_);
    other.store_.clear();
    other.buffer_.clear();
    other.runId_.clear();
  }
  return *this;
}

LogBufferHandle::~LogBufferHandle() { reset(); }

void LogBufferHandle::reset() {
  // store_ is emptied before release() runs, so a repeated reset() finds no store and cannot
  // release twice.
  QPointer<ClientLogStore> store = std::exchange(store_, nullptr);
  buffer_.clear();
  // release() takes runId_ by reference, which is why the id is cleared only afterwards.
  if (store) store->release(runId_);
  runId_.clear();
}

// ---- store -------------------------------------------------------------------

ClientLogStore::ClientLogStore(ApiClient& api, RunActive isRunActive, QObject* parent)
    : QObject(parent), api_(api), isRunActive_(std::move(isRunActive)) {
  // Every event rather than on("log"): the batches come as their frame's text.
  logSubscription_ = api_.events([this](const ApiEvent& event) {
    if (event.topic == "log") onLog(event);
  });
}

ClientLogStore::~ClientLogStore() = default;

LogBuffer* ClientLogStore::of(const std::string& runId) {
  if (Entry* entry = find(runId)) return entry->buffer;
  auto [slot, inserted] = entries_.emplace(runId, Entry{});
  LogBuffer* buffer = new LogBuffer(LogBuffer::kDefaultCapacity, LogBuffer::kNotifyInterval, this);
  // The buffer must be in the entry before loadSnapshot() is called: the coroutine runs at once up
  // to its first wait and reads the buffer from there.
  slot->second.buffer = buffer;
  loadSnapshot(runId);
  return buffer;
}

LogBufferHandle ClientLogStore::open(const std::string& runId) {
  LogBuffer* buffer = retain(runId);
  return LogBufferHandle(this, runId, buffer);
}

LogBuffer* ClientLogStore::retain(const std::string& runId) {
  LogBuffer* buffer = of(runId);
  ++find(runId)->holders;
  return buffer;
}

void ClientLogStore::release(const std::string& runId) {
  Entry* entry = find(runId);
  // Keeps the count from going below zero when there are more releases than retains.
  if (entry == nullptr || entry->holders == 0) return;
  if (--entry->holders == 0) dropIfUnused(runId);
}

void ClientLogStore::prune() {
  // The ids are collected first because dropIfUnused() erases from entries_, which would
  // invalidate the iterator of a loop over the map.
  std::vector<std::string> runIds;
  for (const auto& [runId, entry] : entries_) {
    if (entry.holders == 0) runIds.push_back(runId);
  }
  for (const std::string& runId : runIds) dropIfUnused(runId);
}

void ClientLogStore::dropIfUnused(const std::string& runId) {
  auto found = entries_.find(runId);
  if (found == entries_.end() || found->second.holders > 0) return;
  if (!isRunActive_ || isRunActive_(runId)) return;
  // Deletion waits for the event loop, so the old buffer can still exist when of() has already
  // made a new one for the same run.
  if (found->second.buffer) found->second.buffer->deleteLater();
  entries_.erase(found);
}

void ClientLogStore::dispose() { logSubscription_.cancel(); }

bool ClientLogStore::contains(std::string_view runId) const { return find(runId) != nullptr; }

int ClientLogStore::holders(std::string_view runId) const {
  const Entry* entry = find(runId);
  return entry != nullptr ? entry->holders : 0;
}

bool ClientLogStore::isLoading(std::string_view runId) const {
  const Entry* entry = find(runId);
  return entry != nullptr && entry->pending.has_value();
}

std::optional<int64_t> ClientLogStore::expectedIndex(std::string_view runId) const {
  const Entry* entry = find(runId);
  if (entry == nullptr) return std::nullopt;
  return entry->expected;
}

ClientLogStore::Entry* ClientLogStore::find(std::string_view runId) {
  auto found = entries_.find(runId);
  return found != entries_.end() ? &found->second : nullptr;
}

const ClientLogStore::Entry* ClientLogStore::find(std::string_view runId) const {
  auto found = entries_.find(runId);
  return found != entries_.end() ? &found->second : nullptr;
}

void ClientLogStore::onLog(const ApiEvent& event) {
  // The frame's text is read only when the event carries no parsed data.
  std::optional<LogBatch> batch = event.encoded && event.data.is_null()
                                      ? reader_.fromFrame(*event.encoded)
                                      : reader_.fromJson(event.data);
  if (!batch) return;
  Entry* entry = find(batch->runId);
  // Nobody asked for this run's log; its snapshot will have these lines.
  if (entry == nullptr) return;
  // Until the snapshot is in, expected is still 0, so adding now would put these lines ahead of
  // the older ones.
  if (entry->pending) {
    entry->pending->push_back(std::move(*batch));
  } else {
    append(*entry, std::move(*batch));
  }
}

void ClientLogStore::append(Entry& entry, LogBatch batch) {
  if (!entry.buffer) return;
  const int64_t count = static_cast<int64_t>(batch.lines.size());
  const int64_t expected = entry.expected;
  for (int64_t i = std::max<int64_t>(0, expected - batch.start); i < count; ++i) {
    entry.buffer->add(std::move(batch.lines[static_cast<size_t>(i)]));
  }
  entry.expected = std::max(expected, batch.start + count);
}

// The id is taken by value because the coroutine outlives the call and the caller's string may be
// gone when it resumes.
QCoro::Task<void> ClientLogStore::loadSnapshot(std::string runId) {
  QPointer<ClientLogStore> self(this);
  Entry* entry = find(runId);
  if (entry == nullptr) co_return;
  const QPointer<LogBuffer> buffer = entry->buffer;
  entry->pending.emplace();

  std::optional<Json> answer;
  try {
    QCoro::Task<Json> request = api_.getMap("/runs/" + encodeUriComponent(runId) + "/log");
    answer = co_await std::move(request);
  } catch (const ApiException&) {
    // No log (yet): the buffer starts empty and every batch shows from its start.
  } catch (const std::exception& error) {
    qWarning().noquote() << "Log des Laufs" << QString::fromStdString(runId)
                         << "nicht geladen:" << error.what();
  }

  // The store may be gone, or the run dropped (and perhaps opened afresh,
  // with a load of its own) while the request was away.
  if (!self) co_return;
  entry = find(runId);
  // Comparing the buffers tells a reopened run from the one this load was started for, even while
  // the old buffer still awaits deletion.
  if (entry == nullptr || !buffer || entry->buffer != buffer) co_return;

  if (answer) {
    const Json& lines = jsonAt(*answer, "lines");
    if (lines.is_array()) {
      for (const Json& line : lines) buffer->add(reader_.line(line));
    }
    std::optional<int64_t> total = jsonInt(jsonAt(*answer, "total"));
    // A snapshot with 200 lines and a total of 5000 makes 5000 the next index; without a total,
    // the lines now in the buffer are counted instead.
    entry->expected = total.value_or(static_cast<int64_t>(buffer->length()));
  } else {
    entry->expected = 0;
  }
  std::vector<LogBatch> pending = std::move(*entry->pending);
  // Clearing pending ends the loading state, so later events go directly to append(); the parked
  // batches are replayed in order of arrival.
  entry->pending.reset();
  for (LogBatch& batch : pending) append(*entry, std::move(batch));
  buffer->flush();
}

}  // namespace anvilo::client
