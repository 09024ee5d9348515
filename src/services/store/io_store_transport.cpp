// The default store transport: Beast over TCP or TLS, one connection per
// request. Kept apart from the records so that only this file pays for Beast
// and Asio's SSL headers.

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fstream>
#include <memory>
#include <variant>

#include "core/strings.h"
#include "core/utf8.h"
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

// Upper bound for one read and one write of a file body. A file of 150,000 bytes goes out in
// pieces of 65,536, 65,536 and 18,928 bytes.
constexpr size_t kFileChunkBytes = 64 * 1024;

// Whole seconds are shown as such, anything else in milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Builds the client context that checks the certificate chain. The match between certificate and
// host name is not set here, since it depends on the request; perform adds it to each stream.
std::shared_ptr<ssl::context> makeTlsContext(const StoreTransportOptions& options) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  // The context type negotiates the version, so these flags set the floor: TLS 1.2 is the oldest
  // one left.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context->set_default_verify_paths();
  // Extra certificates join the system's default ones and do not replace them.
  if (!options.extraTrustedCertificates.empty()) {
    context->add_certificate_authority(asio::buffer(options.extraTrustedCertificates));
  }
  // Without this a client accepts whatever certificate the server presents.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// Where the request goes, taken from its URI.
struct Target {
  // Without port, and for an IPv6 literal without brackets, as the resolver and make_address
  // expect it. hostHeader keeps the brackets and an explicit port.
  std::string host;
  std::string port;
  std::string hostHeader;
  std::string path;  // path and query
  bool tls = true;
};

// Decides from the text alone, without a lookup. A name other than localhost does not parse as an
// address and so counts as remote, even if it would resolve to this machine.
bool isLoopback(const std::string& host) {
  if (equalsIgnoreCaseAscii(host, "localhost")) return true;
  error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  return !error && address.is_loopback();
}

// Checks and splits the URI before any network traffic. Each refusal is a protocol failure, so it
// differs from an unreachable host. The result owns its strings, while the parsed URL only points
// into request.uri.
Target targetOf(const StoreRequest& request) {
  auto parsed = boost::urls::parse_uri(request.uri);
  if (!parsed) {
    throw StoreApiException("HTTP-Fehler bei " + request.uri + ": ungültige Adresse", std::nullopt,
                            TransportFailure::protocol);
  }
  const boost::urls::url_view& url = *parsed;
  Target target;
  target.host = url.host_address();
  // Schemes ignore case, so "HTTPS" has to pass the comparisons below.
  const std::string scheme = toLowerAscii(url.scheme());
  if (target.host.empty()) {
    throw StoreApiException("HTTP-Fehler bei " + request.uri + ": Adresse ohne Host", std::nullopt,
                            TransportFailure::protocol);
  }
  if (scheme == "http") {
    // Plain HTTP only reaches test servers on this machine.
    if (!isLoopback(target.host)) {
      throw StoreApiException(
          "HTTP-Fehler bei " + target.host + ": unverschlüsselte Verbindungen sind nicht erlaubt",
          std::nullopt, TransportFailure::protocol);
    }
    target.tls = false;
  } else if (scheme != "https") {
    throw StoreApiException(
        "HTTP-Fehler bei " + target.host + ": unbekanntes Schema „" + scheme + "\"", std::nullopt,
        TransportFailure::protocol);
  }
  // The port stays text because the resolver takes it as a service name. An https URI without a
  // port yields "443".
  target.port = url.has_port() ? std::string(url.port()) : (target.tls ? "443" : "80");
  target.hostHeader = std::string(url.encoded_host_and_port());
  // Percent escapes stay as the caller wrote them, and a fragment is left out. A URI that ends
  // after the host gives an empty target, but the request line needs at least "/".
  target.path = std::string(url.encoded_target());
  if (target.path.empty()) target.path = "/";
  return target;
}

// The German words for the failures a user meets (no network, a wrong host,
// a server that hangs up); anything rarer keeps the system's own text.
std::string failureText(const error_code& error) {
  namespace err = asio::error;
  if (error == err::connection_refused) return "Verbindung abgelehnt";
  if (error == err::host_not_found) return "Rechnername unbekannt";
  if (error == err::host_not_found_try_again) return "Namensauflösung fehlgeschlagen";
  if (error == err::network_unreachable || error == err::network_down) {
    return "kein Netzwerk";
  }
  if (error == err::host_unreachable) return "Rechner nicht erreichbar";
  if (error == err::connection_reset) return "Verbindung vom Server zurückgesetzt";
  if (error == err::connection_aborted || error == err::broken_pipe) {
    return "Verbindung abgebrochen";
  }
  if (error == err::timed_out) return "Zeitüberschreitung";
  // The parser reports a close before the first byte as end_of_stream and one inside a message as
  // partial_message.
  if (error == http::error::end_of_stream || error == http::error::partial_message ||
      error == err::eof) {
    return "Verbindung vor dem Ende der Antwort geschlossen";
  }
  // Raised by the parser once an answer exceeds maxResponseBytes, the limit set in exchange.
  if (error == http::error::body_limit) return "Antwort zu groß";
  return error.message();
}

