/*
 * Talks to the Codemagic REST API and downloads build artefacts, turning HTTP, transport and file
 * failures into CodemagicError results. The API methods build an ApiCall and pass it to send(),
 * which adds token and query, goes through sendRaw() to the transport and hands back a JSON object
 * that each method then unpacks. Step logs skip send() and use sendRaw() directly, because they
 * are plain text and may be redirected. Artefacts take a separate path: ioDownload() runs one
 * downloadHop() per address, and exchangeHop() streams the body through a ChunkWriter into a
 * ".part" file that downloadArtefact() finally renames. Both paths ask mayCarryToken() again for
 * every address before sending the token.
 */
#include "services/codemagic/codemagic_client.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <exception>
#include <fstream>
#include <memory>
#include <regex>

#include "core/base64.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "core/uri_encoding.h"
#include "services/store/store_format_error.h"
#include "services/store/store_transport.h"

namespace anvilo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// listBuilds() takes a page with fewer objects than this as the last one, so the number has to
// match what the service puts on a full page.
constexpr int kPageSize = 30;
// Bounds the requests of one listBuilds() call: with full pages of 30 it looks at no more than 120
// builds, however few of them pass the filters.
constexpr int kMaxPages = 4;
// Counts requests, not redirects: with 5, four redirects are followed and a fifth one ends in an
// error. sendRaw() and ioDownload() share the limit.
constexpr int kMaxDownloadRequests = 5;
constexpr auto kConnectTimeout = std::chrono::seconds(15);
// What one read of a download takes at most, and so one write.
constexpr size_t kChunkBytes = 256 * 1024;

CodemagicError error(CodemagicErrorKind kind, std::string message,
                     std::optional<int64_t> status = std::nullopt) {
  return CodemagicError{kind, std::move(message), status};
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoreCaseAscii(host, "localhost")) return true;
  error_code failure;
  const auto address = asio::ip::make_address(std::string(host), failure);
  return !failure && address.is_loopback();
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Gives nothing for text without a scheme, so relative references fail here. Scheme and host come
// back in lower case, which lets callers compare the scheme with a plain "==". An IPv6 host comes
// without its brackets, the form make_address() expects.
std::optional<UrlParts> partsOf(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme().empty()) return std::nullopt;
  return UrlParts{toLowerAscii(parsed->scheme()), toLowerAscii(parsed->host_address())};
}

// Removes a single trailing slash so that a base address ending in "/" joined with "/apps" does
// not give "//apps".
std::string stripOneSlash(std::string text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Lists just the codes that send the client to another address; 300 and 304 are not among them and
// end as ordinary error statuses.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads the offset of the next page from a link that may be relative, hence parse_uri_reference.
// The first "skip" parameter with a value decides: "/builds?appId=7&skip=60" gives 60. If nothing
// usable is found, listBuilds() computes the offset itself.
std::optional<int64_t> skipOf(const std::string& url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::nullopt;
  for (const auto& param : parsed->params()) {
    if (param.key == "skip" && param.has_value) return jsonInt(Json(std::string(param.value)));
  }
  return std::nullopt;
}

// The location of a redirect against the address that answered it.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  // The base must be absolute while the location may be relative: with a base path of "/x/y", the
  // location "z" leads to "/x/z" on the same host. An absolute location replaces the base
  // entirely.
  auto baseUrl = boost::urls::parse_uri(base);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!baseUrl || !reference) return std::nullopt;
  boost::urls::url resolved;
  if (boost::urls::resolve(*baseUrl, *reference, resolved).has_error()) return std::nullopt;
  return std::string(resolved.buffer());
}

// Every case ends in the kind "network"; only the text differs. "none" shares the general text
// with "unreachable", so a failure without a closer cause still yields a message.
CodemagicError transportError(const StoreApiException& failure) {
  switch (failure.failure()) {
    case TransportFailure::noAnswer:
    case TransportFailure::stalled:
      return error(CodemagicErrorKind::network, "Codemagic antwortet nicht (Timeout).");
    case TransportFailure::tls:
      return error(CodemagicErrorKind::network, "TLS-Fehler: " + failure.message());
    case TransportFailure::protocol:
      return error(CodemagicErrorKind::network, "HTTP-Fehler: " + failure.message());
    case TransportFailure::unreachable:
    case TransportFailure::none:
      break;
  }
  return error(CodemagicErrorKind::network, "Codemagic nicht erreichbar: " + failure.message());
}

// ---- the default downloader: Beast, one connection per request ----

struct DownloadTarget {
  std::string host;
  std::string port;
  std::string hostHeader;
  std::string path;
  bool tls = true;
};

// Checks the address and splits it for resolver, TLS and request line, throwing before any
// connection is opened. The host loses IPv6 brackets because the resolver wants the bare address,
// while the Host header keeps host and port as the URL writes them. Without an explicit port,
// https gives 443 and loopback http gives 80.
DownloadTarget downloadTargetOf(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->host_address().empty()) {
    throw StoreApiException("ungültige Adresse", std::nullopt, TransportFailure::protocol);
  }
  DownloadTarget target;
  target.host = parsed->host_address();
  const std::string scheme = toLowerAscii(parsed->scheme());
  if (scheme == "http") {
    // Plain HTTP only reaches test servers on this machine.
    if (!isLoopbackHost(target.host)) {
      throw StoreApiException("unverschlüsselte Verbindungen sind nicht erlaubt", std::nullopt,
                              TransportFailure::protocol);
    }
    target.tls = false;
  } else if (scheme != "https") {
    throw StoreApiException("unbekanntes Schema „" + scheme + "\"", std::nullopt,
                            TransportFailure::protocol);
  }
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.hostHeader = std::string(parsed->encoded_host_and_port());
  // The encoded target is path plus query, so a signature or other parameter in a redirect's query
  // reaches the server unchanged.
  target.path = std::string(parsed->encoded_target());
  if (target.path.empty()) target.path = "/";
  return target;
}

