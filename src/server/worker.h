#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/json_utils.h"
#include "core/paths.h"
#include "server/backend.h"

namespace anvilo {

class ApiServer;

// A message of the worker to the window's context: a list whose first element
// is its tag. ["ready", port, token] once the loopback server listens,
// ["failed", error text, trace text] when the start failed, ["notify", title,
// body] for a desktop notification, ["self-update"] for an update check.
using WorkerMessage = Json;

// What the window's context hands the worker when it starts it.
struct WorkerStart {
  // Called on the worker's thread with each message; the receiver copies
  // what it needs and hands it to its own loop.
  std::function<void(WorkerMessage)> reply;
  // The folder of the web interface for remote access.
  std::optional<std::filesystem::path> webRoot;
  // The application support folder; default AppPaths::defaultPaths().
  std::optional<AppPaths> paths;
  // The port tried first; default the MCP endpoint's.
  std::optional<uint16_t> preferredPort;
  // The API token; default a new random one. For headless runs that must
  // know it in advance.
  std::optional<std::string> token;
  // Replaces parts of the backend (tests shorten time limits, fake tools).
  BackendOptions options;
};

// The backend worker: one thread running one event loop on which the whole
// backend lives. Its entry prepares the support folder, assembles and loads
// the backend, starts its background services, then serves the API on
// 127.0.0.1, on the MCP port when it is free, else on any free port; it then
// sends "ready" with port and token, or "failed". The worker runs until it is
// destroyed (the process ends).
class BackendWorker {
 public:
  static std::unique_ptr<BackendWorker> start(WorkerStart start);

  // A started worker and its first "ready" or "failed" message; no message
  // when none came within the limit.
  struct Settled {
    std::unique_ptr<BackendWorker> worker;
    std::optional<WorkerMessage> message;
  };
  // Starts the worker and blocks until it is ready or has failed, at most
  // `limit`: for hosts with no event loop of their own to hear it on (the
  // headless harness, tests, benchmarks). `start.reply`, when set, still gets
  // every message.
  static Settled startAndWait(WorkerStart start, std::chrono::milliseconds limit);
  ~BackendWorker();
  BackendWorker(const BackendWorker&) = delete;
  BackendWorker& operator=(const BackendWorker&) = delete;

 private:
  BackendWorker() = default;
  void entry(WorkerStart start);

  boost::asio::io_context context_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<ApiServer> server_;
  std::thread thread_;
};

}  // namespace anvilo
