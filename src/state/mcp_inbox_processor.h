#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/app_inbox.h"
#include "mcp/inbox_request.h"
#include "models/build_preset.h"
#include "models/project.h"

namespace anvilo {

class BackendState;

// Turns inbox requests into work: the build of a preset, uploads of a
// finished build's artifacts, or the cancellation of a run, through the
// backend's build starter and queue exactly as the screens do. Serves two
// roads: the file inbox, looked at on every tick of its timer, and the MCP
// tools, whose requests come through handle() directly (the endpoint's
// dispatch), without files and without the timer.
//
// Lives in the state container, which outlives it, on the worker's event
// loop; every member must be called there. Coroutines still waiting when the
// processor goes end without touching anything (an unfinished request then
// fails with "Anvilo wird beendet.").
class McpInboxProcessor {
 public:
  static constexpr std::chrono::milliseconds defaultInterval{2000};
  // Every this many cycles the folder is swept, the first cycle included.
  static constexpr int64_t sweepEvery = 300;

  // `interval` is the time between two cycles of the file inbox.
  explicit McpInboxProcessor(BackendState& state,
                             std::chrono::milliseconds interval = defaultInterval);
  ~McpInboxProcessor();
  McpInboxProcessor(const McpInboxProcessor&) = delete;
  McpInboxProcessor& operator=(const McpInboxProcessor&) = delete;

  // Makes the periodic timer unless it exists, then runs one cycle at once.
  void start();
  // Cancels the timer and forgets it; a cycle under way finishes.
  void stop();
  bool timerRunning() const { return timer_ != nullptr; }

  // One cycle: heartbeat; answers that could not be written before; then each
  // pending request in order, claimed, handled and answered; a sweep on cycle
  // 0, 300, 600 … Returns at once while another cycle runs. A request whose
  // id names an existing run is unreadable. A failure while handling becomes
  // a refusal with its text; an answer that cannot be written is kept and
  // written on a later cycle, the request is not handled again. Any other
  // failure ends the cycle quietly (one line in the diagnostic log).
  boost::asio::awaitable<void> tick();

  // The answer to one request: the project, then by kind. Throws what the
  // starter or the store hooks throw.
  boost::asio::awaitable<InboxResponse> handle(InboxRequest request);

  // The configured project whose id equals the text; else the first whose
  // name equals it in lower case; else the first whose folder path equals it.
  std::optional<Project> project(std::string_view text) const;
  // Without a text the project's only preset (none for two or more); with one
  // the preset of that id, else the first whose name equals it in lower case.
  static std::optional<BuildPreset> presetFor(const Project& project,
                                              const std::optional<std::string>& preset);

  boost::asio::awaitable<InboxResponse> build(InboxRequest request, Project project);
  boost::asio::awaitable<InboxResponse> upload(InboxRequest request, Project project);
  InboxResponse cancel(const InboxRequest& request);
  // Not accepted, no runs, the reason.
  static InboxResponse reject(const InboxRequest& request, std::string message);

  const AppInbox& inbox() const { return inbox_; }
  // Cycles that came through their requests so far.
  int64_t cycles() const { return cycles_; }
  // True while a cycle runs (its sweep included).
  bool busy() const { return busy_; }
  // Answers written by no cycle yet.
  const std::vector<InboxResponse>& unwrittenAnswers() const { return unwritten_; }

 private:
  boost::asio::awaitable<void> tickWhileAlive(std::weak_ptr<bool> alive);
  boost::asio::awaitable<void> cycle(std::weak_ptr<bool> alive);
  boost::asio::awaitable<void> runTimer(std::shared_ptr<boost::asio::steady_timer> timer,
                                        std::weak_ptr<bool> alive);
  // Writes the answer, or keeps it for the next cycle.
  void deliver(InboxResponse answer);

  BackendState& state_;
  std::chrono::milliseconds interval_;
  AppInbox inbox_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  bool busy_ = false;
  int64_t cycles_ = 0;
  std::vector<InboxResponse> unwritten_;
  // The last failure a cycle logged, so that a folder that stays broken
  // fills the log with one line, not one every tick.
  std::string lastFailure_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace anvilo