// What ioDownload() needs to decide on the next step; the location stays empty when the answer has
// no such header.
struct HopResult {
  int status = 0;
  std::string location;
};

// Sorts failures into the two exception types downloadArtefact() catches. The comparison is by
// category, not by code, so every Beast HTTP error (a malformed header, a body cut short) becomes
// a protocol failure, while socket errors and timeouts go on as system_error.
void throwIf(const error_code& failure) {
  if (!failure) return;
  if (failure.category() == http::make_error_code(http::error::end_of_stream).category()) {
    throw StoreApiException(failure.message(), std::nullopt, TransportFailure::protocol);
  }
  throw beast::system_error(failure);
}

// Finishes at once. It lets onFilePool() remain a plain function that has already done the work
// and still returns something to co_await.
asio::awaitable<void> nothingLeft() { co_return; }

// Runs a file operation on the blocking pool when there is one, else here at
// once; its exception reaches the caller. A plain function, like onPool: g++
// 12 mishandles lambdas taken by value by a coroutine.
template <typename Work>
asio::awaitable<void> onFilePool(const std::optional<asio::any_io_executor>& pool, Work work) {
  if (pool) return onPool(*pool, std::move(work));
  work();
  return nothingLeft();
}

// Writes a download's chunks in order, each on the blocking pool (or on the
// calling thread without one), with at most one write in flight: write()
// returns once the previous chunk is on disk and this one is under way. The
// state lives in a shared block, so a write still running when the download
// fails keeps its buffer and descriptor until it ends.
class ChunkWriter {
 public:
  ChunkWriter(asio::any_io_executor loop, std::optional<asio::any_io_executor> pool)
      : loop_(std::move(loop)), pool_(std::move(pool)), state_(std::make_shared<State>(loop_)) {}

