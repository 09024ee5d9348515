#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"

namespace anvilo {

// A failed API request. The server throws it from route handlers and writes
// {"error": message, "code": code} with the status; the client rebuilds it from
// a failed response (status 0 and code "offline" when the backend is unreachable).
class ApiException : public std::exception {
 public:
  ApiException(int statusCode, std::string message, std::optional<std::string> code = std::nullopt);

  static ApiException badRequest(std::string message);
  static ApiException notFound(std::string message);
  static ApiException conflict(std::string message);

  // Never fails: a body that is no object, or an "error" that is no text,
  // gives the message "Fehler <status>".
  static ApiException fromJson(int statusCode, const Json& body);

  Json toJson() const;
  // "ApiException(404 not_found): …", for logs.
  std::string toString() const;

  int statusCode() const { return statusCode_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& code() const { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const ApiException& other) const {
    return statusCode_ == other.statusCode_ && message_ == other.message_ && code_ == other.code_;
  }

 private:
  int statusCode_;
  std::string message_;
  std::optional<std::string> code_;
};

// One frame of the event stream: a topic and its data (null when there is none).
struct ApiEvent {
  std::string topic;
  Json data;
  // The whole frame, already encoded by the publisher, for events so frequent
  // and large that a Json tree would cost more than all else (the "log"
  // batches); the frame is then sent as it is and data stays null.
  std::shared_ptr<const std::string> encoded;

  // An event whose frame is `frame`, the text encode() would give for it.
  static ApiEvent preEncoded(std::string topic, std::string frame);

  // The JSON text {"topic": …, "data": …}; both keys always written.
  std::string encode() const;
  // The same, shared: the encoded frame itself where there is one.
  std::shared_ptr<const std::string> frame() const;
  // Nothing for a frame that is no JSON, no object, or has no text "topic".
  static std::optional<ApiEvent> decode(std::string_view text);
  std::string toString() const { return "ApiEvent(" + topic + ")"; }

  // Equal topics and equal frames, however each was made.
  bool operator==(const ApiEvent& other) const {
    return topic == other.topic && encode() == other.encode();
  }
};

// The value itself when it is an object, else an empty object.
Json asJsonMap(const Json& value);
// For a list: asJsonMap of every element (non-objects become empty objects, in
// place); for anything else an empty list.
Json asJsonList(const Json& value);

}  // namespace anvilo
