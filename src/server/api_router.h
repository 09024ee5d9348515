#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/string_map.h"
#include "server/encoded_json.h"

namespace anvilo {

// Tags for ApiRequest::field and ApiRequest::optional: a member that must be a
// JSON object or a JSON list. Both yield the member as Json.
struct JsonObject {};
struct JsonList {};

namespace detail {

// What a body member must be to count as a T, and how it is read.
template <typename T>
struct JsonFieldType;

template <>
struct JsonFieldType<std::string> {
  using Value = std::string;
  static bool matches(const Json& value) { return value.is_string(); }
  static Value read(const Json& value) { return value.get<std::string>(); }
};

template <>
struct JsonFieldType<bool> {
  using Value = bool;
  static bool matches(const Json& value) { return value.is_boolean(); }
  static Value read(const Json& value) { return value.get<bool>(); }
};

// Integers only: 5.0 is a real, not an integer. A value outside the range of T
// is not a T either.
template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonFieldType<T> {
  using Value = T;
  static bool matches(const Json& value) {
    if (value.is_number_unsigned()) {
      return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    }
    if (!value.is_number_integer()) return false;
    int64_t number = value.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      return number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max();
    } else {
      return number >= 0 && static_cast<uint64_t>(number) <= std::numeric_limits<T>::max();
    }
  }
  static Value read(const Json& value) { return value.get<T>(); }
};

// Any number, integers included.
template <>
struct JsonFieldType<double> {
  using Value = double;
  static bool matches(const Json& value) { return value.is_number(); }
  static Value read(const Json& value) { return value.get<double>(); }
};

template <>
struct JsonFieldType<JsonObject> {
  using Value = Json;
  static bool matches(const Json& value) { return value.is_object(); }
  static Value read(const Json& value) { return value; }
};

template <>
struct JsonFieldType<JsonList> {
  using Value = Json;
  static bool matches(const Json& value) { return value.is_array(); }
  static Value read(const Json& value) { return value; }
};

}  // namespace detail

// One API request as the route handlers see it. The server builds it; the
// router hands it on to the handler with the path parameters filled in.
struct ApiRequest {
  std::string method;
  // Below the prefix "/api/v1"; "/" when nothing remains; still percent-encoded.
  std::string path = "/";
  // Query parameters, decoded.
  StringMap query;
  // The decoded JSON body; null when there is none.
  Json body;
  // Path parameters, decoded; filled by the router.
  StringMap params;
  // Came in through the remote-access server.
  bool remote = false;
  // The client's IP address ("?" when the connection does not tell it); limits
  // on password guesses count per address.
  std::string clientAddress = "?";

  // The body when it is an object, else an empty object; no copy.
  const Json& json() const;

  // The body member `name` when it is a T (std::string, bool, an integer type,
  // double, JsonObject or JsonList); null and a missing member never are.
  // Otherwise throws 400 „Feld „<name>" fehlt oder hat den falschen Typ.".
  template <typename T>
  typename detail::JsonFieldType<T>::Value field(std::string_view name) const {
    const Json& value = member(name);
    if (!detail::JsonFieldType<T>::matches(value)) throwMissingField(name);
    return detail::JsonFieldType<T>::read(value);
  }

  // As field, but a member of another type counts as absent: nothing.
  template <typename T>
  std::optional<typename detail::JsonFieldType<T>::Value> optional(std::string_view name) const {
    const Json& value = member(name);
    if (!detail::JsonFieldType<T>::matches(value)) return std::nullopt;
    return detail::JsonFieldType<T>::read(value);
  }

  // The body member `name` as a path: as field<std::string>, but a text with a
  // NUL byte throws 400 „Feld „<name>" enthält ein NUL-Zeichen.": the system
  // would cut it short there and so reach another file than the one named.
  std::string pathField(std::string_view name) const;
  // As optional<std::string>, with the same refusal of a NUL byte.
  std::optional<std::string> optionalPath(std::string_view name) const;
  // The query parameter `name` as a path; nothing when it is missing; a NUL
  // byte refused the same way.
  std::optional<std::string> queryPath(std::string_view name) const;