  // Completes only when the file is open, so the first write() finds a valid descriptor. O_TRUNC
  // makes a leftover of an earlier attempt start again at zero bytes. The path is kept in the
  // state so that later write and close failures can name the file.
  asio::awaitable<void> open(std::filesystem::path file) {
    state_->file = std::move(file);
    std::function<void()> job = [state = state_] {
      state->fd = ::open(state->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (state->fd < 0) {
        throw std::filesystem::filesystem_error("nicht zu öffnen", state->file,
                                                std::error_code(errno, std::generic_category()));
      }
    };
    co_await run(std::move(job));
  }

  // The job shares ownership of the chunk, so the bytes outlive the caller if the download ends
  // early. The caller must still not refill this buffer before the next write() or close() has
  // returned.
  asio::awaitable<void> write(std::shared_ptr<std::vector<char>> chunk, size_t size) {
    std::function<void()> job = [state = state_, chunk = std::move(chunk), size] {
      size_t done = 0;
      // One ::write may take less than it was offered: if 100000 of 262144 bytes go through, the
      // next round offers the remaining 162144 from offset 100000. An interrupted call is
      // repeated. A return of 0 sets no errno, so EIO stands in for it.
      while (done < size) {
        const ssize_t n = ::write(state->fd, chunk->data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          throw std::filesystem::filesystem_error(
              "Schreiben fehlgeschlagen", state->file,
              std::error_code(n < 0 ? errno : EIO, std::generic_category()));
        }
        done += static_cast<size_t>(n);
      }
    };
    // Waiting first keeps the chunks in order and the writes single. A failure of the previous
    // chunk surfaces here, and then this chunk is not started.
    co_await settle();
    start(std::move(job));
  }

  // Waits for the last chunk as well, so its failure is reported here at the latest.
  asio::awaitable<void> close() {
    std::function<void()> job = [state = state_] {
      // The descriptor is given up before ::close runs, so the destructor of the state does not
      // close the same number again, even when ::close reports an error. That error counts, since
      // a file system may report a failed write only at this point.
      const int fd = std::exchange(state->fd, -1);
      if (fd >= 0 && ::close(fd) != 0) {
        throw std::filesystem::filesystem_error("Schreiben fehlgeschlagen", state->file,
                                                std::error_code(errno, std::generic_category()));
      }
    };
    co_await run(std::move(job));
  }

 private:
  // Shared between the writer and its running job. With a pool, file and fd are used by one job at
  // a time, while busy, error and done are touched on the loop only; that division is what makes
  // do without a lock.
  struct State {
    explicit State(const asio::any_io_executor& loop) : done(loop) {}
    // Closes the descriptor when the download was abandoned before close() could do it.
    ~State() {
      if (fd >= 0) ::close(fd);
    }
    std::filesystem::path file;
    int fd = -1;
    bool busy = false;
    std::exception_ptr error;
    asio::steady_timer done;  // cancelled when a write ends
  };

  // Starts the job and returns at once; the loop hears of its end.
  void start(std::function<void()> job) {
    // Without a pool the job runs inside this call and its exception goes straight to the caller;
    // busy stays false, so a following settle() has nothing to wait for.
    if (!pool_) {
      job();
      return;
    }
    // Set before the job is spawned, so that a settle() right after start() cannot miss it. The
    // handler posted to the loop is what clears it.
    state_->busy = true;
    // The pool's side lets go of the state before the loop hears of the end:
    // the last owner must be the loop, since the state's timer may only go
    // while its loop still exists.
    auto work = [job = std::move(job)]() mutable -> asio::awaitable<void> {
      // Moves the job into a local that dies when the coroutine body ends, and leaves the captured
      // one empty. Both steps are needed for the pool to drop its reference in time.
      std::function<void()> running = std::exchange(job, nullptr);
      running();
      co_return;
    };
    asio::co_spawn(*pool_, std::move(work),
                   [state = state_, loop = loop_](std::exception_ptr error) mutable {
                     // Goes through the loop because a timer must not be cancelled from the pool
                     // while the loop may be using it. The state is moved along, not copied, so
                     // the pool keeps no reference. Error and flag are set before the cancel that
                     // wakes settle().
                     asio::post(loop, [state = std::move(state), error] {
                       state->error = error;
                       state->busy = false;
                       state->done.cancel();
                     });
                   });
  }

  // Waits for the write in flight and passes its failure on.
  asio::awaitable<void> settle() {
    // The timer is set to a time that never comes and serves purely as a signal: the cancel ends
    // the wait. as_tuple keeps the resulting operation_aborted from being thrown, and the loop
    // checks the flag again after each wake-up. If the job has already ended, nothing waits.
    while (state_->busy) {
      state_->done.expires_at(asio::steady_timer::time_point::max());
      co_await state_->done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Taking the error out of the state means it is thrown once; a later settle() does not repeat
    // it.
    if (std::exception_ptr error = std::exchange(state_->error, nullptr)) {
      std::rethrow_exception(error);
    }
  }

  // For jobs whose result is needed before going on, namely open and close. The first settle()
  // lets a write in flight finish, and if that write failed, this job is not started at all.
  asio::awaitable<void> run(std::function<void()> job) {
    co_await settle();
    start(std::move(job));
    co_await settle();
  }

  // Must stay declared before state_: members are initialised in this order, and the timer in the
  // state is built from loop_.
  asio::any_io_executor loop_;
  std::optional<asio::any_io_executor> pool_;
  std::shared_ptr<State> state_;
};

// Sends one GET over a connected stream, plain or TLS, and reads the answer to its end. Only a 2xx
// body is written to the file; the body of a redirect or an error is read and dropped, and the
// file is neither created nor truncated. The caller judges status and location.
template <class Stream>
asio::awaitable<HopResult> exchangeHop(Stream& stream, const DownloadTarget& target,
                                       const StringMap& headers, const std::filesystem::path& file,
                                       const CodemagicProgress& onProgress,
                                       std::optional<asio::any_io_executor> blockingExecutor) {
  http::request<http::empty_body> request{http::verb::get, target.path, 11};
  request.set(http::field::host, target.hostHeader);
  request.set(http::field::user_agent, "Anvilo");
  // Fits the one connection per hop: the stream is dropped after this answer and not reused.
  request.set(http::field::connection, "close");
  // Comes after the defaults, and set() replaces, so a header passed in wins over one set above.
  for (const auto& [name, value] : headers) request.set(name, value);
  // Lifts the deadline downloadHop() set for connecting. Left in place, it would cut off any
  // download that takes longer than those 15 seconds.
  beast::get_lowest_layer(stream).expires_never();
  {
    auto [failure, written] =
        co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    throwIf(failure);
  }
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Beast limits response bodies to 8 MB by default, which a build artefact easily exceeds.
  parser.body_limit(boost::none);
  {
    auto [failure, read] = co_await http::async_read_header(stream, buffer, parser,
                                                            asio::as_tuple(asio::use_awaitable));
    throwIf(failure);
  }
  HopResult result;
  result.status = static_cast<int>(parser.get().result_int());
  if (auto it = parser.get().find(http::field::location); it != parser.get().end()) {
    result.location = std::string(it->value());
  }
  const bool keep = result.status >= 200 && result.status <= 299;
  // Room for whole reads: a buffer left at the header's size makes every
  // later read a few hundred bytes.
  buffer.reserve(kChunkBytes);
  // Known only when the answer has a Content-Length; with chunked encoding it stays empty and the
  // progress callback learns just the bytes received.
  std::optional<int64_t> total;
  if (keep && parser.content_length()) total = static_cast<int64_t>(*parser.content_length());
  std::optional<ChunkWriter> out;
  if (keep) {
    out.emplace(co_await asio::this_coro::executor, blockingExecutor);
    std::filesystem::path target = file;
    co_await out->open(std::move(target));
  }
  // Two buffers: one is written on the pool while the next is read into the
  // other, so the disk never holds up the loop and memory stays flat.
  std::array<std::shared_ptr<std::vector<char>>, 2> chunks{
      std::make_shared<std::vector<char>>(kChunkBytes),
      std::make_shared<std::vector<char>>(kChunkBytes)};
  size_t current = 0;
  int64_t received = 0;
  while (!parser.is_done()) {
    std::vector<char>& chunk = *chunks[current];
    // The parser writes straight into this chunk and lowers size to the room left over. With
    // 262144 offered and 200000 left, 62144 bytes have arrived.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    auto [failure, read] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    // need_buffer means just that the chunk is full and the parser wants a fresh one; the loop
    // provides it on the next round.
    if (failure && failure != http::error::need_buffer) throwIf(failure);
    const size_t got = chunk.size() - parser.get().body().size;
    if (keep && got > 0) {
      std::shared_ptr<std::vector<char>> filled = chunks[current];
      co_await out->write(std::move(filled), got);
      // Switching is allowed because write() has returned: the chunk before this one is on disk.
      // While buffer 0 is being written, buffer 1 is filled; writing 1 first waits for 0, and then
      // 0 is free again.
      current = 1 - current;
      // Counts bytes handed to the writer; the last chunk may still be on its way to disk when the
      // callback hears of it.
      received += static_cast<int64_t>(got);
      if (onProgress) onProgress(received, total);
    }
  }
  // Returns after the last write and the close have succeeded, so a 2xx result means that the
  // whole body has been written.
  if (out) co_await out->close();
  co_return result;
}

// Makes one request on a connection of its own: check the address, resolve, connect, shake hands
// for https, then exchangeHop(). The two branches exist because plain and TLS streams are
// different types. Stream and context live in this coroutine's frame, which lasts until the
// exchange is over.
asio::awaitable<HopResult> downloadHop(const std::string& url, const StringMap& headers,
                                       const std::filesystem::path& file,
                                       const CodemagicProgress& onProgress,
                                       std::optional<asio::any_io_executor> blockingExecutor) {
  const DownloadTarget target = downloadTargetOf(url);
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolveError, endpoints] = co_await resolver.async_resolve(
      target.host, target.port, asio::as_tuple(asio::use_awaitable));
  throwIf(resolveError);
  if (!target.tls) {
    beast::tcp_stream stream(executor);
    stream.expires_after(kConnectTimeout);
    auto [failure, endpoint] =
        co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    throwIf(failure);
    co_return co_await exchangeHop(stream, target, headers, file, onProgress, blockingExecutor);
  }
  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, context);
  error_code addressError;
  asio::ip::make_address(target.host, addressError);
  // Server name indication carries host names only, not IP addresses, so parsing the host as an
  // address serves here as a test. It has to be set before the handshake, since the server picks
  // its certificate by it.
  if (addressError) SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str());
  // verify_peer alone accepts any certificate with a valid chain; this callback also requires that
  // it was issued for the host asked for.
  stream.set_verify_callback(ssl::host_name_verification(target.host));
  // One deadline covers both the TCP connect and the TLS handshake, as it is not renewed between
  // them.
  beast::get_lowest_layer(stream).expires_after(kConnectTimeout);
  {
    auto [failure, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(
        endpoints, asio::as_tuple(asio::use_awaitable));
    throwIf(failure);
  }
  {
    auto [failure] = co_await stream.async_handshake(ssl::stream_base::client,
                                                     asio::as_tuple(asio::use_awaitable));
    if (failure) {
      throw StoreApiException("TLS-Fehler: " + failure.message(), std::nullopt,
                              TransportFailure::tls);
    }
  }
  co_return co_await exchangeHop(stream, target, headers, file, onProgress, blockingExecutor);
}

}  // namespace

