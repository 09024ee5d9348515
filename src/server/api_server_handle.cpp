// The handling of one request, from the security headers to the error
// envelope. Free of the HTTP library: the sessions turn wire messages into
// IncomingRequest and Answer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/json_input.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "core/utf8.h"
#include "server/api_router.h"
#include "server/api_server_internal.h"

namespace anvilo {

namespace fs = std::filesystem;
using detail::Answer;
using detail::IncomingRequest;

namespace {

constexpr std::string_view kPrefix = "/api/v1";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";

ApiException methodNotAllowed(std::string_view method) {
  return ApiException(405, "Methode " + std::string(method) + " nicht erlaubt.", "method");
}

ApiException unknownPath(std::string_view path) {
  return ApiException::notFound("Unbekannter Pfad " + std::string(path) + ".");
}

void setJson(Answer& answer, unsigned status, std::string body) {
  answer.status = status;
  answer.file.reset();
  answer.set("Content-Type", std::string(kJsonType));
  answer.body = std::move(body);
  answer.encoded.reset();
  answer.sharedBody.reset();
}

// The same headers as setJson: an encoded answer is the text setJson would
// have been given.
void setEncoded(Answer& answer, std::shared_ptr<const EncodedJson> encoded) {
  setJson(answer, 200, {});
  answer.encoded = std::move(encoded);
}

void setEmpty(Answer& answer, unsigned status) {
  answer.status = status;
  answer.file.reset();
  answer.erase("Content-Type");
  answer.body.clear();
  answer.encoded.reset();
  answer.sharedBody.reset();
}

// The value after "Bearer " of the authorization header, trimmed.
std::optional<std::string> bearerToken(const IncomingRequest& request) {
  const std::string* authorization = request.header("authorization");
  if (authorization == nullptr || !authorization->starts_with("Bearer ")) return std::nullopt;
  return std::string(trim(std::string_view(*authorization).substr(7)));
}

// The token of an API request (`rest` is the path below the prefix): the
// bearer token, or for the event socket, which browsers cannot give headers,
// the query parameter "token".
std::optional<std::string> apiToken(const IncomingRequest& request, std::string_view rest) {
  std::optional<std::string> token = bearerToken(request);
  if (!token && rest == "/events") {
    if (const std::string* value = request.query.find("token")) token = *value;
  }
  return token;
}

// "/mcp" takes the endpoint's own token or the server's; never a query token.
bool mcpAdmits(const ApiServer::Core& core, const IncomingRequest& request) {
  std::optional<std::string> token = bearerToken(request);
  return (core.mcp.accepts && core.mcp.accepts(token)) || core.auth.isValid(token);
}

bool isApiPath(std::string_view path) {
  return path == kPrefix ||
         (path.starts_with(kPrefix) && path.substr(kPrefix.size()).starts_with('/'));
}

// Opens the file of a download unless its maker handed it over open; a file
// that vanished since it was looked at answers `missing`, and so does one
// swapped for a link since then: a download never follows a link that its
// check did not see.
void openDownloadFile(Answer& answer, const ApiException& missing) {
  if (answer.file->opened) {
    answer.fileHandle = detail::FileHandle(answer.file->opened.release());
    return;
  }
  std::error_code error;
  answer.fileHandle = detail::openRegularFile(answer.file->path, error, /*followLastLink=*/false);
  if (!error) return;
  if (detail::isMissingFile(error)) throw missing;
  throw std::system_error(error);
}

// Bytes read from the wire as text; invalid UTF-8 is a format error.
const std::string& utf8Text(const std::string& bytes) {
  if (!isValidUtf8(bytes)) throw std::invalid_argument("Der Body ist kein gültiges UTF-8.");
  return bytes;
}

// A body as JSON, within the server's limits; a format error otherwise.
Json parseBody(const ApiServer::Core& core, std::string_view text) {
  const ApiServerLimits& limits = core.options.limits;
  return parseJsonInput(text, {.maxDepth = limits.maxJsonDepth, .maxValues = limits.maxJsonValues});
}

// Gives the memory of a body back once it was parsed: the handler may run
// for a while, and an upload is large.
void releaseBody(IncomingRequest& request) { std::string().swap(request.body); }

// The port of an authority as a number; a missing one is the fallback (the
// scheme's default). Digits only by the grammar, but the number must name a
// port: none otherwise.
std::optional<unsigned> portOf(boost::urls::authority_view authority, unsigned fallback) {
  if (!authority.has_port()) return fallback;
  const std::string_view port = authority.port();
  unsigned number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return std::nullopt;
  }
  return number;
}

// An Origin names the page that sends the request: scheme, host and an
// optional port, nothing more ("null" for pages without one). Only an http or
// https page of this machine passes, and its host is compared whole, so
// "http://localhost.evil.example" or "http://evil.example/?localhost" stay
// foreign. A percent-encoded host is compared as written and never matches.
bool isLoopbackOrigin(std::string_view origin) {
  auto url = boost::urls::parse_absolute_uri(origin);
  if (!url || !url->has_authority()) return false;
  const std::string scheme = toLowerAscii(url->scheme());
  if (scheme != "http" && scheme != "https") return false;
  if (url->has_userinfo() || !url->encoded_path().empty() || url->has_query()) return false;
  if (!portOf(url->authority(), 0)) return false;
  const std::string host = toLowerAscii(url->encoded_host());
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Whether an Origin names this server as the request reached it: the scheme
// the server speaks and the host and port of the request's Host header (a
// browser sends both for the page it shows). Host names compare without
// regard to letter case, a port left out is the scheme's default.
bool isOwnOrigin(std::string_view origin, const std::string* host, bool tls) {
  if (host == nullptr) return false;
  auto url = boost::urls::parse_absolute_uri(origin);
  auto own = boost::urls::parse_authority(*host);
  if (!url || !url->has_authority() || !own) return false;
  if (url->has_userinfo() || !url->encoded_path().empty() || url->has_query() ||
      own->has_userinfo()) {
    return false;
  }
  const std::string_view scheme = tls ? "https" : "http";
  if (!equalsIgnoreCaseAscii(url->scheme(), scheme)) return false;
  const unsigned fallback = tls ? 443 : 80;
  const std::optional<unsigned> port = portOf(url->authority(), fallback);
  const std::optional<unsigned> ownPort = portOf(*own, fallback);
  return port && ownPort && *port == *ownPort &&
         equalsIgnoreCaseAscii(url->encoded_host(), own->encoded_host()) &&
         !url->encoded_host().empty();
}

// A login is a JSON post of the server's own page. A web page elsewhere may
// make a browser in the same network send a form or text/plain post to any
// address without asking first; refusing those and every foreign Origin keeps
// such pages from guessing passwords through a visitor's browser.
void checkLoginRequest(const ApiServer::Core& core, const IncomingRequest& request) {
  const std::string* origin = request.header("origin");
  if (origin != nullptr && !isOwnOrigin(*origin, request.header("host"), core.tls != nullptr)) {
    throw ApiException(403, "Fremder Origin.", "forbidden");
  }
  const std::string* contentType = request.header("content-type");
  const std::string_view mediaType =
      contentType == nullptr
          ? std::string_view()
          : trim(std::string_view(*contentType).substr(0, contentType->find(';')));
  if (!equalsIgnoreCaseAscii(mediaType, "application/json")) {
    throw ApiException::badRequest("Die Anmeldung erwartet JSON (Content-Type: application/json).");
  }
}

std::string webContentType(const fs::path& file) {
  std::string name = file.filename().string();
  size_t dot = name.rfind('.');
  std::string ending = dot == std::string::npos ? "" : toLowerAscii(name.substr(dot + 1));
  static const std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff2", "font/woff2"},
      {"bin", "application/octet-stream"},
      {"frag", "application/octet-stream"},
  }};
  for (const auto& [key, type] : types) {
    if (key == ending) return std::string(type);
  }
  return "application/octet-stream";
}

