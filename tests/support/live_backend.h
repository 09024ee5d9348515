#pragma once

#include <QUrl>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/api_client.h"
#include "client/http_api_transport.h"
#include "server/worker.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// A backend worker inside the test process, started as the window starts it
// (its own thread and event loop, a support folder in a temporary home), with
// an ApiClient over loopback HTTP and the event socket. For tests of the UI
// side against the real backend.
class LiveBackend {
 public:
  // Starts the worker and waits for "ready"; throws std::runtime_error with
  // the worker's error on "failed" or when nothing arrives in time.
  explicit LiveBackend(BackendOptions options = {});
  ~LiveBackend();
  LiveBackend(const LiveBackend&) = delete;
  LiveBackend& operator=(const LiveBackend&) = delete;

  const TempDir& home() const { return home_; }
  const AppPaths& paths() const { return paths_; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  QUrl baseUrl() const;

  // The client of the UI side (one transport, so one event socket).
  ApiClient& client() { return *client_; }
  std::shared_ptr<ApiClient> sharedClient() { return client_; }
  HttpApiTransport& transport() { return *transport_; }

  // A blocking request with the token, from outside the Qt side (another
  // client such as a browser or an agent). `target` follows "/api/v1".
  ClientResponse request(std::string method, std::string target, std::string body = {});

  // Runs the Qt event loop until no request of the client is on its way (and
  // none follows within a moment), at most `timeout`; whether it got there.
  // The destructor settles first, so every test that holds a LiveBackend ends
  // with its requests answered and no task left behind; a test calls it
  // itself where it must see the answers before it checks.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Ends the worker (its server and sockets go with it).
  void stop();
  // Ends the worker and starts a new one on the same home, port and token, so
  // the client's event socket drops and reconnects.
  void restart();

 private:
  void startWorker(uint16_t preferredPort);

  TempDir home_;
  BackendOptions options_;
  AppPaths paths_;
  uint16_t port_ = 0;
  std::string token_;
  std::unique_ptr<BackendWorker> worker_;
  std::shared_ptr<HttpApiTransport> transport_;
  std::shared_ptr<ApiClient> client_;
};

}  // namespace anvilo::test