// ---- error texts ----

std::optional<std::string> codemagicErrorDetail(std::string_view body) {
  // The flag false yields a discarded value for invalid JSON instead of an exception, and such a
  // body falls through to the plain text case below. An object without any of the known fields
  // ends there too.
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_object()) {
    for (const char* key : {"error", "message", "detail"}) {
      if (auto text = jsonString(jsonAt(json, key))) return std::string(trim(*text));
    }
    const Json& errors = jsonAt(json, "errors");
    if (errors.is_array() && !errors.empty()) {
      std::string joined;
      for (const auto& item : errors) {
        if (!joined.empty()) joined += "; ";
        joined += jsonScalarText(item);
      }
      return joined;
    }
    if (errors.is_object() && !errors.empty()) {
      // Joins field errors into one line: {"branch": "missing", "tag": "unknown"} becomes "branch:
      // missing; tag: unknown".
      std::string joined;
      for (const auto& [key, value] : errors.items()) {
        if (!joined.empty()) joined += "; ";
        joined += key + ": " + jsonScalarText(value);
      }
      return joined;
    }
  }
  const std::string_view trimmed = trim(body);
  // Passes a raw body on only if it is short enough for a message; a leading "<" marks an HTML or
  // XML page, which would be no use to the reader.
  if (!trimmed.empty() && trimmed.size() <= 300 && trimmed.front() != '<') {
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Maps every status that is not a success, including a redirect that was not followed. 401 and 403
// ignore the body and point to the token. 404 has its own kind because addApp() relies on it for
// its second attempt. Of the rest, 503 becomes "server", while 422 or 302 becomes "invalid".
CodemagicError codemagicErrorFor(int status, std::string_view body) {
  if (status == 401 || status == 403) {
    return error(CodemagicErrorKind::unauthorized,
                 "Codemagic lehnt das Token ab (" + std::to_string(status) +
                     "). Token in den Einstellungen prüfen.",
                 status);
  }
  const auto detail = codemagicErrorDetail(body);
  const std::string suffix = detail ? ": " + *detail : "";
  if (status == 404)
    return error(CodemagicErrorKind::notFound, "Nicht gefunden (404)" + suffix, 404);
  return error(status >= 500 ? CodemagicErrorKind::server : CodemagicErrorKind::invalid,
               "Codemagic meldet " + std::to_string(status) + suffix, status);
}

// ---- the client ----

CodemagicClient::CodemagicClient(Options options) : options_(std::move(options)) {
  // The defaults fill in only what the caller left out, so a transport or downloader passed in is
  // kept.
  if (!options_.transport) options_.transport = ioTransport(options_.timeout);
  if (!options_.downloader) options_.downloader = &CodemagicClient::ioDownload;
  // Worked out once from the base address; mayCarryToken() permits plain http only when this is
  // set.
  if (auto parts = partsOf(options_.baseUrl)) loopbackBase_ = isLoopbackHost(parts->host);
}

std::string CodemagicClient::defaultBaseUri() { return "https://api.codemagic.io"; }

// Matches whole labels, not mere endings. For "codemagic.io" (12 characters), "api.codemagic.io"
// has a dot at index 16 - 12 - 1 = 3 and matches; "mycodemagic.io" has "y" at index 1 and does
// not. An empty host or domain matches nothing.
bool CodemagicClient::hostInDomain(std::string_view host, std::string_view domain) {
  const std::string h = toLowerAscii(host);
  const std::string d = toLowerAscii(domain);
  if (d.empty() || h.empty()) return false;
  return h == d || (h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

bool CodemagicClient::mayCarryToken(const std::string& url) const {
  const auto parts = partsOf(url);
  if (!parts || !hostInDomain(parts->host, options_.domain)) return false;
  if (parts->scheme == "https") return true;
  // Test servers on this machine speak plain http; nothing else may.
  return parts->scheme == "http" && loopbackBase_ && isLoopbackHost(parts->host);
}

StringMap CodemagicClient::apiHeaders() const {
  return StringMap{{"x-auth-token", options_.token},
                   {"Accept", "application/json"},
                   {"Content-Type", "application/json"}};
}

// Adapts the store transport to this client's request and response types. The returned lambda is a
// coroutine that reads its capture and the request by reference while it runs, so both must live
// until the co_await ends; sendRaw() ensures this with the stored transport and a local request.
CodemagicTransport CodemagicClient::ioTransport(std::chrono::milliseconds timeout) {
  StoreTransportOptions storeOptions;
  storeOptions.connectTimeout = kConnectTimeout;
  storeOptions.totalTimeout = timeout;
  StoreTransport store = makeIoStoreTransport(storeOptions);
  return [store](const CodemagicHttpRequest& request) -> asio::awaitable<CodemagicHttpResponse> {
    StoreRequest storeRequest;
    storeRequest.method = request.method;
    storeRequest.uri = request.url;
    storeRequest.headers = request.headers;
    storeRequest.body = request.body;
    StoreResponse response = co_await store(storeRequest);
    co_return CodemagicHttpResponse{response.status, std::move(response.body),
                                    std::move(response.location)};
  };
}

// Returns the body of a 2xx answer unparsed. Without followRedirects a redirect counts as an error
// status, as does one that names no location. Exceptions of the two types caught below become
// results; others reach the caller.
asio::awaitable<CodemagicClient::Res<std::string>> CodemagicClient::sendRaw(
    const CodemagicHttpRequest& first, bool followRedirects) const {
  CodemagicHttpRequest request = first;
  try {
    for (int hop = 1;; ++hop) {
      // A copy per hop: headers dropped for one address must still be there in request if a later
      // hop leads back to a permitted one.
      CodemagicHttpRequest current = request;
      // The token goes only where the service itself answers.
      if (!mayCarryToken(current.url)) current.headers = StringMap{};
      CodemagicHttpResponse response = co_await options_.transport(current);
      if (followRedirects && isRedirect(response.status) && !response.location.empty()) {
        if (hop >= kMaxDownloadRequests) {
          co_return Err<CodemagicError>{
              error(CodemagicErrorKind::network, "HTTP-Fehler: Zu viele Weiterleitungen.")};
        }
        auto next = resolveLocation(current.url, response.location);
        if (!next) {
          co_return Err<CodemagicError>{codemagicErrorFor(response.status, "")};
        }
        request.url = *next;
        continue;
      }
      if (response.status >= 200 && response.status <= 299) {
        co_return Ok<std::string>{std::move(response.body)};
      }
      co_return Err<CodemagicError>{codemagicErrorFor(response.status, response.body)};
    }
  } catch (const StoreApiException& failure) {
    co_return Err<CodemagicError>{transportError(failure)};
  } catch (const StoreFormatError& failure) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::network, std::string("HTTP-Fehler: ") + failure.what())};
  }
}