// The web file at the path, opened, or nothing when there is none; other
// failures (no permission, …) are thrown.
detail::FileHandle openWebFile(const fs::path& path) {
  std::error_code error;
  detail::FileHandle handle = detail::openRegularFile(path, error);
  if (error && !detail::isMissingFile(error)) throw std::system_error(error);
  return handle;
}

// Whether a Host header is a plain host name or IPv4 address with an optional
// port: only such a value is written into the policy, so that no client can
// add sources or directives of its own through it (IPv6 literals have no
// place in a policy's source list).
bool isPlainHost(std::string_view host) {
  auto authority = boost::urls::parse_authority(host);
  if (!authority || authority->has_userinfo() || authority->encoded_host().empty() ||
      !portOf(*authority, 1)) {
    return false;
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
}

// The policy of the web interface: its own files only, no inline script or
// style attribute, no framing. The event socket is named by its exact origin
// (the page's host as the browser asked for it) because not every browser
// counts a WebSocket of the page's own host as 'self'.
std::string webContentSecurityPolicy(const std::string* host, bool tls) {
  std::string connect = "'self'";
  if (host != nullptr && isPlainHost(*host)) {
    connect += std::string(tls ? " wss://" : " ws://") + toLowerAscii(*host);
  }
  return "default-src 'self'; connect-src " + connect +
         "; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; object-src 'none'";
}

// A file of the web root for GET and HEAD; every unknown path gets the start
// page of the single-page interface.
void serveWebFile(const fs::path& webRoot, const IncomingRequest& request, Answer& answer) {
  std::string decoded = percentDecodeUtf8(request.path);
  std::vector<std::string> segments;
  for (std::string& segment : splitPath(decoded)) {
    if (segment == ".") continue;
    if (segment == ".." || segment.find('\0') != std::string::npos) throw unknownPath(request.path);
    segments.push_back(std::move(segment));
  }
  fs::path root = fs::absolute(webRoot);
  fs::path file = root;
  for (const std::string& segment : segments) file /= segment;
  // Looking and opening are one step: a file that goes away in between is
  // treated as never there.
  detail::FileHandle handle;
  if (!segments.empty()) handle = openWebFile(file);
  if (!handle) {
    file = root / "index.html";
    handle = openWebFile(file);
  }
  if (!handle) throw ApiException::notFound("Die Web-Oberfläche fehlt in diesem Build.");

  std::string name = file.filename().string();
  answer.status = 200;
  answer.set("Cache-Control", name == "index.html" || name == "flutter_service_worker.js"
                                  ? "no-cache"
                                  : "max-age=300");
  // Caches must not hand a compressed copy to a client that cannot read it.
  answer.set("Vary", "Accept-Encoding");
  answer.file = FileAnswer{file, webContentType(file), {}, {}};
  answer.fileHandle = std::move(handle);
  answer.webFile = true;
}

}  // namespace

