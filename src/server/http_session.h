#pragma once

// The HTTP/1.1 connection loop of the API server, for a plain and an encrypted
// stream. Included only by the two files that instantiate it, so that Beast
// stays out of every other header.

#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/optional/optional.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/spawn.h"
#include "core/strings.h"
#include "server/api_server_internal.h"
#include "server/event_socket.h"

namespace anvilo::detail {

namespace beast = boost::beast;
namespace http = beast::http;

// True for the ways a connection ends that need no report: the client went
// away or was too slow, or the server closed it.
inline bool isExpectedDisconnect(const boost::system::error_code& error) {
  namespace errors = boost::asio::error;
  return error == errors::operation_aborted || error == errors::eof ||
         error == errors::connection_reset || error == errors::broken_pipe ||
         error == errors::not_connected || error == beast::error::timeout ||
         error == boost::asio::ssl::error::stream_truncated;
}

// Ends the coroutine of a connection: a failure that is no expected
// disconnect is written to the diagnostic log; either way it ends only this
// connection.
inline void reportConnectionFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    if (!isExpectedDisconnect(error.code())) logUnexpected("API-Verbindung", error.what());
  } catch (...) {
    logUnexpected("API-Verbindung", std::current_exception());
  }
}

// The request as the handling sees it, from the header alone; the body is
// added once it was read.
inline IncomingRequest toIncoming(const HttpRequest& request, const std::string& remoteAddress) {
  IncomingRequest incoming;
  incoming.method = std::string(request.method_string());
  auto [path, query] = splitTarget(request.target());
  incoming.path = std::move(path);
  incoming.query = std::move(query);
  for (const auto& field : request) {
    incoming.headers.emplace_back(toLowerAscii(field.name_string()), std::string(field.value()));
  }
  incoming.websocketUpgrade = beast::websocket::is_upgrade(request);
  incoming.remoteAddress = remoteAddress;
  return incoming;
}

