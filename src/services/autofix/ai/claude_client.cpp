/*
 * Sends messages requests to the AI service and turns the answers into ClaudeResponse values or
 * exceptions with a message for the user. create builds the body and headers once, then posts them
 * through the configured transport in a loop that decides after each attempt whether to return,
 * throw or wait and retry. The default transport wraps the store transport and translates its
 * failures into the two kinds that loop tells apart. ping and the release notes' overload both go
 * through the same create, so retries and key masking apply to them too.
 */
#include "services/autofix/ai/claude_client.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "core/strings.h"
#include "services/store/store_secret_check.h"
#include "services/store/store_transport.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

// Rate limits and server-side failures may pass with time; other statuses, such as 400 or 401,
// would fail the same way again and end the request at once.
bool retriedStatus(int status) { return status == 429 || status == 529 || status >= 500; }

// The store transport's message without its "<host> nicht erreichbar: "
// lead, which the client's own message replaces.
std::string reachDetail(const std::string& message) {
  // "host nicht erreichbar: refused" becomes "refused"; a message without the lead is returned
  // whole.
  static constexpr std::string_view kLead = " nicht erreichbar: ";
  const size_t lead = message.find(kLead);
  return lead == std::string::npos ? message : message.substr(lead + kLead.size());
}

asio::awaitable<void> timerWait(std::chrono::milliseconds delay) {
  // The timer lives in the coroutine frame, so it outlasts the wait, and it runs on the executor
  // of the awaiting coroutine.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

ClaudeResponse parseResponse(const std::string& body) {
  // With exceptions switched off, malformed text yields a discarded value, so broken JSON and a
  // non-object top level end in the same error.
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw std::runtime_error("Die Antwort der Claude API ist kein JSON-Objekt.");
  }
  ClaudeResponse response;
  if (const Json& content = jsonAt(json, "content"); content.is_array()) {
    for (const Json& block : content) {
      // Dropping blocks that are no objects here lets text() and toolUses() look up members
      // without checking each block again.
      if (block.is_object()) response.content.push_back(block);
    }
  }
  if (const Json& stop = jsonAt(json, "stop_reason"); stop.is_string()) {
    response.stopReason = stop.get<std::string>();
  }
  response.usage = ClaudeUsage::fromJson(jsonAt(json, "usage"));
  if (const Json& details = jsonAt(json, "stop_details"); details.is_object()) {
    if (const Json& category = jsonAt(details, "category"); category.is_string()) {
      response.refusalCategory = category.get<std::string>();
    }
  }
  return response;
}

}  // namespace

std::string ClaudeResponse::text() const {
  std::string joined;
  // A flag rather than joined.empty(), because an empty first text block still counts and the next
  // one must get its line feed.
  bool first = true;
  for (const Json& block : content) {
    if (jsonAt(block, "type") != "text") continue;
    if (!first) joined += '\n';
    first = false;
    if (const Json& text = jsonAt(block, "text"); text.is_string())
      joined += text.get<std::string>();
  }
  return std::string(trim(joined));
}

std::vector<Json> ClaudeResponse::toolUses() const {
  std::vector<Json> uses;
  for (const Json& block : content) {
    if (jsonAt(block, "type") == "tool_use") uses.push_back(block);
  }
  return uses;
}

namespace {

// One request over the shared store transport, its transport failures told
// apart for the retry decision. A coroutine of its own, so the transport is
// held by the frame and not by a closure that might go first.
asio::awaitable<ClaudeHttpReply> postOver(std::shared_ptr<const StoreTransport> transport,
                                          std::string uri, StringMap headers, std::string body) {
  StoreRequest request;
  request.method = "POST";
  request.uri = std::move(uri);
  request.headers = std::move(headers);
  request.body = std::move(body);
  // Declared outside the try block so that the body can be moved into the reply after the
  // handlers.
  StoreResponse response;
  try {
    response = co_await (*transport)(request);
  } catch (const StoreApiException& error) {
    if (error.failure() == TransportFailure::unreachable) {
      throw ClaudeTransportError(ClaudeTransportError::Kind::unreachable,
                                 reachDetail(error.message()));
    }
    if (error.failure() == TransportFailure::noAnswer) {
      throw ClaudeTransportError(ClaudeTransportError::Kind::noAnswer, error.message());
    }
    // Failures of other kinds, such as TLS errors, keep their type; create does not catch them, so
    // they are not retried.
    throw;
  }
  co_return ClaudeHttpReply{.body = std::move(response.body), .status = response.status};
}

}  // namespace

ClaudeTransport ioClaudeTransport(ClaudeTransportOptions options) {
  auto transport =
      std::make_shared<const StoreTransport>(makeIoStoreTransport(StoreTransportOptions{
          .connectTimeout = options.connectTimeout,
          .inactivityTimeout = options.answerTimeout,
          .extraTrustedCertificates = std::move(options.extraTrustedCertificates),
          .maxResponseBytes = options.maxResponseBytes,
      }));
  return [transport](std::string uri, StringMap headers, std::string body) {
    return postOver(transport, std::move(uri), std::move(headers), std::move(body));
  };
}

// Trailing slashes are stripped because create appends "/v1/messages". An empty transport or wait
// function is replaced by the default, so create can call both unchecked.
ClaudeClient::ClaudeClient(std::string apiKey, std::string baseUrl, Options options)
    : apiKey_(std::move(apiKey)), baseUrl_(std::move(baseUrl)), options_(std::move(options)) {
  while (baseUrl_.ends_with('/')) baseUrl_.pop_back();
  if (!options_.transport) options_.transport = ioClaudeTransport();
  if (!options_.wait) options_.wait = timerWait;
}