// Common path of the JSON calls. A blank token fails here before anything is sent. On success the
// value is certain to be an object, which lets the callers look up fields without checking that
// first.
asio::awaitable<CodemagicClient::Res<Json>> CodemagicClient::send(const ApiCall& call) const {
  const bool allowEmpty = call.allowEmpty;
  if (trim(options_.token).empty()) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::noToken,
              "Kein Codemagic-API-Token hinterlegt (Einstellungen → Codemagic).")};
  }
  CodemagicHttpRequest request;
  request.method = call.method;
  request.url = stripOneSlash(options_.baseUrl) + call.path;
  if (!call.query.empty()) {
    std::string text;
    // The first pair gets "?" and the others "&", giving for example "?appId=7&skip=30"; call.path
    // must therefore not contain a query of its own.
    for (const auto& [key, value] : call.query) {
      text += text.empty() ? "?" : "&";
      text += encodeUriComponent(key) + "=" + encodeUriComponent(value);
    }
    request.url += text;
  }
  request.headers = apiHeaders();
  if (call.body) request.body = call.body->dump();
  Res<std::string> raw = co_await sendRaw(request, false);
  if (raw.isErr()) co_return Err<CodemagicError>{raw.error()};
  const std::string& text = raw.value();
  // Decides for all three unusable bodies: empty, not JSON, not an object. With allowEmpty each
  // becomes an empty object, otherwise an error with the given text.
  auto emptyOr = [allowEmpty](std::string message) -> Res<Json> {
    if (allowEmpty) return Ok<Json>{Json::object()};
    return Err<CodemagicError>{error(CodemagicErrorKind::invalid, std::move(message))};
  };
  if (trim(text).empty()) co_return emptyOr("Leere Antwort.");
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) co_return emptyOr("Antwort ist kein gültiges JSON.");
  if (!json.is_object()) co_return emptyOr("Antwort ist kein JSON-Objekt.");
  co_return Ok<Json>{std::move(json)};
}

