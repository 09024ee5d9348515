#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "core/json_utils.h"
#include "core/string_map.h"
#include "models/enums.h"

namespace anvilo::client {

// Why a command could not run: the backend refused the start, could not
// start the shell, or was not reachable.
struct CommandStartException : std::exception {
  explicit CommandStartException(std::string error) : error(std::move(error)) {}
  const char* what() const noexcept override { return error.c_str(); }

  std::string error;
};

// One shell command running in the backend, followed through the "command"
// events: its output lines in order, each once, then its end (an exit code, or
// a start error). Made only by start(); held by shared_ptr and never given a
// parent. The subscription to the events ends when the command ends or the
// handle goes. UI thread only.
//
// A command output dialog connects to linesAdded() and finished() right after
// start(): nothing is emitted before the next turn of the event loop, and
// lines()/isFinished() tell what has happened so far.
class CommandRun : public QObject, public std::enable_shared_from_this<CommandRun> {
  Q_OBJECT

 public:
  // Subscribes to the "command" events, then (in the next turn of the event
  // loop) posts the command to "/commands" under a new id. Never throws: a
  // refused or failed start ends the run with a start error. The handle keeps
  // itself alive until the start request is answered.
  static std::shared_ptr<CommandRun> start(ApiClient& api, std::string command, StringMap env,
                                           std::vector<std::string> extraPath, ShellMode shellMode,
                                           std::string workingDirectory);

  ~CommandRun() override;

  // "ui-<microseconds since the epoch>-<sequence>".
  const std::string& id() const { return id_; }
  // The output lines received so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  // The command has ended (with an exit code or a start error).
  bool isFinished() const { return finished_; }
  // Set when the command ended with an exit code (a killed one reports 128 +
  // signal).
  std::optional<int> exitCode() const { return exitCode_; }
  // Set when the command could not run.
  const std::optional<std::string>& startError() const { return startError_; }

  // Completes with the exit code once the command has ended, or throws
  // CommandStartException. Keeps the handle alive while it waits.
  QCoro::Task<int> exitCodeTask();

  // POST "/commands/<id>/cancel": the backend stops the command's process
  // group; the end still arrives as an exit code. Failures (ApiException)
  // reach the caller.
  QCoro::Task<void> cancel();

 signals:
  // New lines, in order, each line once; lines() already holds them.
  void linesAdded(const std::vector<std::string>& added);
  // The command ended; emitted once, after the last linesAdded().
  void finished();

 private:
  CommandRun(ApiClient& api, std::string id);

  // Posts the command, applies the answer and then the events that arrived
  // meanwhile.
  static QCoro::Task<void> run(std::shared_ptr<CommandRun> self, Json body);
  void onEvent(const Json& data);
  // An answer or event: new lines from "lines" (from index "start"), then an
  // "error" text or an "exitCode" number ends the run. Nothing after the end.
  void apply(const Json& data);
  void fail(std::string error);
  void end();

  ApiClient& api_;
  std::string id_;
  EventSubscription subscription_;
  // Event data that arrived before the start answer was applied; nothing
  // afterwards.
  std::optional<std::vector<Json>> pending_ = std::vector<Json>{};
  // Index of the next output line expected: lines below it were delivered.
  int64_t nextIndex_ = 0;
  std::vector<std::string> lines_;
  bool finished_ = false;
  std::optional<int> exitCode_;
  std::optional<std::string> startError_;
};

}  // namespace anvilo::client
