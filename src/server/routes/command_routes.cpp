#include "server/routes/command_routes.h"

#include <signal.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <exception>
#include <map>
#include <system_error>
#include <utility>

#include "api/api.h"
#include "core/ansi.h"
#include "core/child_process.h"
#include "core/shell.h"
#include "core/spawn.h"
#include "core/string_map.h"
#include "models/enums.h"
#include "server/api_router.h"
#include "server/event_hub.h"

namespace anvilo {

namespace asio = boost::asio;

Json CommandSession::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["lines"] = lines;
  json["exitCode"] = exitCode ? Json(*exitCode) : Json(nullptr);
  json["error"] = error ? Json(*error) : Json(nullptr);
  json["dropped"] = dropped;
  return json;
}

struct CommandRoutes::State {
  struct Entry {
    CommandSession record;
    EventHub* hub = nullptr;
    // Set while the command runs.
    std::unique_ptr<ChildProcess> process;
    // Lines not yet published: the tail of record.lines, unless more than
    // that were dropped before the flush.
    size_t pending = 0;
    bool flushScheduled = false;
    std::optional<asio::steady_timer> flushTimer;
    std::optional<asio::steady_timer> expiryTimer;
    // SIGKILL after a cancel, once one was asked for.
    std::optional<asio::steady_timer> killTimer;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  CommandRoutesOptions options;
  // Every running command is here: a running session's id cannot be taken
  // over, so a shutdown reaches every child through this map.
  std::map<std::string, EntryPtr, std::less<>> sessions;
  uint64_t madeIds = 0;
  // The owner is gone: nothing is published any more.
  bool closed = false;
};

namespace {

using State = CommandRoutes::State;
using Entry = State::Entry;
using EntryPtr = State::EntryPtr;

void publish(const State& state, const Entry& entry, Json data) {
  if (state.closed || entry.hub == nullptr) return;
  entry.hub->publish("command", std::move(data));
}

// The output event of the last `count` lines of the session.
Json linesEvent(const CommandSession& record, size_t count) {
  const size_t first = record.lines.size() - count;
  Json lines = Json::array();
  for (size_t i = first; i < record.lines.size(); ++i) lines.push_back(record.lines[i]);
  return Json{{"id", record.id},
              {"start", record.dropped + first},
              {"lines", std::move(lines)},
              {"dropped", record.dropped}};
}

// Sends the pending lines as one event.
void flush(const State& state, Entry& entry) {
  entry.flushScheduled = false;
  if (entry.pending == 0) return;
  const size_t count = std::min(entry.pending, entry.record.lines.size());
  entry.pending = 0;
  publish(state, entry, linesEvent(entry.record, count));
}

// Appends a line, dropping the oldest beyond the bound: a command that never
// stops printing must not fill the memory.
void appendLine(const State& state, CommandSession& record, std::string line) {
  record.lines.push_back(std::move(line));
  if (record.lines.size() > std::max<size_t>(state.options.maxLines, 1)) {
    record.lines.pop_front();
    ++record.dropped;
  }
}

void cancelFlush(Entry& entry) {
  entry.flushScheduled = false;
  if (entry.flushTimer) entry.flushTimer->cancel();
}

void addLine(const std::shared_ptr<State>& state, const EntryPtr& entry, std::string line) {
  appendLine(*state, entry->record, std::move(line));
  ++entry->pending;
  if (entry->flushScheduled || !entry->flushTimer) return;
  entry->flushScheduled = true;
  entry->flushTimer->expires_after(state->options.flushDelay);
  entry->flushTimer->async_wait(
      [weakState = std::weak_ptr<State>(state),
       weakEntry = std::weak_ptr<Entry>(entry)](const boost::system::error_code& error) {
        if (error) return;
        auto state = weakState.lock();
        auto entry = weakEntry.lock();
        // A wait that completed just before it was cancelled still lands here.
        if (!state || !entry || !entry->flushScheduled) return;
        flush(*state, *entry);
      });
}

// Forgets the ended or failed session after the keeping time, unless a newer
// session has taken its id in the meantime.
void scheduleExpiry(const std::shared_ptr<State>& state, const EntryPtr& entry,
                    const asio::any_io_executor& executor) {
  entry->expiryTimer.emplace(executor, state->options.keepFinished);
  entry->expiryTimer->async_wait(
      [weakState = std::weak_ptr<State>(state),
       weakEntry = std::weak_ptr<Entry>(entry)](const boost::system::error_code& error) {
        if (error) return;
        auto state = weakState.lock();
        auto entry = weakEntry.lock();
        if (!state || !entry) return;
        auto found = state->sessions.find(entry->record.id);
        if (found != state->sessions.end() && found->second == entry) state->sessions.erase(found);
      });
}

// The text form of an environment value from the request.
std::string envText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return jsonScalarText(value);
  return value.dump();
}

asio::awaitable<void> readOutput(std::shared_ptr<State> state, EntryPtr entry) {
  auto executor = co_await asio::this_coro::executor;
  int exitCode = -1;
  try {
    ChildProcess::LineHandler onLine = [&state, &entry](bool, std::string line) {
      if (state->closed) return;
      addLine(state, entry, stripAnsi(line));
    };
    exitCode = co_await entry->process->run(std::move(onLine));
  } catch (const std::exception& error) {
    // The streams failed or the loop is shutting down; without an exit status
    // the session still has to end, with -1 as for a killed time-out.
    if (!state->closed) logUnexpected("Befehl " + entry->record.id, error.what());
  }
  if (entry->killTimer && !state->closed) {
    // The group of a cancelled command may outlive its shell (a child that
    // ignores SIGTERM); the SIGKILL after the grace still has to reach it.
    const auto deadline =
        std::chrono::steady_clock::now() + state->options.killAfter + std::chrono::seconds(2);
    try {
      co_await entry->process->waitForGroupEnd(deadline);
    } catch (const std::exception& error) {
      logUnexpected("Befehl " + entry->record.id, error.what());
    }
  }
  if (entry->killTimer) entry->killTimer->cancel();
  if (state->closed) co_return;
  cancelFlush(*entry);
  flush(*state, *entry);
  entry->process.reset();
  entry->record.exitCode = exitCode;
  publish(*state, *entry, Json{{"id", entry->record.id}, {"exitCode", exitCode}});
  scheduleExpiry(state, entry, executor);
}

asio::awaitable<std::optional<Json>> startCommand(std::shared_ptr<State> state, EventHub* hub,
                                                  ApiRequest request) {
  const Json& body = request.json();
  auto isRunning = [&state](const std::string& id) {
    auto found = state->sessions.find(id);
    return found != state->sessions.end() && found->second->process != nullptr;
  };
  std::string id;
  if (auto given = request.optional<std::string>("id")) {
    id = std::move(*given);
    // Replacing it would leave its process running without a session.
    if (isRunning(id)) throw ApiException::conflict("Befehl " + id + " läuft noch.");
  } else {
    do {
      id = "cmd-" + std::to_string(++state->madeIds);
    } while (isRunning(id));
  }
  const std::string command = request.field<std::string>("command");
  const std::string workingDirectory = request.pathField("workingDirectory");
  StringMap projectEnv;
  if (const Json& env = jsonAt(body, "env"); env.is_object()) {
    for (const auto& [name, value] : env.items()) projectEnv.set(name, envText(value));
  }
  const StringMap environment =
      mergeEnv(jsonStringList(jsonAt(body, "extraPath")), currentEnvironment(), projectEnv);
  const ShellMode mode = enumFromJson<ShellMode>(jsonAt(body, "shellMode"));

  auto executor = co_await asio::this_coro::executor;
  auto entry = std::make_shared<Entry>();
  entry->record.id = id;
  entry->hub = hub;
  entry->flushTimer.emplace(executor);
  state->sessions.insert_or_assign(id, entry);

  std::optional<std::string> startError;
  try {
    // The child's standard input is at end of file from the start, so there
    // is nothing to close.
    entry->process = startShellProcess(executor, command, environment, mode, workingDirectory);
  } catch (const std::system_error& error) {
    startError = error.what();
  } catch (...) {
    // Not a refusal of the system: the request fails, and the session that
    // never ran must not stay behind for good.
    auto found = state->sessions.find(id);
    if (found != state->sessions.end() && found->second == entry) state->sessions.erase(found);
    throw;
  }
  if (startError) {
    entry->record.error = *startError;
    publish(*state, *entry, Json{{"id", id}, {"error", *startError}});
    scheduleExpiry(state, entry, executor);
    co_return entry->record.toJson();
  }
  spawnLogged(executor, readOutput(state, entry), "Befehl " + id);
  co_return entry->record.toJson();
}

void cancelCommand(const std::shared_ptr<State>& state, std::string_view id) {
  auto found = state->sessions.find(id);
  if (found == state->sessions.end() || !found->second->process) return;
  Entry& entry = *found->second;
  // Lines still pending go out first: every event then covers one unbroken
  // run of lines, and the notice lands after them.
  cancelFlush(entry);
  flush(*state, entry);
  appendLine(*state, entry.record, std::string(CommandRoutes::kCancelNotice));
  publish(*state, entry, linesEvent(entry.record, 1));
  // The shell leads a process group of its own; terminating the group reaches
  // the shell and everything it started, grandchildren included.
  entry.process->signalGroup(SIGTERM);
  if (entry.killTimer) return;
  // A group that ignores SIGTERM is killed after the grace, as builds are.
  entry.killTimer.emplace(entry.flushTimer->get_executor(), state->options.killAfter);
  entry.killTimer->async_wait(
      [weakState = std::weak_ptr<State>(state),
       weakEntry = std::weak_ptr<Entry>(found->second)](const boost::system::error_code& error) {
        if (error) return;
        auto state = weakState.lock();
        auto entry = weakEntry.lock();
        if (!state || state->closed || !entry || !entry->process) return;
        entry->process->signalGroup(SIGKILL);
      });
}

}  // namespace