// A missing or mistyped "applications" field gives an empty list, not an error, and entries that
// are not objects are skipped.
asio::awaitable<CodemagicClient::Res<std::vector<CodemagicApp>>> CodemagicClient::listApps() const {
  const ApiCall call{.path = "/apps"};
  Res<Json> answer = co_await send(call);
  if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
  std::vector<CodemagicApp> apps;
  const Json& list = jsonAt(answer.value(), "applications");
  if (list.is_array()) {
    for (const auto& item : list) {
      if (item.is_object()) apps.push_back(CodemagicApp::fromJson(item));
    }
  }
  co_return Ok<std::vector<CodemagicApp>>{std::move(apps)};
}

asio::awaitable<CodemagicClient::Res<CodemagicApp>> CodemagicClient::getApp(
    std::string appId) const {
  // Encoding keeps an ID with a "/" or "?" in it within one path segment.
  const ApiCall call{.path = "/apps/" + encodeUriComponent(appId)};
  Res<Json> answer = co_await send(call);
  if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
  const Json& app = jsonAt(answer.value(), "application");
  if (!app.is_object()) {
    co_return Err<CodemagicError>{error(CodemagicErrorKind::invalid, "Antwort enthält keine App.")};
  }
  co_return Ok<CodemagicApp>{CodemagicApp::fromJson(app)};
}

asio::awaitable<CodemagicClient::Res<CodemagicApp>> CodemagicClient::addApp(
    std::string repositoryUrl, std::optional<std::string> sshKey,
    std::optional<std::string> passphrase, std::optional<std::string> teamId) const {
  Json body = Json::object();
  body["repositoryUrl"] = repositoryUrl;
  if (teamId && !trim(*teamId).empty()) body["teamId"] = std::string(trim(*teamId));
  // A placeholder that is always overwritten: with a key by the first request, without one by the
  // second.
  Res<Json> answer = Err<CodemagicError>{CodemagicError{}};
  if (sshKey) {
    // The key travels as Base64, which keeps its line breaks intact in JSON. A missing and an
    // empty passphrase are both sent as null.
    body["sshKey"] = Json{
        {"data", encodeBase64(*sshKey)},
        {"passphrase", passphrase && !passphrase->empty() ? Json(*passphrase) : Json(nullptr)}};
    body["projectType"] = "flutter-app";
    const ApiCall withKey{.method = "POST", .path = "/apps/new", .body = body};
    answer = co_await send(withKey);
  }
  // Accounts without the key endpoint take the same body at "/apps".
  if (!sshKey || (answer.isErr() && answer.error().kind == CodemagicErrorKind::notFound)) {
    // Reached without a key, or when the key endpoint answered 404. Any other failure, such as a
    // rejected token or a timeout, is returned as it is and does not trigger a second POST.
    const ApiCall plain{.method = "POST", .path = "/apps", .body = body};
    answer = co_await send(plain);
  }
  if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
  // Accepts the app nested under "application" or directly at the top level; either way it needs a
  // string "_id".
  const Json& nested = jsonAt(answer.value(), "application");
  const Json& used = nested.is_object() ? nested : answer.value();
  if (!jsonAt(used, "_id").is_string()) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Antwort enthält keine App-ID.")};
  }
  // The requested address goes in first and the answer's fields overwrite it, so an answer that
  // holds only an ID still gives an app with its repository.
  Json merged = Json{{"repositoryUrl", repositoryUrl}};
  for (const auto& [key, value] : used.items()) merged[key] = value;
  co_return Ok<CodemagicApp>{CodemagicApp::fromJson(merged)};
}

