/*
 * Matches API requests against a table of patterns, runs the handler of the route that fits, and
 * gives handlers checked access to body, query and path values. Patterns and request paths are cut
 * by the same splitPath, compared segment by segment while still percent-encoded, and decoded once
 * a route is chosen. dispatch is a thin layer over dispatchReply, which turns type and range
 * errors of a handler into a 400. The accessors of ApiRequest report unusable input by throwing
 * ApiException.
 */
#include "server/api_router.h"

#include <stdexcept>

#include "core/utf8.h"

namespace anvilo {

namespace {

// Fixed texts for the client: dispatchReply drops the what() of the caught exception in favour of
// these.
constexpr std::string_view kWrongType = "Die Anfrage enthält einen Wert vom falschen Typ.";
constexpr std::string_view kOutOfRange =
    "Die Anfrage enthält einen Wert außerhalb des erlaubten Bereichs.";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Captured parameters of `route` for the path's segments, or nothing when the
// route's pattern does not fit. Values stay encoded until the route is chosen.
std::optional<std::vector<std::pair<std::string, std::string>>> matchRoute(
    const Route& route, const std::vector<std::string>& segments) {
  // A parameter stands for exactly one segment: "/projects/:id" fits "/projects/7", but neither
  // "/projects" nor "/projects/7/x".
  if (segments.size() != route.segments.size()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> captured;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& expected = route.segments[i];
    if (expected.starts_with(':')) {
      captured.emplace_back(expected.substr(1), segments[i]);
    } else if (expected != segments[i]) {
      // Literal segments are compared as sent, without decoding: "/conf%69g" does not fit
      // "/config".
      return std::nullopt;
    }
  }
  return captured;
}

}  // namespace

const Json& ApiRequest::json() const {
  // Static, because the caller gets a reference that must outlive this call.
  static const Json empty = Json::object();
  return body.is_object() ? body : empty;
}

const Json& ApiRequest::member(std::string_view name) const { return jsonAt(body, name); }

std::string ApiRequest::takeText(std::string_view name) {
  if (body.is_object()) {
    auto found = body.find(name);
    if (found != body.end() && found->is_string()) {
      // get_ref yields the stored string itself, hence the non-const method. The member keeps its
      // string type, so a second call for the same name does not throw but returns what the move
      // left.
      return std::move(found->get_ref<std::string&>());
    }
  }
  throwMissingField(name);
}

std::string ApiRequest::pathField(std::string_view name) const {
  // The type is checked first, so a missing member is reported as missing and the NUL check gets
  // real text.
  std::string path = field<std::string>(name);
  requireNoNulInPath(path, name);
  return path;
}

std::optional<std::string> ApiRequest::optionalPath(std::string_view name) const {
  std::optional<std::string> path = optional<std::string>(name);
  if (path) requireNoNulInPath(*path, name);
  return path;
}

std::optional<std::string> ApiRequest::queryPath(std::string_view name) const {
  const std::string* value = query.find(name);
  // Missing and empty differ here: "?path=" yields an empty string, not nothing.
  if (value == nullptr) return std::nullopt;
  requireNoNulInPath(*value, name);
  return *value;
}

void requireNoNulInPath(std::string_view path, std::string_view name) {
  if (path.find('\0') == std::string_view::npos) return;
  throw ApiException::badRequest("Feld „" + std::string(name) + "\" enthält ein NUL-Zeichen.");
}

void ApiRequest::throwMissingField(std::string_view name) {
  throw ApiException::badRequest("Feld „" + std::string(name) +
                                 "\" fehlt oder hat den falschen Typ.");
}

std::string ApiRequest::param(std::string_view name) const {
  const std::string* value = params.find(name);
  // splitPath drops empty pieces, so a parameter captured by the router has text; for a routed
  // request this catches a name the pattern does not contain.
  if (value == nullptr || value->empty()) {
    throw ApiException::badRequest("Pfadparameter " + std::string(name) + " fehlt.");
  }
  return *value;
}

ApiRequest ApiRequest::withParams(StringMap newParams) const {
  ApiRequest copy = *this;
  copy.params = std::move(newParams);
  return copy;
}

void ApiRouter::get(std::string_view pattern, ApiHandler handler) {
  add("GET", pattern, std::move(handler));
}

void ApiRouter::post(std::string_view pattern, ApiHandler handler) {
  add("POST", pattern, std::move(handler));
}

void ApiRouter::put(std::string_view pattern, ApiHandler handler) {
  add("PUT", pattern, std::move(handler));
}

void ApiRouter::del(std::string_view pattern, ApiHandler handler) {
  add("DELETE", pattern, std::move(handler));
}

void ApiRouter::getEncoded(std::string_view pattern, ApiEncodedHandler handler) {
  // The plain handler stays empty; dispatchReply looks at encodedHandler first to choose between
  // the two.
  add("GET", pattern, nullptr, std::move(handler));
}

void ApiRouter::add(std::string method, std::string_view pattern, ApiHandler handler,
                    ApiEncodedHandler encodedHandler) {
  // The pattern is cut once here and not per request. The order of the calls is the order of the
  // search, so a literal route must be added before a parameter route of the same method that
  // would also fit it.
  routes_.push_back(Route{std::move(method), std::string(pattern), splitPath(pattern),
                          std::move(handler), std::move(encodedHandler)});
}

boost::asio::awaitable<std::optional<Json>> ApiRouter::dispatch(ApiRequest request) const {
  ApiReply reply = co_await dispatchReply(std::move(request));
  // Costs a full parse of the encoded text; dispatchReply avoids it.
  if (reply.encoded) co_return Json::parse(*reply.encoded->text());
  co_return std::move(reply.json);
}

boost::asio::awaitable<ApiReply> ApiRouter::dispatchReply(ApiRequest request) const {
  const std::vector<std::string> segments = splitPath(request.path);
  bool pathKnown = false;
  for (const Route& route : routes_) {
    auto captured = matchRoute(route, segments);
    if (!captured) continue;
    if (route.method != request.method) {
      // Only remembered, because a later route may fit both path and method. With GET and DELETE
      // on "/items/:id", a DELETE passes the GET entry first and must not end in a 405 there.
      pathKnown = true;
      continue;
    }
    StringMap params;
    // Decoding after the split keeps "a%2Fb" one segment with the value "a/b". It happens outside
    // the try block, so its std::invalid_argument reaches the caller unchanged.
    for (auto& [name, value] : *captured) params.set(std::move(name), percentDecodeUtf8(value));
    // Handed on, not copied: a body may be large.
    request.params = std::move(params);
    // Named results, not awaits inside the braces: GCC 12 mishandles
    // temporaries around a co_await.
    ApiReply reply;
    // The request is moved into the handler below, so nothing after this point may read it; each
    // way out of the block leaves the loop.
    try {
      if (route.encodedHandler) {
        reply.encoded = co_await route.encodedHandler(std::move(request));
      } else {
        reply.json = co_await route.handler(std::move(request));
      }
    } catch (const nlohmann::json::parse_error&) {
      // parse_error derives from json::exception, so this clause must come first, or the next one
      // would report broken JSON as a wrong type.
      throw;
    } catch (const nlohmann::json::exception&) {
      // A reader met a value of another type than it expected, or a member or
      // element that is not there: what the client sent does not fit.
      throw ApiException::badRequest(std::string(kWrongType));
    } catch (const std::out_of_range&) {
      throw ApiException::badRequest(std::string(kOutOfRange));
    }
    co_return reply;
  }
  if (pathKnown) {
    throw ApiException(405, "Methode " + request.method + " nicht erlaubt.", "method");
  }
  throw ApiException::notFound("Unbekannter Pfad " + request.path + ".");
}

std::vector<std::string> ApiRouter::routes() const {
  std::vector<std::string> out;
  out.reserve(routes_.size());
  for (const Route& route : routes_) out.push_back(route.method + " " + route.pattern);
  return out;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Leading, doubled and trailing slashes leave no segment: "/a//b/" gives "a" and "b", while
    // "/" and an empty path give an empty list.
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

std::string percentDecodeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters, so "%4" at the end fails. The low digit is read only
    // after the high one passed, which also proves that it lies within the text.
    int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) throw std::invalid_argument("Ungültige Prozent-Kodierung in " + std::string(text));
    // "%C3" gives 12 * 16 + 3 = 195, the first byte of "ü"; "%BC" supplies the second.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole result, because one escape may hold just a part of a character.
  if (!isValidUtf8(out)) throw std::invalid_argument("Kein gültiges UTF-8: " + std::string(text));
  return out;
}

}  // namespace anvilo
