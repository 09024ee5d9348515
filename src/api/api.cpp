/*
 * Turns request errors and stream events into JSON and back, and coerces loosely typed JSON to the
 * shapes callers expect. An error written by toJson comes back equal through fromJson when given
 * the same status, which is not part of the body. An event goes out through encode or frame and
 * returns through decode, which fills data and never encoded.
 */
#include "api/api.h"

namespace anvilo {

ApiException::ApiException(int statusCode, std::string message, std::optional<std::string> code)
    : statusCode_(statusCode), message_(std::move(message)), code_(std::move(code)) {}

ApiException ApiException::badRequest(std::string message) {
  return {400, std::move(message), "bad_request"};
}

ApiException ApiException::notFound(std::string message) {
  return {404, std::move(message), "not_found"};
}

ApiException ApiException::conflict(std::string message) {
  return {409, std::move(message), "conflict"};
}

ApiException ApiException::fromJson(int statusCode, const Json& body) {
  // This default stands unless the body has a text "error": status 502 with a body that is no
  // object gives "Fehler 502" and no code.
  std::string message = "Fehler " + std::to_string(statusCode);
  std::optional<std::string> code;
  if (body.is_object()) {
    const Json& error = jsonAt(body, "error");
    if (error.is_string()) message = error.get<std::string>();
    const Json& codeValue = jsonAt(body, "code");
    if (codeValue.is_string()) code = codeValue.get<std::string>();
  }
  return {statusCode, std::move(message), std::move(code)};
}

Json ApiException::toJson() const {
  Json body = {{"error", message_}};
  // Without a code the key is left out rather than written as null.
  if (code_) body["code"] = *code_;
  return body;
}

std::string ApiException::toString() const {
  std::string head = std::to_string(statusCode_);
  if (code_) head += " " + *code_;
  return "ApiException(" + head + "): " + message_;
}

ApiEvent ApiEvent::preEncoded(std::string topic, std::string frame) {
  return ApiEvent{std::move(topic), nullptr, std::make_shared<const std::string>(std::move(frame))};
}

std::string ApiEvent::encode() const {
  if (encoded) return *encoded;
  return dumpJson(Json{{"topic", topic}, {"data", data}});
}

// Without a ready frame each call encodes anew, so keep the pointer when sending one event to
// several receivers.
std::shared_ptr<const std::string> ApiEvent::frame() const {
  if (encoded) return encoded;
  return std::make_shared<const std::string>(encode());
}

std::optional<ApiEvent> ApiEvent::decode(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which the next line tests.
  Json frame = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (frame.is_discarded() || !frame.is_object()) return std::nullopt;
  const Json& topic = jsonAt(frame, "topic");
  if (!topic.is_string()) return std::nullopt;
  // The data is moved out of the frame, not copied: a log batch holds
  // thousands of lines.
  auto data = frame.find("data");
  // `topic` refers into `frame`, so only the data member is moved out. A missing "data" becomes
  // null, just like an explicit null.
  return ApiEvent{topic.get<std::string>(), data != frame.end() ? std::move(*data) : Json()};
}

Json asJsonMap(const Json& value) { return value.is_object() ? value : Json::object(); }

Json asJsonList(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  // Non-objects are replaced, not skipped, so positions hold: [1, {"a": 2}] gives [{}, {"a": 2}].
  for (const Json& element : value) out.push_back(asJsonMap(element));
  return out;
}

}  // namespace anvilo
