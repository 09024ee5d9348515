/*
 * Builds a path from the project id, posts or gets JSON and decodes the answer into a typed
 * result. The requests are coroutines that take their arguments by value, because their bodies go
 * on after the caller's expression has ended. API failures pass through untouched. A failed test
 * or save can also arrive inside a normal answer: the first is thrown as StoreTestFailure, the
 * second returned as text.
 */
#include "client/store_secrets_api.h"

#include <utility>

#include "core/json_utils.h"
#include "core/uri_encoding.h"

namespace anvilo::client {

// The id "a/b" gives "/projects/a%2Fb/store-secrets"; the posting methods append their own last
// segment.
std::string StoreSecretsApi::base(const std::string& projectId) {
  return "/projects/" + encodeUriComponent(projectId) + "/store-secrets";
}

QCoro::Task<StoreSecretsStatus> StoreSecretsApi::status(std::string projectId) const {
  QCoro::Task<Json> request = api_.getMap(base(projectId));
  const Json answer = co_await std::move(request);
  co_return StoreSecretsStatus::fromJson(answer);
}

QCoro::Task<std::set<StoreSecret>> StoreSecretsApi::stored(std::string projectId) const {
  QCoro::Task<StoreSecretsStatus> request = status(std::move(projectId));
  const StoreSecretsStatus answer = co_await std::move(request);
  // The set gives up the order of the answer's list, so callers can only ask for membership.
  co_return std::set<StoreSecret>(answer.stored.begin(), answer.stored.end());
}

QCoro::Task<std::string> StoreSecretsApi::test(std::string projectId, StoreSecret secret,
                                               std::optional<SecretInput> input,
                                               std::map<std::string, std::string> params) const {
  Json body = Json::object();
  body["secret"] = std::string(wire(secret));
  if (input) body["input"] = input->toJson();
  Json paramsJson = Json::object();
  for (auto& [key, value] : params) paramsJson[key] = value;
  // Sent even without parameters, then as an empty object, whereas a missing input leaves its key
  // out.
  body["params"] = std::move(paramsJson);
  QCoro::Task<Json> request = api_.postMap(base(projectId) + "/test", std::move(body));
  const Json answer = co_await std::move(request);
  // Read before "ok" is looked at, since the text serves both outcomes: the result and the
  // exception.
  const Json& message = jsonAt(answer, "message");
  std::string text = message.is_null() ? std::string() : message.get<std::string>();
  // Compared as JSON values, so a missing "ok", null, the number 1 and the text "true" all count
  // as failed.
  if (jsonAt(answer, "ok") != Json(true)) throw StoreTestFailure(std::move(text));
  co_return text;
}

QCoro::Task<SecretFileInfo> StoreSecretsApi::inspectFile(std::string projectId, StoreSecret secret,
                                                         std::string path) const {
  Json body{{"secret", std::string(wire(secret))}, {"path", std::move(path)}};
  QCoro::Task<Json> request = api_.postMap(base(projectId) + "/inspect", std::move(body));
  const Json answer = co_await std::move(request);
  co_return SecretFileInfo::fromJson(answer);
}

QCoro::Task<std::optional<std::string>> StoreSecretsApi::save(
    std::string projectId, std::set<StoreSecret> remove,
    std::map<StoreSecret, SecretInput> write) const {
  // Both keys are sent even when empty: removing one secret and writing none gives a list of one
  // and an empty object.
  Json removals = Json::array();
  for (StoreSecret secret : remove) removals.push_back(std::string(wire(secret)));
  Json writes = Json::object();
  for (const auto& [secret, input] : write) writes[std::string(wire(secret))] = input.toJson();
  Json body{{"remove", std::move(removals)}, {"write", std::move(writes)}};
  QCoro::Task<Json> request = api_.postMap(base(projectId) + "/save", std::move(body));
  const Json answer = co_await std::move(request);
  const Json& error = jsonAt(answer, "error");
  // An empty error text is still an error, so callers must test for a value and not for a
  // non-empty text.
  if (error.is_null()) co_return std::nullopt;
  co_return error.get<std::string>();
}

QCoro::Task<SecretFileInfo> StoreSecretsApi::generateSparkleKey(std::string projectId) const {
  QCoro::Task<Json> request = api_.postMap(base(projectId) + "/sparkle-key");
  const Json answer = co_await std::move(request);
  co_return SecretFileInfo::fromJson(answer);
}

}  // namespace anvilo::client
