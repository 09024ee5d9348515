#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "support/fake_http_server.h"

namespace anvilo::test {

// The AI service's messages endpoint on 127.0.0.1: records every request and
// answers from a script, in order; a request beyond the script gets a 500
// with an error body. Answers may be delayed (a late head) or be anything a
// FakeHttpReply can say.
//
//   FakeAiServer ai;
//   ai.push(FakeAiServer::message({FakeAiServer::text("Hallo")}));
//   ClaudeClient client("sk-test", ai.url(), …);
class FakeAiServer {
 public:
  FakeAiServer();

  // Queues the next answer.
  void push(FakeHttpReply reply);
  // Answers every request with `reply` computed from it, instead of the script.
  void answerWith(std::function<FakeHttpReply(const FakeHttpRequest&)> reply);

  // The base URL (no trailing "/").
  std::string url() const;
  std::vector<FakeHttpRequest> requests() const;
  // The decoded request bodies, in order.
  std::vector<Json> bodies() const;

  // {"input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}.
  static Json usage(int input, int output, int cacheCreation = 0, int cacheRead = 0);
  // A 200 answer of the Messages API with these content blocks.
  static FakeHttpReply message(Json content, std::string stopReason = "end_turn",
                               Json tokens = usage(100, 20));
  static Json text(std::string text);
  static Json toolUse(std::string id, std::string name, Json input);
  // An error answer in the service's shape: {"type": "error", "error": {…}}.
  static FakeHttpReply error(int status, std::string message);

 private:
  struct Script {
    std::mutex mutex;
    std::deque<FakeHttpReply> replies;
    std::function<FakeHttpReply(const FakeHttpRequest&)> dynamic;
  };
  std::shared_ptr<Script> script_;
  FakeHttpServer server_;
};

}  // namespace anvilo::test
