#include "support/fake_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/strings.h"

namespace anvilo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::string FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Names are stored in lower case and compared exactly, so ask for "x-auth-token", not
    // "X-Auth-Token". The first of repeated headers wins.
    if (key == name) return value;
  }
  return "";
}

FakeHttpReply FakeHttpReply::answer(int status, std::string body,
                                    std::vector<std::string> extraHeaders) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const std::string& line : extraHeaders) bytes += line + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  bytes += body;
  return raw(std::move(bytes));
}

FakeHttpReply FakeHttpReply::raw(std::string bytes) {
  FakeHttpReply reply;
  reply.pieces.push_back({std::chrono::milliseconds(0), std::move(bytes)});
  return reply;
}

namespace {

// Network failures are taken as values above; what arrives here is a fault of
// the test (a throwing handler), which must not pass unseen.
void report(std::exception_ptr error) {
  // co_spawn also calls this when a coroutine ends normally, then with a null pointer.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    std::fprintf(stderr, "FakeHttpServer: %s\n", caught.what());
  }
}

}  // namespace

struct FakeHttpServer::State {
  FakeHttpHandler handler;
  std::optional<ssl::context> tls;
  asio::io_context context;
  tcp::acceptor acceptor{context};
  uint16_t port = 0;
  mutable std::mutex mutex;
  std::vector<FakeHttpRequest> requests;
  int connections = 0;
  std::thread thread;

  // Works on a plain socket and a TLS stream alike. It takes one request per connection; the
  // socket closes when the caller's coroutine ends and destroys it.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast limits request bodies by default; without this a large upload would fail to parse.
    parser.body_limit(boost::none);
    auto [error, read] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    FakeHttpRequest request;
    auto& message = parser.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(toLowerAscii(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    {
      std::lock_guard lock(mutex);
      // Stored before the handler runs, so the request is on record even when the handler throws
      // or the client hangs up.
      requests.push_back(request);
    }
    // The handler runs on the server's only thread, so nothing else is served until it returns.
    // The local reply keeps the bytes alive during the writes below.
    const FakeHttpReply reply = handler(request);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (const auto& piece : reply.pieces) {
      if (piece.pause.count() > 0) {
        // The pause comes before its piece and suspends only this coroutine, so other connections
        // go on.
        timer.expires_after(piece.pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      // An empty piece with a pause thus delays the next piece, or the close when it is the last.
      if (piece.bytes.empty()) continue;
      auto [writeError, written] = co_await asio::async_write(stream, asio::buffer(piece.bytes),
                                                              asio::as_tuple(asio::use_awaitable));
      if (writeError) co_return;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [error] = co_await stream.async_handshake(ssl::stream_base::server,
                                                   asio::as_tuple(asio::use_awaitable));
    // After a failed handshake the connection has been counted but no request is recorded.
    if (!error) co_await serve(stream);
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // A coroutine of its own lets the loop accept the next client while a slow reply is still
      // being written.
      asio::co_spawn(context, connection(std::move(socket)), report);
    }
  }

  void start() {
    // Port 0 lets the system choose a free one; the real number can be read only after bind().
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when there is no work.
    asio::co_spawn(context, accept(), report);
    thread = std::thread([this] { context.run(); });
  }
};

FakeHttpServer::FakeHttpServer(FakeHttpHandler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->start();
}

FakeHttpServer::FakeHttpServer(FakeHttpHandler handler, std::string certificatePem,
                               std::string keyPem)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->tls.emplace(ssl::context::tls_server);
  state_->tls->use_certificate_chain(asio::buffer(certificatePem));
  state_->tls->use_private_key(asio::buffer(keyPem), ssl::context::pem);
  state_->start();
}

FakeHttpServer::~FakeHttpServer() {
  // stop() ends run() without finishing open replies. The join then waits for a handler still
  // running, as the thread uses the State until run() returns.
  state_->context.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

uint16_t FakeHttpServer::port() const { return state_->port; }

std::string FakeHttpServer::url(std::string_view path, std::string_view host) const {
  return std::string(state_->tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(state_->port) + std::string(path);
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int FakeHttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

}  // namespace anvilo::test