// Branch and workflow are filtered here, since the request carries just app and offset. The limit
// therefore counts matching builds, and fewer may come back although older matches exist beyond
// the last page read. A limit of 0 or less returns an empty list without a request.
asio::awaitable<CodemagicClient::Res<std::vector<CodemagicBuild>>> CodemagicClient::listBuilds(
    std::string appId, std::optional<std::string> branch, int limit,
    std::optional<std::string> workflowId) const {
  std::vector<CodemagicBuild> result;
  int64_t skip = 0;
  for (int page = 0; page < kMaxPages && static_cast<int>(result.size()) < limit; ++page) {
    std::vector<std::pair<std::string, std::string>> query{{"appId", appId}};
    if (skip > 0) query.emplace_back("skip", std::to_string(skip));
    const ApiCall call{.path = "/builds", .query = std::move(query)};
    Res<Json> answer = co_await send(call);
    if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
    const Json& builds = jsonAt(answer.value(), "builds");
    int64_t pageSize = 0;
    if (builds.is_array()) {
      for (const auto& item : builds) {
        if (!item.is_object()) continue;
        // Counts what the page served, before limit and filters apply. With 30 builds of which 3
        // match, the page still counts as full and the search goes on. For the same reason the
        // limit check below skips entries instead of leaving the loop.
        ++pageSize;
        if (static_cast<int>(result.size()) >= limit) continue;
        CodemagicBuild build = CodemagicBuild::fromJson(item);
        if (branch && build.branch != branch) continue;
        if (workflowId && build.workflowId != workflowId) continue;
        result.push_back(std::move(build));
      }
    }
    const auto next = jsonString(jsonAt(answer.value(), "nextPageUrl"));
    if (pageSize < kPageSize || !next) break;
    // The offset in the link takes precedence; without one, the count moves on by the objects
    // served: 0, 30, 60.
    skip = skipOf(*next).value_or(skip + pageSize);
  }
  co_return Ok<std::vector<CodemagicBuild>>{std::move(result)};
}

asio::awaitable<CodemagicClient::Res<CodemagicBuild>> CodemagicClient::getBuild(
    std::string buildId) const {
  const ApiCall call{.path = "/builds/" + encodeUriComponent(buildId)};
  Res<Json> answer = co_await send(call);
  if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
  const Json& build = jsonAt(answer.value(), "build");
  if (!build.is_object()) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Antwort enthält keinen Build.")};
  }
  co_return Ok<CodemagicBuild>{CodemagicBuild::fromJson(build)};
}

// Requires exactly one of branch and tag; both or neither is refused before anything is sent. The
// ID returned is the one getBuild() and cancelBuild() take.
asio::awaitable<CodemagicClient::Res<std::string>> CodemagicClient::startBuild(
    std::string appId, std::optional<std::string> branch, std::optional<std::string> tag,
    StringMap variables, std::string workflowId) const {
  if (branch.has_value() == tag.has_value()) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Entweder einen Branch oder einen Tag angeben.")};
  }
  Json body = Json{{"appId", appId}, {"workflowId", workflowId}};
  if (branch) body["branch"] = *branch;
  if (tag) body["tag"] = *tag;
  body["labels"] = Json::array({"anvilo"});
  if (!variables.empty()) body["environment"] = Json{{"variables", toJson(variables)}};
  const ApiCall call{.method = "POST", .path = "/builds", .body = std::move(body)};
  Res<Json> answer = co_await send(call);
  if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
  const Json& id = jsonAt(answer.value(), "buildId");
  if (!id.is_string()) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Antwort enthält keine Build-ID.")};
  }
  co_return Ok<std::string>{id.get<std::string>()};
}

// Any 2xx answer counts as success, whatever its body, which is why allowEmpty is set here.
asio::awaitable<CodemagicClient::Res<Unit>> CodemagicClient::cancelBuild(
    std::string buildId) const {
  const ApiCall call{.method = "POST",
                     .path = "/builds/" + encodeUriComponent(buildId) + "/cancel",
                     .allowEmpty = true};
  Res<Json> answer = co_await send(call);
  if (answer.isErr()) co_return Err<CodemagicError>{answer.error()};
  co_return ok();
}

asio::awaitable<CodemagicClient::Res<std::string>> CodemagicClient::fetchStepLog(
    std::string logUrl) const {
  const auto parts = partsOf(logUrl);
  if (!parts) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Ungültige Log-URL: " + logUrl)};
  }
  // Checked here because sendRaw() would merely drop the headers for a foreign host and still
  // fetch the address. Later redirects may leave the domain, and then go without the token.
  if (!hostInDomain(parts->host, options_.domain)) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Log-URL zeigt nicht auf Codemagic: " + parts->host)};
  }
  CodemagicHttpRequest request;
  request.url = logUrl;
  request.headers = apiHeaders();
  Res<std::string> raw = co_await sendRaw(request, true);
  if (raw.isErr()) co_return Err<CodemagicError>{raw.error()};
  co_return Ok<std::string>{cleanLog(raw.value())};
}

