#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "models/log_line.h"
#include "state/log_buffer.h"
#include "state/log_store.h"

namespace anvilo {

class EventHub;
class StreamingLogStore;

// A run's log buffer that also hands every line to its store for the event
// stream, and counts every line it ever received.
class StreamingLogBuffer : public LogBuffer {
 public:
  StreamingLogBuffer(boost::asio::any_io_executor executor, std::string runId,
                     std::weak_ptr<StreamingLogStore> store);

  void add(const LogLine& line) override;
  void add(std::span<const LogLineView> lines) override;

  // Lines ever added; the buffer's bound does not reduce it.
  uint64_t total() const { return total_; }
  const std::string& runId() const { return runId_; }

 private:
  std::string runId_;
  std::weak_ptr<StreamingLogStore> store_;
  uint64_t total_ = 0;
};

// The backend's log store: besides keeping each run's buffer it sends new
// lines as "log" events, {"runId", "start", "lines"}, at most one event per
// run every batch interval however fast a build prints, unless a batch's frame
// reaches kMaxBatchBytes: then the pending batches go out at once, so that no
// client has to take a huge frame in one piece. "start" counts over
// every line the run ever produced, so a client can place each batch and
// notice a gap. Each line is written into its batch's frame as it arrives
// (the text ApiEvent::encode would give), so a batch holds no copies of lines
// and the frame is encoded once for every socket. Lives on the worker's event
// loop; made with create(), since its buffers hold it weakly.
class StreamingLogStore : public LogStore, public std::enable_shared_from_this<StreamingLogStore> {
 public:
  static constexpr std::chrono::milliseconds kBatchInterval{100};
  // A batch whose frame has grown to this size is sent without waiting for
  // the interval. A client reads a frame in one go: 32 KiB (about 500 lines)
  // take it a fraction of a millisecond, and Qt's UTF-16 copy of the frame
  // stays below the size for which the C library maps fresh pages.
  static constexpr size_t kMaxBatchBytes = 32 * 1024;

  static std::shared_ptr<StreamingLogStore> create(
      boost::asio::any_io_executor executor, EventHub& hub,
      std::chrono::milliseconds batchInterval = kBatchInterval);
  ~StreamingLogStore() override;

  // The run's buffer, a new streaming buffer on first use.
  std::shared_ptr<LogBuffer> of(const std::string& runId) override;

  // Publishes every pending batch now, in the order the runs got their first
  // line since the last flush, and cancels the batch timer.
  void flushPending();

  // Called by the buffers: the lines, of which the first has the index
  // `index` among all the run's lines.
  void linesAdded(const std::string& runId, std::span<const LogLineView> lines, uint64_t index);

 private:
  struct Batch {
    std::string runId;
    // The event's frame so far: everything up to the last line written.
    std::string frame;
    size_t lines = 0;
  };

  StreamingLogStore(boost::asio::any_io_executor executor, EventHub& hub,
                    std::chrono::milliseconds batchInterval);

  // The run's batch, begun for the line with the index `index` when the run
  // has none pending.
  Batch& batchOf(const std::string& runId, uint64_t index);
  void startTimer();

  EventHub& hub_;
  std::chrono::milliseconds batchInterval_;
  std::vector<Batch> pending_;
  LineTimes times_;
  // Run id → its batch in pending_.
  std::map<std::string, size_t, std::less<>> pendingIndex_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  uint64_t timerGeneration_ = 0;
};

}  // namespace anvilo
