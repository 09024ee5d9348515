#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "server/api_auth.h"
#include "server/api_server.h"
#include "server/backend.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// The whole backend as the worker assembles it, on its own event loop on a
// background thread, served by a real loopback API server with a known token
// and the MCP endpoint on "/mcp".
// The support folder is "<temp>/support"; what a test wants to find there
// (config.json, runs.json …) it writes before start(). Every touch of the
// backend goes through onLoop().
class BackendFixture {
 public:
  static constexpr std::string_view kToken = "backend-token-0123456789abcdefghijklmnopq";

  // `supportDir` replaces "<temp>/support", for a second backend over the
  // folder of an earlier one.
  explicit BackendFixture(std::filesystem::path supportDir = {})
      : paths(supportDir.empty() ? home / "support" : std::move(supportDir)),
        guard_(context.get_executor()) {
    thread_ = std::thread([this] { context.run(); });
  }

  ~BackendFixture() {
    onLoop([this] {
      if (server) server->stop();
      server.reset();
      backend.reset();
    });
    guard_.reset();
    context.stop();
    thread_.join();
  }

  BackendFixture(const BackendFixture&) = delete;
  BackendFixture& operator=(const BackendFixture&) = delete;

  // Assembles, loads and serves the backend with the options; returns the
  // port.
  uint16_t start(BackendOptions options = {}) {
    return onLoop([&] {
      paths.ensureDirectories();
      backend = Backend::create(context.get_executor(), paths, std::move(options));
      backend->load();
      backend->startBackgroundServices();
      // The MCP endpoint is served and told its port as the worker does it.
      server =
          std::make_unique<ApiServer>(context.get_executor(), backend->router(), backend->events(),
                                      ApiAuth(std::string(kToken), {}), backend->mcp().hook());
      port = server->startPreferring("127.0.0.1", 0);
      backend->mcp().setBoundPort(port);
      return port;
    });
  }

  // Runs `work` on the backend's loop and waits for its result.
  template <typename Work>
  std::invoke_result_t<Work&> onLoop(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    std::packaged_task<Result()> task(std::forward<Work>(work));
    auto future = task.get_future();
    boost::asio::post(context, [&task] { task(); });
    return future.get();
  }

  // A request below "/api/v1" with the token.
  ClientResponse get(std::string path) const { return send("GET", std::move(path)); }
  ClientResponse send(std::string method, std::string path, std::string body = {}) const {
    ClientRequest request{std::move(method), "/api/v1" + path, {}, std::move(body)};
    request.bearer(kToken);
    if (!request.body.empty()) request.header("Content-Type", "application/json");
    return httpRequest(port, request);
  }
  ClientResponse send(std::string method, std::string path, const Json& body) const {
    return send(std::move(method), std::move(path), body.dump());
  }

  // The event socket with the token.
  std::unique_ptr<WebSocketClient> events() const {
    return WebSocketClient::connect(port, "/api/v1/events?token=" + std::string(kToken));
  }

  TempDir home;
  AppPaths paths;
  boost::asio::io_context context;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<ApiServer> server;
  uint16_t port = 0;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace anvilo::test
