/*
 * Holds the newest log lines in a deque and bundles the news of them: add() arms a single-shot
 * timer whose timeout emits changed(), while flush() stops that timer and emits directly.
 */
#include "client/log_buffer.h"

#include <algorithm>

namespace anvilo::client {

// A capacity of 0 becomes 1, so the line just added is held.
LogBuffer::LogBuffer(size_t capacity, std::chrono::milliseconds notifyInterval, QObject* parent)
    : QObject(parent), capacity_(std::max<size_t>(capacity, 1)) {
  notifyTimer_.setSingleShot(true);
  notifyTimer_.setInterval(notifyInterval);
  connect(&notifyTimer_, &QTimer::timeout, this, &LogBuffer::changed);
}

void LogBuffer::add(LogLine line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
  // A running timer is not restarted: lines at 0, 40 and 90 ms share the signal due at 100 ms, and
  // a steady stream cannot keep postponing it.
  if (!notifyTimer_.isActive()) notifyTimer_.start();
}

void LogBuffer::flush() {
  notifyTimer_.stop();
  emit changed();
}

std::string LogBuffer::asText(bool errorsOnly) const {
  std::string out;
  LocalTimeFormatter times;
  bool first = true;
  for (const LogLine& line : lines_) {
    if (errorsOnly && !line.isError()) continue;
    if (!first) out += '\n';
    first = false;
    line.appendFileLine(out, times);
  }
  return out;
}

}  // namespace anvilo::client
