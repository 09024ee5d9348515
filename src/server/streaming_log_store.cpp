#include "server/streaming_log_store.h"

#include <utility>

#include "core/json_writer.h"
#include "server/event_hub.h"

namespace anvilo {

namespace {

// Beyond the batch bound, for the line that crosses it and the closing
// brackets.
constexpr size_t kFrameSlack = 4096;

}  // namespace

StreamingLogBuffer::StreamingLogBuffer(boost::asio::any_io_executor executor, std::string runId,
                                       std::weak_ptr<StreamingLogStore> store)
    : LogBuffer(std::move(executor)), runId_(std::move(runId)), store_(std::move(store)) {}

void StreamingLogBuffer::add(const LogLine& line) {
  const LogLineView view = line.view();
  add(std::span<const LogLineView>(&view, 1));
}

void StreamingLogBuffer::add(std::span<const LogLineView> lines) {
  if (lines.empty()) return;
  if (auto store = store_.lock()) store->linesAdded(runId_, lines, total_);
  total_ += lines.size();
  LogBuffer::add(lines);
}

std::shared_ptr<StreamingLogStore> StreamingLogStore::create(
    boost::asio::any_io_executor executor, EventHub& hub, std::chrono::milliseconds batchInterval) {
  return std::shared_ptr<StreamingLogStore>(
      new StreamingLogStore(std::move(executor), hub, batchInterval));
}

StreamingLogStore::StreamingLogStore(boost::asio::any_io_executor executor, EventHub& hub,
                                     std::chrono::milliseconds batchInterval)
    : LogStore(std::move(executor)), hub_(hub), batchInterval_(batchInterval) {}

StreamingLogStore::~StreamingLogStore() {
  if (timer_) timer_->cancel();
}

std::shared_ptr<LogBuffer> StreamingLogStore::of(const std::string& runId) {
  if (auto existing = lookup(runId)) return existing;
  return registerBuffer(runId,
                        std::make_shared<StreamingLogBuffer>(executor(), runId, weak_from_this()));
}

StreamingLogStore::Batch& StreamingLogStore::batchOf(const std::string& runId, uint64_t index) {
  auto found = pendingIndex_.find(runId);
  if (found != pendingIndex_.end()) return pending_[found->second];
  pendingIndex_.emplace(runId, pending_.size());
  Batch batch{runId, {}, 0};
  // Room for the whole batch at once: growing the frame line by line would
  // copy it a dozen times on its way to kMaxBatchBytes.
  batch.frame.reserve(kMaxBatchBytes + kFrameSlack);
  // ApiEvent{"log", {{"runId", …}, {"start", …}, {"lines", [...]}}}.encode(), written ahead.
  batch.frame = R"({"topic":"log","data":{"runId":)";
  appendJsonString(batch.frame, runId);
  batch.frame += R"(,"start":)";
  appendJsonNumber(batch.frame, index);
  batch.frame += R"(,"lines":[)";
  pending_.push_back(std::move(batch));
  return pending_.back();
}

void StreamingLogStore::linesAdded(const std::string& runId, std::span<const LogLineView> lines,
                                   uint64_t index) {
  // The batch is looked up once for the lines, and again only after a full
  // frame went out.
  Batch* batch = nullptr;
  for (const LogLineView& line : lines) {
    if (batch == nullptr) batch = &batchOf(runId, index);
    ++index;
    if (batch->lines++ > 0) batch->frame += ',';
    appendJson(batch->frame, line, times_);
    if (batch->frame.size() >= kMaxBatchBytes) {
      flushPending();
      batch = nullptr;
    }
  }
  if (!pending_.empty()) startTimer();
}

void StreamingLogStore::startTimer() {
  if (timer_) return;
  timer_ = std::make_unique<boost::asio::steady_timer>(executor(), batchInterval_);
  uint64_t generation = ++timerGeneration_;
  timer_->async_wait([weak = weak_from_this(), generation](const boost::system::error_code&) {
    auto self = weak.lock();
    // A timer cancelled by a flush may still fire: only the current one counts.
    if (!self || generation != self->timerGeneration_) return;
    self->flushPending();
  });
}

void StreamingLogStore::flushPending() {
  if (timer_) {
    timer_->cancel();
    timer_.reset();
    ++timerGeneration_;
  }
  std::vector<Batch> batches = std::move(pending_);
  pending_.clear();
  pendingIndex_.clear();
  for (Batch& batch : batches) {
    batch.frame += "]}}";
    // A quiet run's batch of a few lines must not hold the room reserved for a
    // full one while the sockets write it.
    if (batch.frame.capacity() > 4 * batch.frame.size()) batch.frame.shrink_to_fit();
    hub_.publish(ApiEvent::preEncoded("log", std::move(batch.frame)));
  }
}

}  // namespace anvilo