// Writes buffers whole under one time limit. The one place where bytes go
// onto the stream: every message, whatever its body, is written through it,
// so each stream type instantiates Beast's (and for TLS, OpenSSL's) write
// operations once, not once per body type. That keeps the TLS session's
// translation unit to a fraction of the compile time and memory.
template <class Stream>
boost::asio::awaitable<bool> writeBuffers(Stream& stream,
                                          const std::vector<boost::asio::const_buffer>& buffers,
                                          std::chrono::milliseconds timeout) {
  beast::get_lowest_layer(stream).expires_after(timeout);
  auto [error, written] = co_await boost::asio::async_write(
      stream, buffers, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !error;
}

// Writes what a serializer holds until it is done, or only the header when
// `headerOnly` is set, piece by piece as the serializer hands it out; each
// piece gets its own time limit, so a long download is limited per chunk,
// not as a whole. need_buffer (a buffer body waiting for its next piece)
// ends the call with success.
template <class Stream, class Serializer>
boost::asio::awaitable<bool> drainSerializer(Stream& stream, Serializer& serializer,
                                             bool headerOnly, std::chrono::milliseconds timeout) {
  serializer.split(headerOnly);
  std::vector<boost::asio::const_buffer> pieces;
  while (headerOnly ? !serializer.is_header_done() : !serializer.is_done()) {
    beast::error_code error;
    pieces.clear();
    std::size_t size = 0;
    serializer.next(error, [&](beast::error_code&, const auto& buffers) {
      for (boost::asio::const_buffer buffer : beast::buffers_range_ref(buffers)) {
        pieces.push_back(buffer);
        size += buffer.size();
      }
    });
    if (error == http::error::need_buffer) co_return true;
    if (error) co_return false;
    if (!co_await writeBuffers(stream, pieces, timeout)) co_return false;
    serializer.consume(size);
  }
  co_return true;
}

// Writes a message. HEAD gets the header only (with the length the body
// would have).
template <class Stream, class Body>
boost::asio::awaitable<bool> writeMessage(Stream& stream, http::response<Body>& response,
                                          bool headOnly, std::chrono::milliseconds timeout) {
  http::response_serializer<Body> serializer(response);
  co_return co_await drainSerializer(stream, serializer, headOnly, timeout);
}

// Streams an open file gzip-compressed in chunks (its compressed length is
// not known in advance). A failure after the header has gone out can only end
// the connection.
template <class Stream, class Fill>
boost::asio::awaitable<bool> writeGzipFile(Stream& stream, Fill& fill, Answer& answer,
                                           std::chrono::milliseconds timeout) {
  http::response<http::buffer_body> response;
  fill(response);
  response.set(http::field::content_type, answer.file->contentType);
  for (const auto& [name, value] : answer.file->headers) response.set(name, value);
  response.set(http::field::content_encoding, "gzip");
  response.chunked(true);
  response.body().data = nullptr;
  response.body().more = true;
  http::response_serializer<http::buffer_body> serializer(response);
  if (!co_await drainSerializer(stream, serializer, true, timeout)) co_return false;

  GzipStream gzip;
  std::vector<char> chunk(64 * 1024);
  for (bool finished = false; !finished;) {
    const ssize_t read = ::read(answer.fileHandle.get(), chunk.data(), chunk.size());
    if (read < 0) {
      if (errno == EINTR) continue;
      co_return false;
    }
    finished = read == 0;
    std::string piece = gzip.compress({chunk.data(), static_cast<size_t>(read)}, finished);
    if (piece.empty()) continue;
    response.body().data = piece.data();
    response.body().size = piece.size();
    // Ends with need_buffer once the piece is out.
    if (!co_await drainSerializer(stream, serializer, false, timeout)) co_return false;
  }
  response.body().data = nullptr;
  response.body().size = 0;
  response.body().more = false;
  co_return co_await drainSerializer(stream, serializer, false, timeout);
}

template <class Stream>
boost::asio::awaitable<bool> writeAnswer(Stream& stream, Answer& answer, bool headOnly,
                                         unsigned version, bool keepAlive,
                                         std::chrono::milliseconds timeout) {
  auto fill = [&](auto& response) {
    response.result(answer.status);
    response.version(version);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.keep_alive(keepAlive);
  };
  if (answer.file) {
    // Removes temporary files whatever happens below.
    struct AfterSend {
      std::function<void()> run;
      ~AfterSend() {
        if (run) run();
      }
    } afterSend{std::move(answer.file->afterSend)};
    // Chunks need HTTP/1.1.
    if (answer.gzipFile && answer.fileHandle && !headOnly && version >= 11) {
      co_return co_await writeGzipFile(stream, fill, answer, timeout);
    }
    http::response<http::file_body> response;
    beast::error_code error;
    // The handling opened the file when it found it.
    beast::file file;
    if (answer.fileHandle) file.native_handle(answer.fileHandle.release());
    response.body().reset(std::move(file), error);
    if (error) {
      answer.file.reset();
      answer.status = 500;
      answer.set("Cache-Control", "no-store");
      answer.set("Content-Type", "application/json; charset=utf-8");
      answer.body = dumpJson(ApiException(500, error.message(), "internal").toJson());
    } else {
      fill(response);
      response.set(http::field::content_type, answer.file->contentType);
      for (const auto& [name, value] : answer.file->headers) response.set(name, value);
      response.prepare_payload();
      co_return co_await writeMessage(stream, response, headOnly, timeout);
    }
  }
  if (answer.sharedBody) {
    // Written straight from the shared bytes, which the answer holds until the
    // write is done.
    http::response<http::span_body<const char>> response;
    fill(response);
    response.body() = {answer.sharedBody->data(), answer.sharedBody->size()};
    response.prepare_payload();
    co_return co_await writeMessage(stream, response, headOnly, timeout);
  }
  http::response<http::string_body> response;
  fill(response);
  response.body() = std::move(answer.body);
  response.prepare_payload();
  co_return co_await writeMessage(stream, response, headOnly, timeout);
}

// Ends a connection politely: TLS gets its close_notify, TCP a half-close.
template <class Stream>
boost::asio::awaitable<void> closeStream(Stream& stream, std::chrono::milliseconds timeout) {
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  } else {
    beast::get_lowest_layer(stream).expires_after(timeout);
    co_await stream.async_shutdown(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

// Ends a connection whose request was answered before its body was read.
// Closing a socket with unread data resets the connection, and the reset can
// destroy the answer before the client has read it; so what the client still
// sends is read and dropped for a short while first (never kept).
template <class Stream>
boost::asio::awaitable<void> closeUnread(Stream& stream, const ApiServerLimits& limits) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  }
  // One time limit for all of it.
  beast::get_lowest_layer(stream).expires_after(limits.lingerTimeout);
  std::array<char, 16 * 1024> sink;
  for (;;) {
    auto [error, read] =
        co_await stream.async_read_some(boost::asio::buffer(sink), as_tuple(use_awaitable));
    if (error) break;
  }
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    co_await closeStream(stream, limits.writeTimeout);
  }
}

// Answers a request whose header (431) or body (413) is over the limit and
// ends the connection, whose rest cannot be read as a request.
template <class Stream>
boost::asio::awaitable<void> refuseTooLarge(ApiServer::Core& core, Stream& stream,
                                            unsigned status) {
  const ApiServerLimits& limits = core.options.limits;
  Answer answer = core.errorAnswer(ApiException(status, "Die Anfrage ist zu groß.", "too_large"));
  co_await writeAnswer(stream, answer, false, 11, false, limits.writeTimeout);
  co_await closeUnread(stream, limits);
}

