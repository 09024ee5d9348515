#pragma once

// The backend worker in a benchmark's own process, as the window starts it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/worker.h"

namespace anvilo::bench {

// Starts the worker on `paths` and waits up to `limit` for its "ready"; the
// port. Throws when it fails or does not answer.
inline uint16_t startWorker(std::unique_ptr<BackendWorker>& worker, const AppPaths& paths,
                            const std::string& token, std::chrono::seconds limit) {
  WorkerStart start;
  start.paths = paths;
  start.token = token;
  start.preferredPort = 0;
  BackendWorker::Settled settled = BackendWorker::startAndWait(std::move(start), limit);
  worker = std::move(settled.worker);
  if (!settled.message) throw std::runtime_error("the backend did not answer");
  if ((*settled.message)[0] == "failed") {
    throw std::runtime_error("the backend failed: " + (*settled.message)[1].dump());
  }
  return (*settled.message)[1].get<uint16_t>();
}

}  // namespace anvilo::bench