// The failure of one phase of the exchange as the user's message. The
// exchange is split at the answer's head, so callers can tell an answer that
// never began from one that stalled.
enum class Phase { connect, handshake, exchange, answer };

// Turns phase and error code into message and failure kind. The order of the tests matters,
// because one error can match several of them.
[[noreturn]] void fail(const Target& target, const StoreTransportOptions& options, Phase phase,
                       const error_code& error) {
  const std::string& host = target.host;
  const bool exchanging = phase == Phase::exchange || phase == Phase::answer;
  // Comes first so that a handshake that runs out of time counts as unreachable and not as a TLS
  // failure.
  if (error == beast::error::timeout) {
    // Past the handshake the phase separates the kinds: once the answer's head has arrived the
    // exchange has stalled, before that there was no answer.
    if (exchanging) {
      throw StoreApiException(
          host + " nicht erreichbar: keine Daten seit " + durationText(options.inactivityTimeout),
          std::nullopt,
          phase == Phase::answer ? TransportFailure::stalled : TransportFailure::noAnswer);
    }
    throw StoreApiException(host +
                                " nicht erreichbar: Zeitüberschreitung beim Verbindungsaufbau (" +
                                durationText(options.connectTimeout) + ")",
                            std::nullopt, TransportFailure::unreachable);
  }
  // During the handshake any other error counts as a TLS failure, even a plain reset. Later only
  // errors from the TLS layer do, among them a stream cut off without TLS's closing message.
  if (phase == Phase::handshake || error.category() == asio::error::get_ssl_category() ||
      error == ssl::error::stream_truncated) {
    throw StoreApiException("TLS-Fehler bei " + host + ": " + error.message(), std::nullopt,
                            TransportFailure::tls);
  }
  // Compares the category, not the code, so every error of Beast's HTTP parser lands here,
  // including malformed answers and the body limit.
  if (error.category() == http::make_error_code(http::error::end_of_stream).category()) {
    throw StoreApiException("HTTP-Fehler bei " + host + ": " + failureText(error), std::nullopt,
                            TransportFailure::protocol);
  }
  throw StoreApiException(host + " nicht erreichbar: " + failureText(error), std::nullopt,
                          TransportFailure::unreachable);
}

// Resolves the host within the deadline. The resolver takes no time-out of its
// own, so a timer cancels it; both share their state with the timer's handler,
// which may run after this frame is gone.
asio::awaitable<tcp::resolver::results_type> resolve(
    const Target& target, const StoreTransportOptions& options,
    std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(executor);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(executor, deadline);
  // The handler holds the resolver weakly, so a pending timer does not keep it alive. The flag is
  // shared because the handler sets it while the coroutine is suspended.
  timer.async_wait([weak = std::weak_ptr<tcp::resolver>(resolver), expired](error_code error) {
    // Cancelling the timer also runs this handler, with an error; only a real expiry may set the
    // flag.
    if (error) return;
    *expired = true;
    if (auto live = weak.lock()) live->cancel();
  });
  auto [error, results] = co_await resolver->async_resolve(target.host, target.port,
                                                           asio::as_tuple(asio::use_awaitable));
  timer.cancel();
  // Tested before the lookup's own error: a cancelled lookup ends as aborted, which would hide
  // that time ran out.
  if (*expired) fail(target, options, Phase::connect, beast::error::timeout);
  if (error) fail(target, options, Phase::connect, error);
  co_return results;
}