// Unregisters an idle connection when the wait ends or the coroutine goes.
class IdleRegistration {
 public:
  IdleRegistration(ApiServer::Core& core, std::function<void()> close)
      : core_(core), key_(core.registerIdle(std::move(close))) {}
  ~IdleRegistration() { core_.unregisterIdle(key_); }
  IdleRegistration(const IdleRegistration&) = delete;
  IdleRegistration& operator=(const IdleRegistration&) = delete;

 private:
  ApiServer::Core& core_;
  uint64_t key_;
};

// Waits on a kept-alive connection until the next request begins: its first
// bytes land in `buffer`. A connection may rest this way for idleTimeout.
template <class Stream>
boost::asio::awaitable<beast::error_code> awaitNextRequest(Stream& stream,
                                                           beast::flat_buffer& buffer,
                                                           const ApiServerLimits& limits) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  if (buffer.size() > 0) co_return beast::error_code();  // sent along with the last one
  beast::get_lowest_layer(stream).expires_after(limits.idleTimeout);
  auto [error, read] =
      co_await stream.async_read_some(buffer.prepare(4096), as_tuple(use_awaitable));
  buffer.commit(read);
  if (read > 0) co_return beast::error_code();
  co_return error;
}

// `firstHeaderBy`: when the header of the first request must be complete.
template <class Stream>
boost::asio::awaitable<void> runHttpSession(std::shared_ptr<ApiServer::Core> core, Stream stream,
                                            std::string remoteAddress,
                                            std::chrono::steady_clock::time_point firstHeaderBy) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  const ApiServerLimits& limits = core->options.limits;
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    // The body's limit depends on the request; a declared length is checked
    // once the request is known to be allowed at all.
    parser.body_limit(boost::none);

    beast::error_code error;
    // A server stopped while the last answer was being written takes no
    // further requests.
    if (core->stopped) {
      co_await closeStream(stream, limits.writeTimeout);
      co_return;
    }
    {
      IdleRegistration idle(*core, [&stream] { beast::get_lowest_layer(stream).close(); });
      // Until a header is complete the connection has cost the client
      // nothing: the time for it is short, so that silent or trickling
      // connections cannot hold the server's connections for long.
      if (first) {
        beast::get_lowest_layer(stream).expires_at(firstHeaderBy);
      } else {
        error = co_await awaitNextRequest(stream, buffer, limits);
        beast::get_lowest_layer(stream).expires_after(limits.headerTimeout);
      }
      if (!error) {
        auto [readError, read] =
            co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
        error = readError;
      }
    }
    if (error == http::error::header_limit) {
      co_await refuseTooLarge(*core, stream, 431);
      co_return;
    }
    if (error) co_return;  // closed, timed out or no HTTP: nothing to answer

    // Whether the request may send a body at all is decided from its header:
    // without a valid token nothing of the body is read or kept.
    IncomingRequest incoming = toIncoming(parser.get(), remoteAddress);
    const BodyPlan plan = core->bodyPlan(incoming);
    if (plan.read) {
      std::optional<std::uint64_t> declared;
      if (auto length = parser.content_length()) declared = *length;
      if (declared && *declared > plan.limit) {
        co_await refuseTooLarge(*core, stream, 413);
        co_return;
      }
      parser.body_limit(plan.limit);
      auto& header = parser.get();
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, header.version()};
        if (!co_await writeMessage(stream, proceed, false, limits.writeTimeout)) co_return;
      }
      beast::get_lowest_layer(stream).expires_after(limits.bodyTimeout);
      auto [readError, read] =
          co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
      if (readError == http::error::body_limit) {
        co_await refuseTooLarge(*core, stream, 413);
        co_return;
      }
      if (readError) co_return;
    }
    // A body that was not read stays on the connection; it cannot carry a
    // further request.
    const bool bodyUnread = !parser.is_done();

    HttpRequest request = parser.release();
    incoming.body = std::move(request.body());
    bool headOnly = request.method() == http::verb::head;
    unsigned version = request.version();
    bool keepAlive = request.keep_alive() && !bodyUnread;
    Answer answer = co_await core->handle(std::move(incoming));
    if (answer.upgrade) {
      co_await runEventSocket(core, std::move(stream), std::move(request),
                              std::move(answer.socketToken));
      co_return;
    }
    keepAlive = keepAlive && !core->stopped;
    if (!co_await writeAnswer(stream, answer, headOnly, version, keepAlive, limits.writeTimeout)) {
      co_return;
    }
    if (bodyUnread) {
      co_await closeUnread(stream, limits);
      co_return;
    }
    if (!keepAlive) {
      co_await closeStream(stream, limits.writeTimeout);
      co_return;
    }
  }
}

}  // namespace anvilo::detail
