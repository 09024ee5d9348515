#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

class ApiRouter;
class EventHub;

// One command started through POST "/commands", as the routes answer it.
struct CommandSession {
  std::string id;
  // The last output lines (at most CommandRoutesOptions::maxLines), without
  // escape sequences, and the cancel notice once a cancel was asked for.
  std::deque<std::string> lines;
  // Set once the command has ended.
  std::optional<int> exitCode;
  // Why the command could not be started.
  std::optional<std::string> error;
  // Lines dropped from the front of `lines` to keep within the bound; the
  // first line kept is line number `dropped` of the whole output (from 0).
  size_t dropped = 0;

  // {"id", "lines", "exitCode", "error", "dropped"}, nulls kept.
  Json toJson() const;

  bool operator==(const CommandSession&) const = default;
};

struct CommandRoutesOptions {
  // Output lines are gathered this long after the first new one, then sent as
  // one event.
  std::chrono::milliseconds flushDelay{80};
  // Ended and failed sessions stay queryable this long.
  std::chrono::milliseconds keepFinished{600'000};
  // Lines a session keeps (at least 1); older ones are dropped and counted.
  size_t maxLines = 5000;
  // A cancel's SIGTERM is followed this long after by SIGKILL to the whole
  // process group when the command still runs.
  std::chrono::milliseconds killAfter{5000};
};

// The sessions of the commands the screens run outside the build queue, with
// their children, pending output and timers. Owned by the backend; lives on
// the worker's event loop and must be destroyed there (or after the loop has
// stopped). Destroying it kills the commands still running; from then on no
// further event of them is published.
class CommandRoutes {
 public:
  static constexpr std::string_view kCancelNotice = "— Abbruch angefordert —";

  explicit CommandRoutes(CommandRoutesOptions options = {});
  ~CommandRoutes();
  CommandRoutes(const CommandRoutes&) = delete;
  CommandRoutes& operator=(const CommandRoutes&) = delete;

  // The session as it stands; nothing when the id is unknown or expired.
  std::optional<CommandSession> session(std::string_view id) const;
  // Known sessions: running, and ended or failed ones not yet expired.
  size_t sessionCount() const;

  struct State;

 private:
  friend void registerCommandRoutes(ApiRouter& router, EventHub& hub, CommandRoutes& commands);
  std::shared_ptr<State> state_;
};

// POST "/commands" (start; answers the new session at once, output follows as
// "command" events; 409 "Befehl <id> läuft noch." when the given id names a
// command that still runs, while the id of an ended one is taken over), GET
// "/commands/:id" (404 "Befehl unbekannt.") and POST "/commands/:id/cancel"
// (204; SIGTERM to the command's process group, SIGKILL after
// CommandRoutesOptions::killAfter when it still runs).
//
// Output events are {"id", "start", "lines", "dropped"}: "start" counts the
// lines of the whole output, so it stays the index of the event's first line
// when nothing was dropped; "dropped" is the session's count at that moment.
// Lines dropped before they were sent leave a gap between two events. The
// commands object must outlive the router, the hub must outlive the commands
// object.
void registerCommandRoutes(ApiRouter& router, EventHub& hub, CommandRoutes& commands);

}  // namespace anvilo