// Loads into a ".part" file and moves it to its final name only after a 2xx status, so a broken
// download does not touch an existing file. File errors come back as "invalid", connection errors
// as "network". The client must outlive the call, since the header check refers back to it.
asio::awaitable<CodemagicClient::Res<std::filesystem::path>> CodemagicClient::downloadArtefact(
    std::string url, std::filesystem::path file, CodemagicProgress onProgress) const {
  using PathRes = Res<std::filesystem::path>;
  if (trim(options_.token).empty()) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::noToken, "Kein Codemagic-API-Token hinterlegt.")};
  }
  const auto parts = partsOf(url);
  if (!parts || !hostInDomain(parts->host, options_.domain)) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid, "Artefakt-URL zeigt nicht auf Codemagic: " + url)};
  }
  // Appends to the full name, so "app.ipa" becomes "app.ipa.part". Being in the same folder, it
  // can be renamed without copying.
  std::filesystem::path part = file;
  part += ".part";
  auto fileError = [&file](const std::filesystem::filesystem_error& failure) -> PathRes {
    // Names the path that actually failed, such as the folder or the ".part" file, and falls back
    // to the target if the exception carries none.
    const std::string named = failure.path1().empty() ? file.string() : failure.path1().string();
    return Err<CodemagicError>{
        error(CodemagicErrorKind::invalid,
              "Datei nicht schreibbar: " + named + " (" + failure.code().message() + ")")};
  };
  int status = 0;
  try {
    // A bare file name has an empty parent path, for which "." is used. The folder is captured by
    // value because the work may run on another thread.
    auto makeFolder = [folder = file.parent_path().empty() ? std::filesystem::path(".")
                                                           : file.parent_path()] {
      std::filesystem::create_directories(folder);
    };
    co_await onFilePool(options_.blockingExecutor, std::move(makeFolder));
    CodemagicDownload download;
    download.url = url;
    download.headers = StringMap{{"x-auth-token", options_.token}};
    download.mayCarryHeaders = [this](const std::string& address) {
      return mayCarryToken(address);
    };
    download.file = part;
    download.onProgress = std::move(onProgress);
    download.blockingExecutor = options_.blockingExecutor;
    status = co_await options_.downloader(download);
  } catch (const std::filesystem::filesystem_error& failure) {
    co_return fileError(failure);
  } catch (const StoreApiException& failure) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::network, "HTTP-Fehler: " + failure.message())};
  } catch (const beast::system_error& failure) {
    co_return Err<CodemagicError>{
        error(CodemagicErrorKind::network, "Download abgebrochen: " + failure.code().message())};
  }
  if (status < 200 || status > 299) {
    // The error is ignored because there is often nothing to remove: the default downloader
    // creates the file only for a 2xx answer.
    auto dropPart = [part] {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
    };
    co_await onFilePool(options_.blockingExecutor, std::move(dropPart));
    co_return Err<CodemagicError>{codemagicErrorFor(status, "")};
  }
  // Freeing a large old file takes a while: not on the loop.
  std::optional<std::filesystem::filesystem_error> replaceFailure;
  try {
    auto replace = [part, file] {
      // Removing a file that does not exist is no error, so a first download takes the same way as
      // a repeated one.
      std::filesystem::remove(file);
      std::filesystem::rename(part, file);
    };
    co_await onFilePool(options_.blockingExecutor, std::move(replace));
  } catch (const std::filesystem::filesystem_error& failure) {
    replaceFailure = failure;
  }
  if (replaceFailure) co_return fileError(*replaceFailure);
  co_return Ok<std::filesystem::path>{file};
}

// Follows redirects by hand so that the headers can be decided anew for each address; without a
// mayCarryHeaders callback none are sent. A redirect with a missing or unusable location returns
// its 3xx status, which downloadArtefact() reports as an error.
asio::awaitable<int> CodemagicClient::ioDownload(const CodemagicDownload& download) {
  std::string url = download.url;
  for (int hop = 1;; ++hop) {
    // The token never follows a redirect to a storage host.
    const bool withHeaders = download.mayCarryHeaders && download.mayCarryHeaders(url);
    const StringMap headers = withHeaders ? download.headers : StringMap{};
    HopResult result = co_await downloadHop(url, headers, download.file, download.onProgress,
                                            download.blockingExecutor);
    if (!isRedirect(result.status)) co_return result.status;
    if (result.location.empty()) co_return result.status;
    if (hop >= kMaxDownloadRequests) {
      throw StoreApiException("Zu viele Weiterleitungen.", std::nullopt,
                              TransportFailure::protocol);
    }
    // Resolved against the address just asked, not the first one, so a relative location after a
    // change of host stays on the new host.
    auto next = resolveLocation(url, result.location);
    if (!next) co_return result.status;
    url = *next;
  }
}

// Turns an HTML log with terminal colours into plain text, and the order matters. Line breaks are
// rescued before tags are stripped, and entities are decoded after that, so a logged "&lt;int&gt;"
// survives as "<int>" and is not taken for a tag.
std::string CodemagicClient::cleanLog(std::string_view text) {
  static const std::regex lineBreak("<br\\s*/?>", std::regex::icase);
  // Stops at a line end, so a stray "<" in the output cannot swallow the following lines.
  static const std::regex tag("<[^>\\n]+>");
  static const std::regex ansi("\\x1B\\[[0-9;?]*[ -/]*[@-~]");
  std::string result = std::regex_replace(std::string(text), lineBreak, "\n");
  result = std::regex_replace(result, tag, "");
  result = std::regex_replace(result, ansi, "");
  auto replaceAll = [&result](std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = result.find(from, at)) != std::string::npos) {
      result.replace(at, from.size(), to);
      // Continues behind the inserted text, so a replacement is not decoded twice: "&amp;amp;"
      // becomes "&amp;" and stays that way.
      at += to.size();
    }
  };
  replaceAll("&lt;", "<");
  replaceAll("&gt;", ">");
  replaceAll("&quot;", "\"");
  replaceAll("&#39;", "'");
  replaceAll("&#x27;", "'");
  replaceAll("&nbsp;", " ");
  // Has to come last: decoded earlier, "&amp;lt;" would turn into "&lt;" and then into "<",
  // although the log meant the literal text "&lt;".
  replaceAll("&amp;", "&");
  return result;
}

}  // namespace anvilo