namespace detail {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileHandle openRegularFile(const fs::path& path, std::error_code& error, bool followLastLink) {
  error.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLastLink ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    // A link where none may be followed is no file to send.
    error = errno == ELOOP && !followLastLink
                ? std::make_error_code(std::errc::no_such_file_or_directory)
                : std::error_code(errno, std::generic_category());
    return FileHandle();
  }
  FileHandle handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return FileHandle();
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return FileHandle();
  }
  return handle;
}

bool isMissingFile(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

const std::string* IncomingRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

void Answer::set(std::string_view name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (equalsIgnoreCaseAscii(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

const std::string* Answer::find(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCaseAscii(key, name)) return &value;
  }
  return nullptr;
}

void Answer::erase(std::string_view name) {
  std::erase_if(headers,
                [&](const auto& entry) { return equalsIgnoreCaseAscii(entry.first, name); });
}

std::pair<std::string, StringMap> splitTarget(std::string_view target) {
  size_t question = target.find('?');
  std::string path(target.substr(0, question));
  StringMap query;
  if (question == std::string_view::npos) return {std::move(path), std::move(query)};
  // Forms decode leniently: a broken escape stays as it was written.
  auto decode = [](std::string_view text) {
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '+') {
        out.push_back(' ');
      } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
                 hex(text[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
        i += 2;
      } else {
        out.push_back(c);
      }
    }
    return out;
  };
  std::string_view rest = target.substr(question + 1);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string name = decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1));
    query.set(std::move(name), std::move(value));
  }
  return {std::move(path), std::move(query)};
}

bool acceptsGzip(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    size_t semicolon = item.find(';');
    if (!equalsIgnoreCaseAscii(trim(item.substr(0, semicolon)), "gzip")) continue;
    if (semicolon == std::string_view::npos) return true;
    // "gzip;q=0" refuses it.
    std::string parameters = toLowerAscii(item.substr(semicolon + 1));
    std::string_view q = trim(parameters);
    if (!q.starts_with("q=")) return true;
    q.remove_prefix(2);
    return q.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

std::string gzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper instead of zlib's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip nicht verfügbar.");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip fehlgeschlagen.");
  return out;
}

GzipStream::GzipStream() : stream_(std::make_unique<z_stream>()) {
  // 15 window bits plus 16: a gzip wrapper instead of zlib's.
  if (deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip nicht verfügbar.");
  }
}

GzipStream::~GzipStream() { deflateEnd(stream_.get()); }

std::string GzipStream::compress(std::string_view data, bool finish) {
  std::string out;
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_->avail_in = static_cast<uInt>(data.size());
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    stream_->next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream_->avail_out = static_cast<uInt>(chunk.size());
    const int result = deflate(stream_.get(), finish ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip fehlgeschlagen.");
    out.append(chunk.data(), chunk.size() - stream_->avail_out);
    // A full buffer may hold back more output; the end needs Z_STREAM_END.
    if (stream_->avail_out == 0) continue;
    if (finish && result != Z_STREAM_END) continue;
    break;
  }
  return out;
}

}  // namespace detail

