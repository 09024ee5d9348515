#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "server/api_auth.h"
#include "server/api_router.h"
#include "server/api_server.h"
#include "server/event_hub.h"
#include "server/tls_context.h"
#include "support/http_client.h"

namespace anvilo::test {

// A real API server on 127.0.0.1 with its own event loop on a background
// thread. Routes, options and the MCP hook are set before start(); every
// touch of the server goes through onLoop().
class TestServer {
 public:
  // 43 characters like a real token.
  static constexpr std::string_view kToken = "test-token-0123456789abcdefghijklmnopqrstuv";

  TestServer() : guard_(context.get_executor()) {
    thread_ = std::thread([this] { context.run(); });
  }

  ~TestServer() {
    onLoop([this] { server.reset(); });
    guard_.reset();
    context.stop();
    thread_.join();
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Builds and starts the server; returns its port.
  uint16_t start(uint16_t preferredPort = 0, std::shared_ptr<TlsContext> tls = nullptr) {
    return onLoop([&] {
      server = std::make_unique<ApiServer>(context.get_executor(), router, hub,
                                           ApiAuth(std::string(kToken), sessions, standing), mcp,
                                           options);
      port = server->startPreferring("127.0.0.1", preferredPort, tls);
      return port;
    });
  }

  // Runs `work` on the server's loop and waits for its result.
  template <typename Work>
  std::invoke_result_t<Work&> onLoop(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    std::packaged_task<Result()> task(std::forward<Work>(work));
    auto future = task.get_future();
    boost::asio::post(context, [&task] { task(); });
    return future.get();
  }

  void publish(std::string topic, Json data) {
    onLoop([&] { hub.publish(topic, data); });
  }

  ClientResponse get(std::string target, bool withToken = true) const {
    ClientRequest request = ClientRequest::get(std::move(target));
    if (withToken) request.bearer(kToken);
    return httpRequest(port, request);
  }

  ClientResponse send(std::string method, std::string target, std::string body = {},
                      bool withToken = true) const {
    ClientRequest request{std::move(method), std::move(target), {}, std::move(body)};
    if (withToken) request.bearer(kToken);
    return httpRequest(port, request);
  }

  boost::asio::io_context context;
  EventHub hub{context.get_executor()};
  ApiRouter router;
  ApiServerOptions options;
  McpHook mcp;
  ApiAuth::SessionCheck sessions;
  ApiAuth::SessionCheck standing;
  std::unique_ptr<ApiServer> server;
  uint16_t port = 0;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// A handler from a plain function, for routes that need not wait.
template <typename Function>
ApiHandler syncHandler(Function function) {
  return [function](ApiRequest request) -> boost::asio::awaitable<std::optional<Json>> {
    co_return function(request);
  };
}

}  // namespace anvilo::test
