#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "core/string_map.h"
#include "models/claude_model.h"
#include "services/release_notes.h"

namespace anvilo {

// The parsed answer of one messages request.
struct ClaudeResponse {
  Json content = Json::array();  // the content blocks that are objects, as received
  std::optional<std::string> stopReason;
  ClaudeUsage usage;
  std::optional<std::string> refusalCategory;  // "stop_details"."category"

  // The "text" of the text blocks joined with line feeds, trimmed.
  std::string text() const;
  // The "tool_use" blocks, in order.
  std::vector<Json> toolUses() const;
};

// A failure of the AI service with a German message shown to users as it is;
// `status` when the service answered with one. Never holds the API key.
class ClaudeApiException : public std::runtime_error {
 public:
  explicit ClaudeApiException(std::string message, std::optional<int> status = std::nullopt)
      : std::runtime_error(message), message_(std::move(message)), status_(status) {}

  const std::string& message() const { return message_; }
  std::optional<int> status() const { return status_; }

 private:
  std::string message_;
  std::optional<int> status_;
};

// Why a transport gave no answer, for the retry decision. Other failures of a
// transport (TLS, a malformed or over-long answer, one that stalled after its
// head) are thrown as they are and reach the caller unchanged.
class ClaudeTransportError : public std::runtime_error {
 public:
  enum class Kind {
    unreachable,  // connection refused or reset, name resolution, connect time-out
    noAnswer,     // the answer did not begin in time
  };
  ClaudeTransportError(Kind kind, std::string detail)
      : std::runtime_error(detail), kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

struct ClaudeHttpReply {
  std::string body;  // valid UTF-8
  int status = 0;
};

// One POST to the AI service: URI, headers, body. The objects must stay alive
// until the awaitable is done (they are passed by value).
using ClaudeTransport = std::function<boost::asio::awaitable<ClaudeHttpReply>(
    std::string uri, StringMap headers, std::string body)>;

struct ClaudeTransportOptions {
  std::chrono::milliseconds connectTimeout{30000};
  // For the answer's head after the request, and between bytes afterwards.
  std::chrono::milliseconds answerTimeout{600000};
  uint64_t maxResponseBytes = uint64_t{16} * 1024 * 1024;
  // Further trusted certificates (PEM), besides the system's (test servers).
  std::string extraTrustedCertificates;
};

// The default transport over the store transport: one connection per request,
// certificates and host names verified, no redirects, the body capped, plain
// http only to loopback hosts. A body that is no UTF-8 throws
// StoreFormatError.
ClaudeTransport ioClaudeTransport(ClaudeTransportOptions options = {});

struct ClaudeClientOptions {
  std::chrono::milliseconds retryDelay{2000};
  // Default: ioClaudeTransport().
  ClaudeTransport transport;
  // How a retry waits; default a timer on the caller's executor. Tests record.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> wait;
};

// The named arguments of ClaudeClient::create.
struct ClaudeRequest {
  std::optional<std::string> effort = "high";  // none leaves "output_config" out
  int64_t maxTokens = 16000;
  Json tools = Json::array();
};

// The one client of the AI service's messages endpoint. Made per use with the
// stored key; keeps nothing between requests, so clients share nothing and may
// run side by side. Lives on the backend worker's event loop.
class ClaudeClient : public AiMessagesClient {
 public:
  static constexpr std::string_view kApiVersion = "2023-06-01";
  static constexpr int kAttempts = 3;

  // `baseUrl`: scheme and host of the service, without trailing "/".
  using Options = ClaudeClientOptions;
  using Request = ClaudeRequest;

  ClaudeClient(std::string apiKey, std::string baseUrl, Options options = {});

  // One messages request with up to three attempts: socket failures and the
  // statuses 429, 529 and 5xx are tried again after the retry delay times the
  // attempt number. Throws ClaudeApiException for every non-200 status
  // ("Der API-Schlüssel wird nicht angenommen (401). …" and so on), for a
  // service that stayed unreachable ("Claude API nicht erreichbar: …") and
  // for an answer that did not begin in time ("Claude API hat nicht
  // rechtzeitig geantwortet.", not retried). Other errors (TLS, a 200 body
  // that is no JSON object) pass through.
  boost::asio::awaitable<ClaudeResponse> create(Json messages, const ClaudeModel& model,
                                                std::string system, Request request);
  boost::asio::awaitable<ClaudeResponse> create(Json messages, const ClaudeModel& model,
                                                std::string system) {
    return create(std::move(messages), model, std::move(system), Request{});
  }

  // A request of 8 tokens to the cheapest model: proves that the key is
  // accepted. Throws what create throws.
  boost::asio::awaitable<void> ping();

  // The release notes' view of create.
  boost::asio::awaitable<AiMessagesReply> create(AiMessagesRequest request) override;

  // The request body create sends (compact JSON).
  static std::string requestBody(const Json& messages, const ClaudeModel& model,
                                 std::string_view system, const Request& request);
  // The message for a non-200 answer.
  static std::string errorMessage(int status, std::string_view body);

 private:
  std::string apiKey_;
  std::string baseUrl_;
  Options options_;
};

}  // namespace anvilo