std::string ClaudeClient::requestBody(const Json& messages, const ClaudeModel& model,
                                      std::string_view system, const Request& request) {
  Json body{{"model", model.id},
            {"max_tokens", request.maxTokens},
            {"system", std::string(system)},
            {"messages", messages}};
  // tool_choice goes along only with a non-empty tool list, so a plain request carries neither
  // member.
  if (!request.tools.empty()) {
    body["tools"] = request.tools;
    body["tool_choice"] = Json{{"type", "auto"}};
  }
  if (request.effort) body["output_config"] = Json{{"effort", *request.effort}};
  body["cache_control"] = Json{{"type", "ephemeral"}};
  if (model.serverFallback) body["fallbacks"] = std::string(ClaudeModel::fallbacksBodyValue);
  return dumpJson(body);
}

// Prefers the service's own error.message and falls back to the trimmed raw body, for instance
// when a proxy answers with HTML. The text is not masked here; create does that before throwing.
std::string ClaudeClient::errorMessage(int status, std::string_view body) {
  std::optional<std::string> serviceMessage;
  Json json = Json::parse(body, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    const Json& error = jsonAt(json, "error");
    if (error.is_object()) {
      if (const Json& message = jsonAt(error, "message"); message.is_string()) {
        serviceMessage = message.get<std::string>();
      }
    }
  }
  std::string text = serviceMessage ? *serviceMessage : std::string(trim(body));
  switch (status) {
    case 401:
      return "Der API-Schlüssel wird nicht angenommen (401). " + text;
    case 403:
      return "Der API-Schlüssel darf das nicht (403). " + text;
    case 429:
      return "Rate-Limit der Claude API erreicht (429). " + text;
    default:
      return "Claude API: HTTP " + std::to_string(status) + ". " + text;
  }
}

// The model is taken by reference, so it must stay alive until the awaitable has been awaited;
// messages, system and request are owned by the coroutine.
asio::awaitable<ClaudeResponse> ClaudeClient::create(Json messages, const ClaudeModel& model,
                                                     std::string system, Request request) {
  const std::string body = requestBody(messages, model, system, request);
  StringMap headers{{"x-api-key", apiKey_},
                    {"anthropic-version", std::string(kApiVersion)},
                    {"content-type", "application/json"}};
  // The beta header and the body's "fallbacks" member hang on the same flag, so they are sent
  // together or not at all.
  if (model.serverFallback) {
    headers.set(std::string(ClaudeModel::betaHeader), std::string(ClaudeModel::serverFallbackBeta));
  }
  const std::string uri = baseUrl_ + "/v1/messages";
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kAttempts;
    // After the try block exactly one of reply and unreachable is set. The failure is only noted
    // in the handler because co_await is not allowed inside one, and the retry has to wait.
    std::optional<ClaudeHttpReply> reply;
    std::optional<std::string> unreachable;
    try {
      // Each attempt gets fresh copies since the transport takes its arguments by move; the
      // originals must stay intact for the next attempt.
      std::string attemptUri = uri;
      StringMap attemptHeaders = headers;
      std::string attemptBody = body;
      reply = co_await options_.transport(std::move(attemptUri), std::move(attemptHeaders),
                                          std::move(attemptBody));
    } catch (const ClaudeTransportError& error) {
      // Leaves the loop at once, without using up the remaining attempts.
      if (error.kind() == ClaudeTransportError::Kind::noAnswer) {
        throw ClaudeApiException("Claude API hat nicht rechtzeitig geantwortet.");
      }
      // A service that echoes what it got must not hand the key to the user.
      unreachable = maskSecret(error.detail(), apiKey_);
    }
    if (unreachable) {
      if (last) throw ClaudeApiException("Claude API nicht erreichbar: " + *unreachable);
    } else if (reply->status == 200) {
      co_return parseResponse(reply->body);
    } else if (last || !retriedStatus(reply->status)) {
      // Masking covers the finished message because errorMessage may have put the raw response
      // body into it.
      throw ClaudeApiException(maskSecret(errorMessage(reply->status, reply->body), apiKey_),
                               reply->status);
    }
    // The wait grows with the attempt: with the default of 2000 ms it is 2 s after the first and 4
    // s after the second. The third is the last and returns or throws before reaching this line.
    const std::chrono::milliseconds delay = options_.retryDelay * attempt;
    co_await options_.wait(delay);
  }
}

asio::awaitable<void> ClaudeClient::ping() {
  Json messages = Json::array({Json{{"role", "user"}, {"content", "ping"}}});
  const ClaudeModel& model = ClaudeModel::cheapest();
  std::string system = "Reply with OK.";
  // Effort is switched off explicitly, since Request defaults to "high" and would send
  // "output_config". The answer is discarded; returning without an exception is the result.
  Request request{.effort = std::nullopt, .maxTokens = 8};
  co_await create(std::move(messages), model, std::move(system), std::move(request));
}

asio::awaitable<AiMessagesReply> ClaudeClient::create(AiMessagesRequest request) {
  Request options{.effort = request.effort, .maxTokens = request.maxTokens, .tools = request.tools};
  // Messages and system are moved out, but the model stays in request, whose place in this
  // coroutine's frame keeps the reference valid during the call.
  ClaudeResponse response = co_await create(std::move(request.messages), request.model,
                                            std::move(request.system), std::move(options));
  // Only the joined text and the usage are passed on; the stop reason, refusal category and tool
  // calls end here.
  co_return AiMessagesReply{.text = response.text(), .usage = response.usage};
}

}  // namespace anvilo
