#include "support/http_client.h"

#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/strings.h"
#include "support/http_client_detail.h"

namespace anvilo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

tcp::endpoint loopback(uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

}  // namespace

std::optional<std::string> ClientResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCaseAscii(key, name)) return value;
  }
  return std::nullopt;
}

std::string ClientResponse::text() const {
  return header("content-encoding") == "gzip" ? gunzip(body) : body;
}

Json ClientResponse::json() const { return Json::parse(text()); }

namespace {

asio::awaitable<ClientResponse> requestOnce(uint16_t port, ClientRequest request,
                                            std::chrono::milliseconds timeout) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(timeout);
  co_await stream.async_connect(loopback(port), asio::use_awaitable);
  beast::flat_buffer buffer;
  ClientResponse response = co_await detail::exchange(stream, buffer, request, timeout);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return response;
}

asio::awaitable<std::string> sendRaw(uint16_t port, std::string bytes,
                                     std::chrono::milliseconds timeout) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // One time limit for the whole exchange.
  stream.expires_after(timeout);
  co_await stream.async_connect(loopback(port), asio::use_awaitable);
  co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  std::string received;
  char chunk[4096];
  for (;;) {
    auto [error, read] =
        co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    received.append(chunk, read);
    if (error) break;
  }
  co_return received;
}

}  // namespace

ClientResponse httpRequest(uint16_t port, const ClientRequest& request,
                           std::chrono::milliseconds timeout) {
  asio::io_context context;
  return detail::runToEnd(context, requestOnce(port, request, timeout));
}

struct HttpConnection::Impl {
  asio::io_context context;
  beast::tcp_stream stream{context};
  beast::flat_buffer buffer;
};

HttpConnection::HttpConnection(uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->stream.expires_after(timeout);
  detail::runToEnd(impl_->context,
                   impl_->stream.async_connect(loopback(port), asio::use_awaitable));
}

HttpConnection::~HttpConnection() = default;

ClientResponse HttpConnection::request(const ClientRequest& request,
                                       std::chrono::milliseconds timeout) {
  return detail::runToEnd(impl_->context,
                          detail::exchange(impl_->stream, impl_->buffer, request, timeout));
}

bool HttpConnection::closedByServer(std::chrono::milliseconds timeout) {
  impl_->stream.expires_after(timeout);
  char byte;
  auto [error, read] = detail::runToEnd(
      impl_->context,
      impl_->stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable)));
  return error && error != beast::error::timeout;
}

std::string rawExchange(uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
  asio::io_context context;
  return detail::runToEnd(context, sendRaw(port, std::string(bytes), timeout));
}

std::string gunzip(std::string_view data) {
  z_stream stream{};
  // 32 added to the window bits: accept a gzip header.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("kein gültiges gzip");
  return out;
}

}  // namespace anvilo::test