CommandRoutes::CommandRoutes(CommandRoutesOptions options) : state_(std::make_shared<State>()) {
  state_->options = options;
}

CommandRoutes::~CommandRoutes() {
  state_->closed = true;
  for (const auto& [id, entry] : state_->sessions) {
    cancelFlush(*entry);
    if (entry->expiryTimer) entry->expiryTimer->cancel();
    if (entry->killTimer) entry->killTimer->cancel();
    if (entry->process) entry->process->signalGroup(SIGKILL);
  }
  state_->sessions.clear();
}

std::optional<CommandSession> CommandRoutes::session(std::string_view id) const {
  auto found = state_->sessions.find(id);
  if (found == state_->sessions.end()) return std::nullopt;
  return found->second->record;
}

size_t CommandRoutes::sessionCount() const { return state_->sessions.size(); }

void registerCommandRoutes(ApiRouter& router, EventHub& hub, CommandRoutes& commands) {
  std::shared_ptr<State> state = commands.state_;
  router.post("/commands", [state, hub = &hub](ApiRequest request) {
    return startCommand(state, hub, std::move(request));
  });
  router.get("/commands/:id", [state](ApiRequest request) -> asio::awaitable<std::optional<Json>> {
    auto found = state->sessions.find(request.param("id"));
    if (found == state->sessions.end()) {
      throw ApiException::notFound("Befehl unbekannt.");
    }
    co_return found->second->record.toJson();
  });
  router.post("/commands/:id/cancel",
              [state](ApiRequest request) -> asio::awaitable<std::optional<Json>> {
                cancelCommand(state, request.param("id"));
                co_return std::nullopt;
              });
}

}  // namespace anvilo