ApiServer::Core::Core(boost::asio::any_io_executor executor, ApiRouter& router, EventHub& events,
                      ApiAuth auth, McpHook mcp, ApiServerOptions options)
    : executor(std::move(executor)),
      router(router),
      events(events),
      auth(std::move(auth)),
      mcp(std::move(mcp)),
      options(std::move(options)) {}

Answer ApiServer::Core::errorAnswer(const ApiException& error) const {
  Answer answer;
  answer.set("Cache-Control", "no-store");
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set("X-Frame-Options", "DENY");
  answer.set("Referrer-Policy", "no-referrer");
  setJson(answer, static_cast<unsigned>(error.statusCode()), dumpJson(error.toJson()));
  return answer;
}

namespace {

// The steps of the handling up to the answer; failures are thrown and turned
// into the envelope by the caller.
boost::asio::awaitable<void> handleSteps(ApiServer::Core& core, IncomingRequest& request,
                                         Answer& answer) {
  const std::string& method = request.method;
  const std::string& path = request.path;

  if (path == "/mcp") {
    if (!mcpAdmits(core, request)) {
      answer.set("www-authenticate", "Bearer");
      throw ApiException(401, "Token fehlt oder ist falsch (Einstellungen → MCP-Server).",
                         "unauthorized");
    }
    const std::string* origin = request.header("origin");
    if (!core.options.remote && origin != nullptr && !isLoopbackOrigin(*origin)) {
      throw ApiException(403, "Fremder Origin.", "forbidden");
    }
    if (method != "POST") {
      answer.set("allow", "POST");
      throw methodNotAllowed(method);
    }
    if (!core.mcp.handle) throw unknownPath(path);
    // Handed over, not copied; invalid UTF-8 is a format error.
    std::string body = std::move(request.body);
    utf8Text(body);
    std::optional<std::string> reply = co_await core.mcp.handle(std::move(body));
    if (reply) {
      setJson(answer, 200, std::move(*reply));
    } else {
      setEmpty(answer, 202);
    }
    co_return;
  }

  if (!isApiPath(path)) {
    if (!core.options.webRoot || (method != "GET" && method != "HEAD")) throw unknownPath(path);
    serveWebFile(*core.options.webRoot, request, answer);
    answer.set("Content-Security-Policy",
               webContentSecurityPolicy(request.header("host"), core.tls != nullptr));
    co_return;
  }

  const std::string rest = path.substr(kPrefix.size());

  if (rest == "/auth/login" && method == "POST" && core.options.login) {
    checkLoginRequest(core, request);
    Json body = parseBody(core, utf8Text(request.body));
    releaseBody(request);
    const Json& password = jsonAt(body, "password");
    if (!password.is_string() || password.get<std::string>().empty()) {
      throw ApiException::badRequest("Passwort fehlt.");
    }
    // A named value, not a conditional expression inside the co_await: GCC 12
    // destroys such a temporary twice.
    std::optional<std::string> userAgent;
    if (const std::string* header = request.header("user-agent")) userAgent = *header;
    std::string token = co_await core.options.login(password.get<std::string>(),
                                                    request.remoteAddress, std::move(userAgent));
    setJson(answer, 200, dumpJson(Json{{"token", token}}));
    co_return;
  }

  if (rest.starts_with("/download/") && method == "GET") {
    std::optional<FileAnswer> file;
    if (core.options.downloads) {
      file = co_await core.options.downloads(rest.substr(std::string_view("/download/").size()));
    }
    if (!file) throw ApiException::notFound("Der Download-Link ist abgelaufen.");
    answer.status = 200;
    answer.file = std::move(*file);
    openDownloadFile(answer, ApiException::notFound("Die Datei gibt es nicht mehr."));
    co_return;
  }

  std::optional<std::string> token = apiToken(request, rest);
  if (!core.auth.isValid(token)) throw ApiException(401, "Nicht angemeldet.", "unauthorized");

  if (rest == "/auth/logout" && method == "POST") {
    if (*token != core.auth.token() && core.options.logout) co_await core.options.logout(*token);
    setEmpty(answer, 204);
    co_return;
  }

  if (rest == "/events" && request.websocketUpgrade) {
    answer.upgrade = true;
    answer.socketToken = token;
    co_return;
  }

  Json body;
  if (method == "POST" || method == "PUT" || method == "DELETE") {
    // Invalid UTF-8 stays the general format error it was before parsing.
    const std::string& text = utf8Text(request.body);
    if (!isBlank(text)) {
      try {
        body = parseBody(core, text);
      } catch (const std::invalid_argument&) {
        throw ApiException::badRequest("Der Body ist kein gültiges JSON.");
      }
    }
  }
  releaseBody(request);

  ApiRequest apiRequest;
  apiRequest.method = method;
  apiRequest.path = rest.empty() ? "/" : rest;
  apiRequest.query = std::move(request.query);
  apiRequest.body = std::move(body);
  apiRequest.remote = core.options.remote;
  apiRequest.clientAddress = request.remoteAddress;
  ApiReply reply = co_await core.router.dispatchReply(std::move(apiRequest));
  if (reply.encoded) {
    setEncoded(answer, std::move(reply.encoded));
  } else if (reply.json) {
    setJson(answer, 200, dumpJson(*reply.json));
  } else {
    setEmpty(answer, 204);
  }
}

}  // namespace