  // As field<std::string>, but moves the text out of the body instead of
  // copying it (a large upload); the member is left empty.
  std::string takeText(std::string_view name);

  // The path parameter `name`; throws 400 "Pfadparameter <name> fehlt." when it
  // is missing or empty.
  std::string param(std::string_view name) const;

  // A copy with the parameters replaced.
  ApiRequest withParams(StringMap newParams) const;

  bool operator==(const ApiRequest&) const = default;

 private:
  const Json& member(std::string_view name) const;
  [[noreturn]] static void throwMissingField(std::string_view name);
};

// Throws the 400 of ApiRequest::pathField when `path`, the value of the request
// member `name`, holds a NUL byte; for paths inside records of a body.
void requireNoNulInPath(std::string_view path, std::string_view name);

// A route's handler: a JSON answer (object or list), or nothing for 204.
// Failures are ApiExceptions; anything else becomes a 500.
using ApiHandler = std::function<boost::asio::awaitable<std::optional<Json>>(ApiRequest)>;

// A route's handler whose answer is JSON text it keeps encoded (a large list
// sent again and again); never null. Failures as for ApiHandler.
using ApiEncodedHandler =
    std::function<boost::asio::awaitable<std::shared_ptr<const EncodedJson>>(ApiRequest)>;

// What a route answered: JSON, JSON already encoded, or neither (204).
struct ApiReply {
  std::optional<Json> json;
  std::shared_ptr<const EncodedJson> encoded;
};

// One entry of the route table; exactly one of the handlers is set.
struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;
  ApiHandler handler;
  ApiEncodedHandler encodedHandler;
};

// The API's route table. Filled once while the backend is assembled, then only
// read; the first route whose pattern and method fit a request wins.
class ApiRouter {
 public:
  // A pattern starts with "/"; a segment beginning with ":" is a named
  // parameter, as in "/config/projects/:id".
  void get(std::string_view pattern, ApiHandler handler);
  void post(std::string_view pattern, ApiHandler handler);
  void put(std::string_view pattern, ApiHandler handler);
  // DELETE ("delete" is taken by the language).
  void del(std::string_view pattern, ApiHandler handler);
  // GET with an answer the handler keeps encoded.
  void getEncoded(std::string_view pattern, ApiEncodedHandler handler);

  // Runs the first route that fits and yields its result. Throws 405 "Methode
  // <method> nicht erlaubt." when the path is known for other methods only,
  // else 404 "Unbekannter Pfad <path>.". A parameter that is no valid
  // percent-encoded UTF-8 throws std::invalid_argument (a format error). A
  // JSON type or range error (nlohmann's, std::out_of_range) that escapes the
  // handler is the request's: 400 „Die Anfrage enthält einen Wert vom falschen
  // Typ." or „… außerhalb des erlaubten Bereichs.", never an internal error.
  boost::asio::awaitable<ApiReply> dispatchReply(ApiRequest request) const;
  // As dispatchReply, with an encoded answer read back as JSON.
  boost::asio::awaitable<std::optional<Json>> dispatch(ApiRequest request) const;

  // "<METHOD> <pattern>" per route, in table order.
  std::vector<std::string> routes() const;

 private:
  void add(std::string method, std::string_view pattern, ApiHandler handler,
           ApiEncodedHandler encodedHandler = nullptr);

  std::vector<Route> routes_;
};

// A path or pattern cut at every "/", empty pieces dropped.
std::vector<std::string> splitPath(std::string_view path);

// Percent-decodes the text ("+" stays "+"); the bytes must form valid UTF-8.
// Throws std::invalid_argument for a broken escape or invalid UTF-8.
std::string percentDecodeUtf8(std::string_view text);

}  // namespace anvilo
