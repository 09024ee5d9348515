#pragma once

#include <QCoroTask>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bootstrap/worker_channel.h"
#include "core/paths.h"
#include "server/worker.h"

namespace anvilo {

// The worker could not start (its load failed, the server could not bind, the
// thread could not be made); carries the worker's error text.
class BackendStartError : public std::runtime_error {
 public:
  explicit BackendStartError(const std::string& error) : std::runtime_error(error) {}
};

// The UI side's handle of the started backend worker: the port and token of
// its loopback API. The worker lives as long as the handle (for the process,
// in the application).
class BackendIsolate {
 public:
  struct Options {
    WorkerChannel::Callbacks callbacks;
    std::optional<std::filesystem::path> webRoot;
    // Seams for tests; the application takes the defaults.
    std::optional<AppPaths> paths;
    std::optional<uint16_t> preferredPort;
    BackendOptions backend;
  };

  // Starts the worker and completes once it reported "ready"; on "failed" (or
  // a failure to start it at all) the worker is ended and BackendStartError is
  // thrown with the worker's text.
  static QCoro::Task<std::unique_ptr<BackendIsolate>> spawn(Options options);

  ~BackendIsolate();
  BackendIsolate(const BackendIsolate&) = delete;
  BackendIsolate& operator=(const BackendIsolate&) = delete;

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  BackendIsolate() = default;

  // Declared first, so it goes last: the worker's thread posts into it until
  // the worker has ended.
  std::unique_ptr<WorkerChannel> channel_;
  std::unique_ptr<BackendWorker> worker_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace anvilo
