#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/notifier.h"
#include "state/runs_notifier.h"

namespace anvilo {

class BackendState;
class EventHub;

// Turns every change of the backend's configuration, settings, run list,
// upload history, analysis state and build queue into an event whose data is
// what the matching route answers: "config", "settings", "run" (per new or
// changed run), "run.removed", "uploads", "analysis", and "queue" at most
// every `queueDelay`, after the pending log lines went out. The state present
// when it is installed is not published. Lives on the worker's event loop;
// the state container and the hub outlive it.
class StateEvents {
 public:
  static constexpr std::chrono::milliseconds kQueueDelay{50};

  StateEvents(BackendState& state, EventHub& hub,
              std::chrono::milliseconds queueDelay = kQueueDelay);
  ~StateEvents();
  StateEvents(const StateEvents&) = delete;
  StateEvents& operator=(const StateEvents&) = delete;

 private:
  void onRunsChanged();
  void onQueueChanged();
  void publishQueue();

  BackendState& state_;
  EventHub& hub_;
  std::chrono::milliseconds queueDelay_;
  RunList lastRuns_;
  std::unique_ptr<boost::asio::steady_timer> queueTimer_;
  uint64_t queueTimerGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Listener ids, to be removed when this goes: config, settings, runs,
  // uploads, analysis, queue.
  ChangeNotifier::ListenerId configListener_ = 0;
  ChangeNotifier::ListenerId settingsListener_ = 0;
  ChangeNotifier::ListenerId runsListener_ = 0;
  ChangeNotifier::ListenerId uploadsListener_ = 0;
  ChangeNotifier::ListenerId analysisListener_ = 0;
  ChangeNotifier::ListenerId queueListener_ = 0;
};

}  // namespace anvilo
