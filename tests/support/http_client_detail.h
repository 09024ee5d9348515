#pragma once

// Shared by the plain and the TLS test client: one request and its answer over
// any Beast stream.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

#include "core/strings.h"
#include "support/http_client.h"

namespace anvilo::test::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

template <class Stream>
asio::awaitable<ClientResponse> exchange(Stream& stream, beast::flat_buffer& buffer,
                                         const ClientRequest& request,
                                         std::chrono::milliseconds timeout) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : request.headers) message.set(name, value);
  message.body() = request.body;
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    message.prepare_payload();
  }
  beast::get_lowest_layer(stream).expires_after(timeout);
  co_await http::async_write(stream, message, asio::use_awaitable);

  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  if (request.method == "HEAD") parser.skip(true);
  beast::get_lowest_layer(stream).expires_after(timeout);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  auto& response = parser.get();
  ClientResponse out;
  out.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    out.headers.emplace_back(toLowerAscii(field.name_string()), std::string(field.value()));
  }
  out.body = std::move(response.body());
  co_return out;
}

// Runs the work on the loop to its end; failures become std::runtime_error.
template <class T>
T runToEnd(asio::io_context& context, asio::awaitable<T> work) {
  context.restart();
  auto future = asio::co_spawn(context, std::move(work), asio::use_future);
  context.run();
  try {
    return future.get();
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error("HTTP-Testclient: " + error.code().message());
  }
}

}  // namespace anvilo::test::detail
