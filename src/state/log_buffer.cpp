#include "state/log_buffer.h"

#include <algorithm>
#include <boost/system/error_code.hpp>

namespace anvilo {

LogBuffer::LogBuffer(boost::asio::any_io_executor executor, size_t capacity,
                     std::chrono::milliseconds notifyInterval)
    : capacity_(capacity), notifyInterval_(notifyInterval), timer_(std::move(executor)) {}

LogBuffer::~LogBuffer() = default;

void LogBuffer::store(const LogLineView& line) {
  if (ring_.size() < capacity_) {
    ring_.emplace_back(line);
  } else if (capacity_ == 0) {
    ++dropped_;
  } else {
    LogLine& slot = ring_[head_];
    // One huge line must not keep its memory in the ring for the rest of the
    // run.
    if (slot.text().capacity() > 65536 && line.text.size() < slot.text().capacity() / 2) {
      slot = LogLine(line);
    } else {
      slot.assign(line);
    }
    head_ = head_ + 1 == ring_.size() ? 0 : head_ + 1;
    ++dropped_;
  }
}

void LogBuffer::add(const LogLine& line) {
  store(line.view());
  scheduleNotification();
}

void LogBuffer::add(std::span<const LogLineView> lines) {
  if (lines.empty()) return;
  for (const LogLineView& line : lines) store(line);
  scheduleNotification();
}

void LogBuffer::flush() {
  cancelTimer();
  if (disposed_) return;
  pending_ = false;
  notifyListeners();
}

void LogBuffer::dispose() {
  disposed_ = true;
  cancelTimer();
  listeners_.clear();
}

LogBuffer::ListenerId LogBuffer::addListener(Listener listener) {
  ListenerId id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void LogBuffer::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

std::vector<LogLine> LogBuffer::lines() const {
  std::vector<LogLine> lines;
  lines.reserve(ring_.size());
  lines.insert(lines.end(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
  lines.insert(lines.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_));
  return lines;
}

std::string LogBuffer::asText(bool errorsOnly) const {
  std::string text;
  bool first = true;
  for (size_t i = 0; i < ring_.size(); ++i) {
    const LogLine& line = ring_[(head_ + i) % ring_.size()];
    if (errorsOnly && !line.isError()) continue;
    if (!first) text += '\n';
    text += line.fileLine();
    first = false;
  }
  return text;
}

void LogBuffer::scheduleNotification() {
  if (disposed_) return;
  pending_ = true;
  if (timerRunning_) return;
  timerRunning_ = true;
  uint64_t generation = ++timerGeneration_;
  timer_.expires_after(notifyInterval_);
  timer_.async_wait([this, alive = std::weak_ptr<char>(alive_),
                     generation](const boost::system::error_code& error) {
    if (error || alive.expired()) return;
    onTimer(generation);
  });
}

void LogBuffer::cancelTimer() {
  if (!timerRunning_) return;
  timerRunning_ = false;
  ++timerGeneration_;
  timer_.cancel();
}

void LogBuffer::onTimer(uint64_t generation) {
  if (generation != timerGeneration_) return;
  timerRunning_ = false;
  if (disposed_ || !pending_) return;
  pending_ = false;
  notifyListeners();
}

void LogBuffer::notifyListeners() {
  // Listeners may add or remove listeners (or dispose the buffer) while they
  // are called: walk a snapshot of the ids and call each copy only while its
  // listener is still registered.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& entry : listeners_) ids.push_back(entry.first);
  for (ListenerId id : ids) {
    auto entry = std::find_if(listeners_.begin(), listeners_.end(),
                              [id](const auto& candidate) { return candidate.first == id; });
    if (entry == listeners_.end()) continue;
    Listener listener = entry->second;
    listener();
  }
}

}  // namespace anvilo
