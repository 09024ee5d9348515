/*
 * Sends one request per call and reduces the answer to its text.
 */
#include "client/text_providers.h"

#include <utility>

#include "api/api.h"
#include "client/http_api_transport.h"

namespace anvilo::client {

namespace {

QCoro::Task<std::string> textOf(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  const Json& text = jsonAt(answer, "text");
  // A "text" of another type also reads as empty, so the conversion cannot throw.
  co_return text.is_string() ? text.get<std::string>() : std::string();
}

}  // namespace

QCoro::Task<std::string> runLogText(ApiClient& api, std::string runId) {
  return textOf(api.getMap("/runs/" + encodeUriComponent(runId) + "/log/text"));
}

QCoro::Task<std::string> commandPreview(ApiClient& api, std::string keyJsonText) {
  // Parsed in a plain function, so bad JSON throws from the call itself and not when the task is
  // awaited.
  Json body = Json::parse(keyJsonText);
  return textOf(api.postMap("/builds/preview", std::move(body)));
}

}  // namespace anvilo::client