detail::BodyPlan ApiServer::Core::bodyPlan(const IncomingRequest& request) const {
  // The same order of decisions as the handling, up to the token check.
  const detail::BodyPlan whole{.read = true, .limit = options.limits.maxBodyBytes};
  const detail::BodyPlan small{.read = true, .limit = options.limits.maxLoginBodyBytes};
  const detail::BodyPlan upload{.read = true, .limit = options.limits.maxUploadBodyBytes};
  const detail::BodyPlan none{.read = false};
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (path == "/mcp") return mcpAdmits(*this, request) ? whole : none;
  // Web files and unknown paths outside the API never look at a body.
  if (!isApiPath(path)) return none;
  const std::string_view rest = std::string_view(path).substr(kPrefix.size());
  if (rest == "/auth/login" && method == "POST" && options.login) return small;
  if (rest.starts_with("/download/") && method == "GET") return none;
  if (!auth.isValid(apiToken(request, rest))) return none;
  if (rest == "/auth/logout" && method == "POST") return small;
  if (rest == "/fs/upload" && method == "POST") return upload;
  return whole;
}

boost::asio::awaitable<Answer> ApiServer::Core::handle(IncomingRequest request) {
  Answer answer;
  answer.set("Cache-Control", "no-store");
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set("X-Frame-Options", "DENY");
  answer.set("Referrer-Policy", "no-referrer");

  std::optional<ApiException> failure;
  try {
    co_await handleSteps(*this, request, answer);
  } catch (const ApiException& error) {
    failure = error;
  } catch (const nlohmann::json::parse_error&) {
    failure = ApiException::badRequest("Ungültiges JSON.");
  } catch (const std::invalid_argument&) {
    // The format errors of our own readers (strict JSON readers, decoding).
    failure = ApiException::badRequest("Ungültiges JSON.");
  } catch (const FileTooLargeError& error) {
    // A customer's file that cannot be what its name says; its message names
    // the file and the limit, not its folder.
    failure = ApiException(422, error.what(), "too_large");
  } catch (const std::exception& error) {
    // The text is the failure's own, but the machine's folders stay on it.
    failure = ApiException(500, withoutFilePaths(error.what()), "internal");
  } catch (...) {
    failure = ApiException(500, "Unbekannter Fehler.", "internal");
  }
  if (failure) {
    answer.upgrade = false;
    if (answer.file && answer.file->afterSend) answer.file->afterSend();
    answer.fileHandle.reset();
    answer.webFile = false;
    // A web file may have set its own caching before it failed.
    answer.set("Cache-Control", "no-store");
    setJson(answer, static_cast<unsigned>(failure->statusCode()), dumpJson(failure->toJson()));
  }

  const std::string* acceptEncoding = request.header("accept-encoding");
  const bool gzip = acceptEncoding != nullptr && detail::acceptsGzip(*acceptEncoding);
  if (answer.encoded) {
    // Compressed once per text, not per request.
    answer.sharedBody = gzip ? answer.encoded->gzipped() : answer.encoded->text();
    if (gzip) answer.set("Content-Encoding", "gzip");
    answer.encoded.reset();
  } else if (gzip && !answer.file && !answer.body.empty()) {
    answer.body = detail::gzipCompress(answer.body);
    answer.set("Content-Encoding", "gzip");
  }
  // Web files are compressed while they are streamed; a HEAD keeps the
  // file's length.
  answer.gzipFile = gzip && answer.file && answer.webFile && request.method == "GET";
  co_return answer;
}

}  // namespace anvilo
