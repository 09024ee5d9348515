/*
 * Answers requests on a local HTTP server from a queue of prepared replies or from a function, and
 * builds replies in the JSON shape of the Messages API. The handler runs on the server's thread
 * while a test adds replies from its own, so both go through the shared Script and its mutex.
 * FakeHttpServer records a request before it calls the handler, so requests() and bodies() also
 * show those that got the 500.
 */
#include "support/fake_ai_server.h"

#include <utility>

namespace anvilo::test {

FakeAiServer::FakeAiServer()
    : script_(std::make_shared<Script>()),
      server_([script = script_](const FakeHttpRequest& request) {
        std::unique_lock lock(script->mutex);
        if (script->dynamic) {
          // The function is copied and called with the mutex released, so it may call push() or
          // answerWith() itself without a deadlock.
          auto dynamic = script->dynamic;
          lock.unlock();
          return dynamic(request);
        }
        if (script->replies.empty()) return error(500, "Kein Skript für diese Anfrage.");
        FakeHttpReply reply = std::move(script->replies.front());
        script->replies.pop_front();
        return reply;
      }) {}

void FakeAiServer::push(FakeHttpReply reply) {
  std::lock_guard lock(script_->mutex);
  script_->replies.push_back(std::move(reply));
}

void FakeAiServer::answerWith(std::function<FakeHttpReply(const FakeHttpRequest&)> reply) {
  std::lock_guard lock(script_->mutex);
  // A set function goes before the queue and leaves the queued replies untouched; an empty one
  // brings the script back.
  script_->dynamic = std::move(reply);
}

std::string FakeAiServer::url() const { return server_.url(""); }

std::vector<FakeHttpRequest> FakeAiServer::requests() const { return server_.requests(); }

std::vector<Json> FakeAiServer::bodies() const {
  std::vector<Json> bodies;
  for (const FakeHttpRequest& request : server_.requests()) {
    // Exceptions are off, so a body that is not JSON becomes a discarded value and the list keeps
    // one entry per request.
    bodies.push_back(Json::parse(request.body, nullptr, false));
  }
  return bodies;
}

FakeHttpReply FakeAiServer::message(Json content, std::string stopReason, Json tokens) {
  Json body{{"id", "msg_test"},
            {"type", "message"},
            {"role", "assistant"},
            {"model", "test"},
            {"content", std::move(content)},
            {"stop_reason", stopReason},
            {"usage", std::move(tokens)}};
  return FakeHttpReply::answer(200, dumpJson(body), {"Content-Type: application/json"});
}

Json FakeAiServer::usage(int input, int output, int cacheCreation, int cacheRead) {
  return Json{{"input_tokens", input},
              {"output_tokens", output},
              {"cache_creation_input_tokens", cacheCreation},
              {"cache_read_input_tokens", cacheRead}};
}

Json FakeAiServer::text(std::string text) {
  return Json{{"type", "text"}, {"text", std::move(text)}};
}

Json FakeAiServer::toolUse(std::string id, std::string name, Json input) {
  return Json{{"type", "tool_use"},
              {"id", std::move(id)},
              {"name", std::move(name)},
              {"input", std::move(input)}};
}

FakeHttpReply FakeAiServer::error(int status, std::string message) {
  Json body{{"type", "error"}, {"error", Json{{"type", "api_error"}, {"message", message}}}};
  return FakeHttpReply::answer(status, dumpJson(body), {"Content-Type: application/json"});
}

}  // namespace anvilo::test