// Sends the request and reads the whole answer over a connected stream; every
// step waits at most the inactivity time for its bytes.
template <class Stream>
asio::awaitable<StoreResponse> exchange(Stream& stream, const StoreRequest& request,
                                        const Target& target,
                                        const StoreTransportOptions& options) {
  // Both kinds of stream end in a Beast TCP stream, which carries the timer. Under TLS the expiry
  // therefore covers the encrypted reads and writes.
  auto& socket = beast::get_lowest_layer(stream);
  // Each wait ends after the inactivity time, and all of them by the end of
  // the whole request's time when there is one.
  const auto until = options.totalTimeout.count() > 0
                         ? std::chrono::steady_clock::now() + options.totalTimeout
                         : std::chrono::steady_clock::time_point::max();
  // Must run before each wait, since an expiry is a fixed point in time. With 30 s of inactivity
  // and 60 s in total, a wait begun at second 10 ends at 40, and one begun at second 45 ends at
  // 60.
  auto expire = [&socket, &options, until] {
    const auto now = std::chrono::steady_clock::now();
    socket.expires_at(until - now > options.inactivityTimeout ? now + options.inactivityTimeout
                                                              : until);
  };
  // Both limits surface as the same Beast time-out, so the clock tells which one struck. The total
  // time gets its own message; the rest goes to fail.
  auto failAt = [&](Phase phase, const error_code& error) {
    if (error == beast::error::timeout && std::chrono::steady_clock::now() >= until) {
      throw StoreApiException(
          target.host + " nicht erreichbar: keine vollständige Antwort in " +
              durationText(options.totalTimeout),
          std::nullopt,
          phase == Phase::answer ? TransportFailure::stalled : TransportFailure::noAnswer);
    }
    fail(target, options, phase, error);
  };
  std::ifstream file;
  uint64_t length = 0;
  // A file takes precedence over a body. It is opened and measured before the head is sent, so an
  // unreadable file ends the request before the service sees any of it.
  if (request.file) {
    file.open(*request.file, std::ios::binary);
    std::error_code sizeError;
    length = std::filesystem::file_size(*request.file, sizeError);
    if (!file || sizeError) {
      throw std::runtime_error("Die Datei „" + request.file->string() +
                               "\" kann nicht gelesen werden.");
    }
  } else if (request.body) {
    length = request.body->size();
  }

  // Beast sends only the head; the body follows as raw bytes below. That is why Content-Length is
  // set by hand.
  http::request<http::empty_body> head;
  head.method_string(request.method);
  head.target(target.path);
  head.version(11);
  head.set(http::field::host, target.hostHeader);
  head.set(http::field::user_agent, "Anvilo");
  head.set(http::field::connection, "close");
  // These replace fields of the same name set above, so a request can choose its own User-Agent.
  // Content-Length comes afterwards and cannot be overridden, as it must match the bytes sent.
  for (const auto& [name, value] : request.headers) head.set(name, value);
  head.set(http::field::content_length, std::to_string(length));

  // No part of the answer has been read while sending, so a time-out here counts as no answer.
  auto check = [&](const error_code& error) {
    if (error) failAt(Phase::exchange, error);
  };
  {
    http::request_serializer<http::empty_body> serializer(head);
    serializer.split(true);
    expire();
    auto [error, written] =
        co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
    check(error);
  }
  if (request.file) {
    // Streamed in chunks, never held whole; a file that shrinks meanwhile
    // leaves the service waiting for the rest, which the time-out ends.
    std::string chunk(kFileChunkBytes, '\0');
    uint64_t left = length;
    while (left > 0) {
      // Capped by what is left of the announced length, so a file that grows meanwhile does not
      // send more than Content-Length says.
      file.read(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, chunk.size())));
      const auto got = static_cast<size_t>(file.gcount());
      // A short read is still sent; the next one then yields nothing and ends the request with
      // this exception instead of waiting for the service.
      if (got == 0) {
        throw std::runtime_error("Die Datei „" + request.file->string() +
                                 "\" ist beim Senden kürzer geworden.");
      }
      // Renewed for each chunk, so a slow upload may exceed the inactivity time as long as each
      // piece gets through.
      expire();
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(chunk.data(), got),
                                                         asio::as_tuple(asio::use_awaitable));
      check(error);
      left -= got;
    }
  } else if (request.body && !request.body->empty()) {
    expire();
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(*request.body),
                                                       asio::as_tuple(asio::use_awaitable));
    check(error);
  }

  // Outlives the loop because it keeps bytes that were received but not yet parsed between two
  // reads.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options.maxResponseBytes);
  // An answer to HEAD may announce a length but carries no body; without this the parser would
  // wait for bytes that never come.
  if (request.method == "HEAD") parser.skip(true);
  // Read piece by piece so that expire can run before each read. One read for the whole answer
  // would put all of it under a single inactivity limit.
  while (!parser.is_done()) {
    expire();
    auto [error, read] =
        co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (error) {
      // A finished head moves the failure to the answer phase, which turns a time-out from no
      // answer into a stalled one.
      failAt(parser.is_header_done() ? Phase::answer : Phase::exchange, error);
    }
  }
  StoreResponse response;
  // The numeric form also keeps codes Beast has no name for. An error status is no failure here;
  // the caller gets it with the body.
  response.status = static_cast<int>(parser.get().result_int());
  response.body = std::move(parser.get().body());
  // Redirects are not followed; the caller gets the target and decides.
  if (auto location = parser.get().find(http::field::location); location != parser.get().end()) {
    response.location = std::string(location->value());
  }
  // Text answers are checked as a whole before they leave; binaryBody turns this off for content
  // that is not text.
  if (!options.binaryBody && !isValidUtf8(response.body)) {
    throw StoreFormatError("Die Antwort von " + target.host + " ist kein gültiges UTF-8.");
  }
  co_return response;
}

