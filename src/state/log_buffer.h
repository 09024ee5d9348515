#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models/log_line.h"

namespace anvilo {

// The log lines of one run in memory, bounded, with throttled change
// notification: listeners hear of new lines at most once per interval, so a
// build printing thousands of lines a second does not redraw a log view
// thousands of times. The first line of a burst is announced one interval
// after it arrived, together with everything that came meanwhile.
//
// Lives on one event loop (the executor given at construction) and is touched
// only there; the notify timer runs there too. Listeners are not called when
// they register, and must not throw.
class LogBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 20000;
  static constexpr std::chrono::milliseconds kNotifyInterval{100};

  using Listener = std::function<void()>;
  using ListenerId = uint64_t;

  // The interval is a seam for tests.
  explicit LogBuffer(boost::asio::any_io_executor executor, size_t capacity = kDefaultCapacity,
                     std::chrono::milliseconds notifyInterval = kNotifyInterval);
  virtual ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // Appends the line, drops the oldest beyond the capacity and schedules a
  // notification. After dispose() the bound still holds but nobody is told.
  virtual void add(const LogLine& line);
  // The same for the lines of one read, in one loop.
  virtual void add(std::span<const LogLineView> lines);

  // Notifies at once (also when nothing new arrived) and cancels the pending
  // notification; for the end of a run, so its last lines show without delay.
  // Does nothing after dispose().
  void flush();

  // Marks the buffer disposed, cancels the pending notification and drops all
  // listeners.
  void dispose();

  ListenerId addListener(Listener listener);
  // Unknown ids are ignored. A listener removed during a notification is not
  // called later in it.
  void removeListener(ListenerId id);

  // A copy of the held lines, oldest first.
  std::vector<LogLine> lines() const;
  // Lines held; never above capacity().
  size_t length() const { return count_; }
  size_t capacity() const { return capacity_; }
  // Lines removed from the front since the buffer was made.
  uint64_t dropped() const { return dropped_; }
  bool disposed() const { return disposed_; }

  // The held lines (with errorsOnly only those that count as errors) in their
  // log-file form, joined by "\n" without a final line break.
  std::string asText(bool errorsOnly = false) const;

 private:
  // A held line: its fields, its text at `offset` in the arena.
  struct Entry {
    TimePoint time;
    size_t offset = 0;
    size_t size = 0;
    LogStream stream = LogStream::stdOut;
    bool isError = false;
  };

  // Puts the line into the ring, without telling anybody yet.
  void store(const LogLineView& line);
  // Where a text of `size` bytes goes in the arena; grows or shrinks the
  // arena when it must, keeping the held texts.
  size_t place(size_t size);
  // Moves the held texts, oldest first, to the front of a new arena of
  // `bytes` bytes.
  void relayout(size_t bytes);
  const Entry& entryAt(size_t index) const { return ring_[(head_ + index) % ring_.size()]; }
  LogLineView viewOf(const Entry& entry) const;
  void scheduleNotification();
  void cancelTimer();
  void onTimer(uint64_t generation);
  void notifyListeners();

  size_t capacity_;
  std::chrono::milliseconds notifyInterval_;
  // The held lines in a ring: once it is full, the oldest line's slot takes
  // the new one, so adding at the bound moves no other line. ring_[head_] is
  // the oldest line.
  std::vector<Entry> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t dropped_ = 0;
  // The texts of the held lines, one after the other in the order of the
  // lines, wrapping around the end of the arena like the ring does: a text is
  // written where the newest one ends (at the front when it does not fit
  // before the end), and the oldest text's bytes are free again once its line
  // is dropped. One copy into memory that was written a moment ago, instead
  // of a string of its own for each of 20,000 lines.
  std::unique_ptr<char[]> arena_;
  size_t arenaSize_ = 0;
  // Where the newest text ends.
  size_t end_ = 0;
  // The bytes of the held texts.
  size_t heldBytes_ = 0;
  bool pending_ = false;
  bool disposed_ = false;

  boost::asio::steady_timer timer_;
  bool timerRunning_ = false;
  // Tells a wait that belongs to a cancelled or replaced timer run from the
  // current one: a timer that has already expired cannot be cancelled anymore,
  // its handler runs with success all the same.
  uint64_t timerGeneration_ = 0;
  // Expires with the buffer; a timer handler that runs after the buffer is
  // gone sees that and leaves it alone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();

  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextListenerId_ = 1;
};

}  // namespace anvilo
