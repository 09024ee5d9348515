#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "models/log_line.h"

namespace anvilo::client {

// The UI side's log of one run: at most `capacity` lines, the oldest dropped
// and counted. Views hear of new lines through changed(), at most once per
// interval, so a build printing thousands of lines a second redraws its log
// view ten times a second, not thousands. Lives on the Qt main thread.
class LogBuffer : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kDefaultCapacity = 20000;
  static constexpr std::chrono::milliseconds kNotifyInterval{100};

  explicit LogBuffer(size_t capacity = kDefaultCapacity,
                     std::chrono::milliseconds notifyInterval = kNotifyInterval,
                     QObject* parent = nullptr);

  // Appends the line, drops the oldest beyond the capacity and schedules
  // changed() unless one is already scheduled.
  void add(LogLine line);
  // Emits changed() at once and cancels the scheduled one.
  void flush();

  // The held lines, oldest first. Views read them in place (no copy).
  const std::deque<LogLine>& view() const { return lines_; }
  std::vector<LogLine> lines() const { return {lines_.begin(), lines_.end()}; }
  size_t length() const { return lines_.size(); }
  size_t capacity() const { return capacity_; }
  // Lines dropped from the front since the buffer was made.
  uint64_t dropped() const { return dropped_; }
  // Lines ever added (held plus dropped).
  uint64_t added() const { return dropped_ + lines_.size(); }

  // The held lines (with errorsOnly only those that count as errors) in their
  // log-file form, joined by "\n" without a final line break.
  std::string asText(bool errorsOnly = false) const;

 signals:
  void changed();

 private:
  size_t capacity_;
  std::deque<LogLine> lines_;
  uint64_t dropped_ = 0;
  QTimer notifyTimer_;
};

}  // namespace anvilo::client
