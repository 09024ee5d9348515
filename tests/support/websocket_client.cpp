/*
 * Gives tests a blocking WebSocket client on top of Beast's asynchronous calls. An operation
 * starts an async call and then turns the io_context on the calling thread until its handler has
 * set a flag or the deadline passes. Connecting goes through TCP, TLS if asked for, and the
 * upgrade, in that order. Because the loop turns only inside these methods, pings are counted and
 * a close by the server is noticed only while one of them runs.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <stdexcept>

#include "core/strings.h"
#include "support/http_client.h"

namespace anvilo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// The constructor fills exactly one of the two optional streams and nothing changes that later, so
// code reaches the stream through with() and needs no case of its own for TLS.
struct WebSocketClient::Impl {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Impl(bool secure) {
    // The server's certificate is not checked, so a self-signed one is accepted.
    tls.set_verify_mode(ssl::verify_none);
    if (secure) {
      secureStream.emplace(context, tls);
    } else {
      plainStream.emplace(context);
    }
  }

  // Calls `work` with whichever stream this client has.
  template <typename Work>
  decltype(auto) with(Work&& work) {
    // Both branches of the conditional must fit one result type, so `work` may not answer
    // something that depends on the kind of stream.
    return plainStream ? work(*plainStream) : work(*secureStream);
  }

  // Runs the loop until `done` holds, the time is up or nothing is left to do.
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
      // A context that ran out of work stays stopped until it is restarted; without this the next
      // run_one_until would return 0 at once.
      context.restart();
      if (context.run_one_until(deadline) == 0) return done();
    }
    return true;
  }

  // Runs when a read has ended in an error. If the server sent no close code, closeCode stays
  // empty, which is how a test tells a dropped connection from a close with a code.
  void noteClosed() {
    closed = true;
    auto reason = with([](auto& ws) { return ws.reason(); });
    if (reason.code != websocket::close_code::none) {
      closeCode = static_cast<uint16_t>(reason.code);
      closeReason = std::string(reason.reason.data(), reason.reason.size());
    }
  }

  // Declared before the streams so that it is destroyed after them, as their sockets use it.
  asio::io_context context;
  ssl::context tls{ssl::context::tls_client};
  std::optional<Plain> plainStream;
  std::optional<Secure> secureStream;
  beast::flat_buffer buffer;
  // Stays true when read() runs out of time, so that the next read() waits for the same
  // async_read. Beast allows only one read at a time on a stream.
  bool readPending = false;
  bool readDone = false;
  beast::error_code readError;
  bool closed = false;
  std::optional<uint16_t> closeCode;
  std::string closeReason;
  int pings = 0;
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the socket cancels a read that is still outstanding. Its handler writes into Impl, so
// the loop is polled once more while Impl still exists.
WebSocketClient::~WebSocketClient() {
  impl_->with([](auto& ws) {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
  impl_->context.restart();
  impl_->context.poll();
}

std::unique_ptr<WebSocketClient> WebSocketClient::connect(uint16_t port, std::string_view target,
                                                          const HeaderList& headers,
                                                          ClientResponse* refusal,
                                                          std::chrono::milliseconds timeout) {
  return open(false, port, target, headers, refusal, timeout);
}

std::unique_ptr<WebSocketClient> WebSocketClient::connectSecure(uint16_t port,
                                                                std::string_view target,
                                                                const HeaderList& headers,
                                                                ClientResponse* refusal,
                                                                std::chrono::milliseconds timeout) {
  return open(true, port, target, headers, refusal, timeout);
}

// A refused upgrade answers null and copies the server's reply to `refusal` if the caller gave
// one; a failed TCP connect or TLS handshake throws. The deadline is set once, so the steps share
// the timeout and do not get it anew.
std::unique_ptr<WebSocketClient> WebSocketClient::open(bool secure, uint16_t port,
                                                       std::string_view target,
                                                       const HeaderList& headers,
                                                       ClientResponse* refusal,
                                                       std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>(secure);
  auto deadline = Clock::now() + timeout;
  bool done = false;
  beast::error_code error;
  // Only running out of time throws here. An error the operation reports is left in `error`,
  // because a failed upgrade needs a different treatment from a failed connect.
  auto step = [&](const char* what, auto start) {
    done = false;
    start([&](beast::error_code e, auto&&...) { error = e, done = true; });
    impl->runUntil([&] { return done; }, deadline);
    if (!done) throw std::runtime_error(std::string("WebSocket-Testclient: ") + what);
  };

  websocket::response_type response;
  impl->with([&](auto& ws) {
    auto& tcp = beast::get_lowest_layer(ws);
    tcp.expires_after(timeout);
    step("keine Verbindung", [&](auto handler) {
      tcp.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, handler);
    });
    if (error) throw std::runtime_error("WebSocket-Testclient: " + error.message());
    // This lambda is compiled for both stream types, and the plain one has no TLS layer, so the
    // branch has to vanish at compile time.
    if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, Impl::Plain>) {
      step("kein TLS", [&](auto handler) {
        ws.next_layer().async_handshake(ssl::stream_base::client, handler);
      });
      if (error) throw std::runtime_error("WebSocket-Testclient: " + error.message());
    }
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
      // set replaces, so a header name given twice keeps its last value.
      for (const auto& [name, value] : headers) r.set(name, value);
    }));
    step("keine Antwort", [&](auto handler) {
      ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), target, handler);
    });
  });
  if (error) {
    if (response.result_int() == 0) {
      throw std::runtime_error("WebSocket-Testclient: " + error.message());
    }
    if (refusal != nullptr) {
      refusal->status = static_cast<int>(response.result_int());
      refusal->headers.clear();
      for (const auto& field : response) {
        refusal->headers.emplace_back(toLowerAscii(field.name_string()),
                                      std::string(field.value()));
      }
      refusal->body = response.body();
    }
    return nullptr;
  }
  // The callback outlives this function and `impl` is moved below; the object it points to stays
  // where it is.
  Impl* raw = impl.get();
  impl->with([raw](auto& ws) {
    // The limit set for connecting would otherwise still be armed and end a later read.
    beast::get_lowest_layer(ws).expires_never();
    ws.control_callback([raw](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++raw->pings;
    });
  });
  return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

// Null means either that no message came in time or that the connection ended; closed() tells the
// two apart.
std::optional<std::string> WebSocketClient::read(std::chrono::milliseconds timeout) {
  Impl& impl = *impl_;
  if (impl.closed) return std::nullopt;
  if (!impl.readPending) {
    impl.readPending = true;
    impl.readDone = false;
    impl.with([&impl](auto& ws) {
      ws.async_read(impl.buffer, [&impl](beast::error_code error, size_t) {
        impl.readDone = true;
        impl.readError = error;
      });
    });
  }
  impl.runUntil([&] { return impl.readDone; }, Clock::now() + timeout);
  if (!impl.readDone) return std::nullopt;
  impl.readPending = false;
  if (impl.readError) {
    impl.noteClosed();
    return std::nullopt;
  }
  std::string text = beast::buffers_to_string(impl.buffer.data());
  // Emptied so that the next message does not start with this one's text.
  impl.buffer.consume(impl.buffer.size());
  return text;
}

// A close frame is seen only by a read, so this keeps reading, and messages that arrive meanwhile
// are dropped.
bool WebSocketClient::waitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!impl_->closed && Clock::now() < deadline) {
    read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  return impl_->closed;
}

bool WebSocketClient::closed() const { return impl_->closed; }

std::optional<uint16_t> WebSocketClient::closeCode() const { return impl_->closeCode; }

std::string WebSocketClient::closeReason() const { return impl_->closeReason; }

int WebSocketClient::pingsReceived() const { return impl_->pings; }

// Waits up to five seconds. A write that fails ends the wait just like one that succeeds, and the
// error is not passed on.
void WebSocketClient::send(std::string_view text) {
  bool done = false;
  impl_->with([&](auto& ws) {
    ws.async_write(asio::buffer(text.data(), text.size()),
                   [&](beast::error_code, size_t) { done = true; });
  });
  impl_->runUntil([&] { return done; }, Clock::now() + 5s);
}

void WebSocketClient::close(uint16_t code) {
  if (impl_->closed) return;
  bool done = false;
  impl_->with([&](auto& ws) {
    ws.async_close(websocket::close_reason(code), [&](beast::error_code) { done = true; });
  });
  // An outstanding read has to end too, as its handler still writes to Impl. noteClosed is not
  // called here, so closeCode does not record a close the test itself began.
  impl_->runUntil([&] { return done && (!impl_->readPending || impl_->readDone); },
                  Clock::now() + 5s);
  impl_->closed = true;
}

}  // namespace anvilo::test
