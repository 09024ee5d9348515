#include "server/state_events.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/event_hub.h"
#include "server/routes/core_lookups.h"
#include "server/streaming_log_store.h"
#include "services/build_queue.h"
#include "state/backend_state.h"

namespace anvilo {

StateEvents::StateEvents(BackendState& state, EventHub& hub, std::chrono::milliseconds queueDelay)
    : state_(state), hub_(hub), queueDelay_(queueDelay), lastRuns_(state.runs().value()) {
  configListener_ = state_.config().addListener(
      [this] { hub_.publish("config", configStateJson(state_.config().value())); });
  settingsListener_ = state_.settings().addListener(
      [this] { hub_.publish("settings", state_.settings().value().toJson()); });
  runsListener_ = state_.runs().addListener([this] { onRunsChanged(); });
  uploadsListener_ = state_.uploadHistory().addListener([this] {
    if (!hub_.listening()) return;
    Json list = Json::array();
    for (const UploadRecord& record : state_.uploadHistory().value()) {
      list.push_back(record.toJson());
    }
    hub_.publish("uploads", std::move(list));
  });
  analysisListener_ = state_.analysis().addListener(
      [this] { hub_.publish("analysis", analysisJson(state_.analysis().value())); });
  queueListener_ = state_.buildQueue().addListener([this] { onQueueChanged(); });
}

StateEvents::~StateEvents() {
  *alive_ = false;
  if (queueTimer_) queueTimer_->cancel();
  state_.config().removeListener(configListener_);
  state_.settings().removeListener(settingsListener_);
  state_.runs().removeListener(runsListener_);
  state_.uploadHistory().removeListener(uploadsListener_);
  state_.analysis().removeListener(analysisListener_);
  state_.buildQueue().removeListener(queueListener_);
}

void StateEvents::onRunsChanged() {
  const RunList& runs = state_.runs().value();
  // Loading the history at start changes every run while no client is
  // connected yet; encoding ten thousand events for nobody took most of the
  // start. The list is still taken as the new baseline.
  if (!hub_.listening()) {
    lastRuns_ = runs;
    return;
  }
  // The old list by id; a later run of an id takes an earlier one's place.
  std::unordered_map<std::string, const BuildRun*> old;
  std::vector<const std::string*> oldOrder;
  old.reserve(lastRuns_.size());
  for (const SharedRun& run : lastRuns_) {
    auto [entry, inserted] = old.insert_or_assign(run->id, run.get());
    if (inserted) oldOrder.push_back(&entry->first);
  }
  std::unordered_set<std::string_view> present;
  present.reserve(runs.size());
  for (const SharedRun& run : runs) {
    present.insert(run->id);
    auto found = old.find(run->id);
    // Unchanged runs are the same objects: the notifier only replaces what
    // changed.
    if (found != old.end() && found->second == run.get()) continue;
    hub_.publish("run", run->toJson());
  }
  for (const std::string* id : oldOrder) {
    if (!present.contains(*id)) hub_.publish("run.removed", Json{{"id", *id}});
  }
  lastRuns_ = runs;
}

void StateEvents::onQueueChanged() {
  if (queueTimer_) return;
  queueTimer_ = std::make_unique<boost::asio::steady_timer>(state_.executor(), queueDelay_);
  uint64_t generation = ++queueTimerGeneration_;
  std::weak_ptr<bool> alive = alive_;
  queueTimer_->async_wait([this, alive, generation](const boost::system::error_code& error) {
    if (alive.expired() || error || generation != queueTimerGeneration_) return;
    publishQueue();
  });
}

void StateEvents::publishQueue() {
  queueTimer_.reset();
  // A client gets a run's last lines before the queue change that ends it.
  if (auto* streaming = dynamic_cast<StreamingLogStore*>(&state_.logStore())) {
    streaming->flushPending();
  }
  hub_.publish("queue", queueJson(state_.buildQueue()));
}

}  // namespace anvilo
