#include "state/log_buffer.h"

#include <algorithm>
#include <boost/system/error_code.hpp>
#include <cstring>

namespace anvilo {

LogBuffer::LogBuffer(boost::asio::any_io_executor executor, size_t capacity,
                     std::chrono::milliseconds notifyInterval)
    : capacity_(capacity), notifyInterval_(notifyInterval), timer_(std::move(executor)) {}

LogBuffer::~LogBuffer() = default;

namespace {

// The arena never gets smaller than this, so that the first lines of a run
// do not grow it step by step from nothing.
constexpr size_t kMinArenaBytes = 64 * 1024;

}  // namespace

void LogBuffer::store(const LogLineView& line) {
  if (capacity_ == 0) {
    ++dropped_;
    return;
  }
  if (count_ == capacity_) {
    heldBytes_ -= ring_[head_].size;
    head_ = head_ + 1 == ring_.size() ? 0 : head_ + 1;
    --count_;
    ++dropped_;
  }
  const size_t size = line.text.size();
  // Nearly always the text goes right after the newest one (see place()).
  bool follows = false;
  if (count_ != 0 && (heldBytes_ + size) * 8 >= arenaSize_) {
    const size_t start = ring_[head_].offset;
    follows = end_ >= start ? size <= arenaSize_ - end_ : size < start - end_;
  }
  const size_t offset = follows ? end_ : place(size);
  if (size != 0) std::memcpy(arena_.get() + offset, line.text.data(), size);
  end_ = offset + size;
  heldBytes_ += size;
  size_t slot = head_ + count_;
  if (count_ == ring_.size()) {
    ring_.emplace_back();  // still growing: head_ is 0
  } else if (slot >= ring_.size()) {
    slot -= ring_.size();
  }
  Entry& entry = ring_[slot];
  entry.time = line.time;
  entry.offset = offset;
  entry.size = size;
  entry.stream = line.stream;
  entry.isError = line.isError;
  ++count_;
}

size_t LogBuffer::place(size_t size) {
  // One huge line must not keep its memory in the buffer for the rest of the
  // run once it is gone.
  if (arenaSize_ > kMinArenaBytes && (heldBytes_ + size) * 8 < arenaSize_) {
    relayout(std::max(kMinArenaBytes, 2 * (heldBytes_ + size)));
  }
  for (;;) {
    if (count_ == 0) {
      if (size <= arenaSize_) return 0;
    } else {
      // The held texts lie from the oldest's start up to end_; when end_ lies
      // before that start, they run over the arena's end and on from its
      // front. A text written at the front must end before the oldest one
      // begins, so that a wrapped-around arena is never mistaken for one that
      // is not.
      const size_t start = ring_[head_].offset;
      if (end_ >= start) {
        if (size <= arenaSize_ - end_) return end_;
        if (size < start) return 0;
      } else if (size < start - end_) {
        return end_;
      }
    }
    relayout(std::max(kMinArenaBytes, 2 * (heldBytes_ + size)));
  }
}

void LogBuffer::relayout(size_t bytes) {
  std::unique_ptr<char[]> arena = std::make_unique_for_overwrite<char[]>(bytes);
  size_t at = 0;
  for (size_t i = 0; i < count_; ++i) {
    Entry& entry = ring_[(head_ + i) % ring_.size()];
    if (entry.size != 0) std::memcpy(arena.get() + at, arena_.get() + entry.offset, entry.size);
    entry.offset = at;
    at += entry.size;
  }
  arena_ = std::move(arena);
  arenaSize_ = bytes;
  end_ = at;
}

LogLineView LogBuffer::viewOf(const Entry& entry) const {
  return {entry.time, entry.stream, std::string_view(arena_.get() + entry.offset, entry.size),
          entry.isError};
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
  lines.reserve(count_);
  for (size_t i = 0; i < count_; ++i) lines.emplace_back(viewOf(entryAt(i)));
  return lines;
}

std::string LogBuffer::asText(bool errorsOnly) const {
  std::string text;
  LineTimes times;
  bool first = true;
  for (size_t i = 0; i < count_; ++i) {
    const Entry& entry = entryAt(i);
    if (errorsOnly && !entry.isError) continue;
    if (!first) text += '\n';
    appendFileLine(text, viewOf(entry), times);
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
