#include "client/commands.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <atomic>
#include <chrono>
#include <utility>

#include "client/http_api_transport.h"

namespace anvilo::client {

namespace {

// "ui-<µs since the epoch>-<sequence>": the time keeps ids apart across
// restarts of the window, the sequence within one microsecond.
std::string makeId() {
  // The process has one UI context, so a counter of the process is the
  // context's counter; atomic only so that the rule needs no proof.
  static std::atomic<uint64_t> sequence{0};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return "ui-" + std::to_string(micros) + "-" + std::to_string(++sequence);
}

}  // namespace

CommandRun::CommandRun(ApiClient& api, std::string id) : api_(api), id_(std::move(id)) {}

CommandRun::~CommandRun() = default;

std::shared_ptr<CommandRun> CommandRun::start(ApiClient& api, std::string command, StringMap env,
                                              std::vector<std::string> extraPath,
                                              ShellMode shellMode, std::string workingDirectory) {
  std::shared_ptr<CommandRun> handle(new CommandRun(api, makeId()));
  // Subscribed before the request goes out: the backend may publish output
  // before its answer arrives, and those events must not be missed.
  std::weak_ptr<CommandRun> weak = handle;
  handle->subscription_ = api.on("command", [weak](const Json& data) {
    // The strong reference keeps the handle alive while a slot that drops
    // the last other reference still runs.
    if (auto self = weak.lock()) self->onEvent(data);
  });
  Json body = Json::object();
  body["id"] = handle->id_;
  body["command"] = std::move(command);
  body["workingDirectory"] = std::move(workingDirectory);
  body["shellMode"] = std::string(wire(shellMode));
  body["extraPath"] = std::move(extraPath);
  body["env"] = toJson(env);
  // Runs to its end although nobody awaits it.
  QCoro::Task<void> starting = run(handle, std::move(body));
  return handle;
}

QCoro::Task<void> CommandRun::run(std::shared_ptr<CommandRun> self, Json body) {
  // Nothing happens inside start(), so its caller connects its slots first.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  Json answer;
  std::optional<std::string> failure;
  try {
    QCoro::Task<Json> request = self->api_.post("/commands", std::move(body));
    answer = asJsonMap(co_await std::move(request));
  } catch (const ApiException& error) {
    // Status and code tell a refusal apart from an unreachable backend.
    failure = error.toString();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    self->fail(*failure);
  } else {
    // The answer holds the output from the first line on.
    answer["start"] = 0;
    self->apply(answer);
  }
  std::vector<Json> pending = std::move(*self->pending_);
  self->pending_.reset();
  for (const Json& data : pending) self->apply(data);
}

void CommandRun::onEvent(const Json& data) {
  const Json& id = jsonAt(data, "id");
  if (!id.is_string() || id.get_ref<const std::string&>() != id_) return;
  if (pending_) {
    pending_->push_back(data);
    return;
  }
  apply(data);
}

void CommandRun::apply(const Json& data) {
  if (finished_) return;
  if (const Json& batch = jsonAt(data, "lines"); batch.is_array()) {
    std::vector<std::string> texts = jsonStringList(batch);
    const int64_t start = jsonInt(jsonAt(data, "start")).value_or(nextIndex_);
    std::vector<std::string> added;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Lines below the expected index came already, in the answer or an
      // earlier event.
      const int64_t index = start + static_cast<int64_t>(i);
      if (index < nextIndex_) continue;
      added.push_back(std::move(texts[i]));
      nextIndex_ = index + 1;
    }
    if (!added.empty()) {
      lines_.insert(lines_.end(), added.begin(), added.end());
      emit linesAdded(added);
    }
  }
  if (const Json& error = jsonAt(data, "error"); error.is_string()) {
    fail(error.get<std::string>());
    return;
  }
  if (const Json& code = jsonAt(data, "exitCode"); code.is_number()) {
    exitCode_ = static_cast<int>(jsonInt(code).value_or(-1));
    end();
  }
}

void CommandRun::fail(std::string error) {
  if (finished_) return;
  startError_ = std::move(error);
  end();
}

void CommandRun::end() {
  subscription_.cancel();
  finished_ = true;
  emit finished();
}

QCoro::Task<int> CommandRun::exitCodeTask() {
  std::shared_ptr<CommandRun> self = shared_from_this();
  if (!self->finished_) co_await qCoro(self.get(), &CommandRun::finished);
  if (self->startError_) throw CommandStartException(*self->startError_);
  co_return self->exitCode_.value_or(-1);
}

QCoro::Task<void> CommandRun::cancel() {
  QCoro::Task<Json> request = api_.post("/commands/" + encodeUriComponent(id_) + "/cancel");
  co_await std::move(request);
}

}  // namespace anvilo::client