// The options and the TLS context are shared with the coroutine, so a
// transport may go while one of its requests still runs.
asio::awaitable<StoreResponse> perform(const StoreRequest& request,
                                       std::shared_ptr<const StoreTransportOptions> shared,
                                       std::shared_ptr<ssl::context> tls) {
  // The reference stays valid because the coroutine's frame holds the shared pointer. The request
  // is only referenced, so its owner must keep it until the coroutine ends.
  const StoreTransportOptions& options = *shared;
  const Target target = targetOf(request);
  // One deadline covers lookup, connecting and the TLS handshake. Of 10 s, a lookup of 4 s leaves
  // 6 s for the rest.
  const auto deadline = std::chrono::steady_clock::now() + options.connectTimeout;
  const tcp::resolver::results_type endpoints = co_await resolve(target, options, deadline);
  auto executor = co_await asio::this_coro::executor;

  if (!target.tls) {
    beast::tcp_stream stream(executor);
    stream.expires_at(deadline);
    auto [error, endpoint] =
        co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (error) fail(target, options, Phase::connect, error);
    // The stream closes its connection when it goes, after the answer and
    // after a failure alike.
    co_return co_await exchange(stream, request, target, options);
  }

  // Empty only when the caller keeps no context of its own; the new one then lives as long as this
  // request.
  if (!tls) tls = makeTlsContext(options);
  beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
  auto& socket = beast::get_lowest_layer(stream);
  error_code addressError;
  asio::ip::make_address(target.host, addressError);
  // The server name extension carries DNS names only, so it is set only when the host does not
  // parse as an IP address.
  if (addressError && !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) {
    throw StoreApiException("TLS-Fehler bei " + target.host + ": Servername nicht setzbar",
                            std::nullopt, TransportFailure::tls);
  }
  // Adds the comparison of certificate and host name to the chain check. It has to be in place
  // before the handshake, which calls it.
  stream.set_verify_callback(ssl::host_name_verification(target.host));
  // Set on the TCP layer and not renewed before the handshake, so both steps share what is left of
  // the deadline.
  socket.expires_at(deadline);
  {
    auto [error, endpoint] =
        co_await socket.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (error) fail(target, options, Phase::connect, error);
  }
  {
    auto [error] = co_await stream.async_handshake(ssl::stream_base::client,
                                                   asio::as_tuple(asio::use_awaitable));
    if (error) fail(target, options, Phase::handshake, error);
  }
  co_return co_await exchange(stream, request, target, options);
}

}  // namespace

// Runs with default options and no stored context, so each https request builds its own.
// makeIoStoreTransport avoids that cost.
asio::awaitable<StoreResponse> ioStoreTransport(const StoreRequest& request) {
  co_return co_await perform(request, std::make_shared<const StoreTransportOptions>(), nullptr);
}

StoreTransport makeIoStoreTransport(StoreTransportOptions options) {
  // The trusted certificates are read once per transport, not per request.
  auto shared = std::make_shared<const StoreTransportOptions>(std::move(options));
  // A shared slot for the context: copies of the returned callable all see the one that the first
  // call puts there.
  auto tls = std::make_shared<std::shared_ptr<ssl::context>>();
  return [shared, tls](const StoreRequest& request) -> asio::awaitable<StoreResponse> {
    // Built on the first call, not when the transport is made. If that throws, the slot stays
    // empty and the next call tries again. The lambda is no coroutine, so the exception leaves the
    // call itself and not the later await.
    if (!*tls) *tls = makeTlsContext(*shared);
    return perform(request, shared, *tls);
  };
}

}  // namespace anvilo
