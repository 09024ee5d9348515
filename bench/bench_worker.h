#pragma once

// The backend worker in a benchmark's own process, as the window starts it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/worker.h"

namespace anvilo::bench {

// Starts the worker on `paths` and waits up to `limit` for its "ready"; the
// port. Throws when it fails or does not answer.
inline uint16_t startWorker(std::unique_ptr<BackendWorker>& worker, const AppPaths& paths,
                            const std::string& token, std::chrono::seconds limit) {
  struct Reply {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<WorkerMessage> message;
  };
  auto reply = std::make_shared<Reply>();
  WorkerStart start;
  start.reply = [reply](WorkerMessage message) {
    if (!message.is_array() || message.empty() || !message[0].is_string()) return;
    const std::string tag = message[0].get<std::string>();
    if (tag != "ready" && tag != "failed") return;
    std::lock_guard lock(reply->mutex);
    if (!reply->message) reply->message = std::move(message);
    reply->arrived.notify_all();
  };
  start.paths = paths;
  start.token = token;
  start.preferredPort = 0;
  worker = BackendWorker::start(std::move(start));
  std::unique_lock lock(reply->mutex);
  if (!reply->arrived.wait_for(lock, limit, [&] { return reply->message.has_value(); })) {
    throw std::runtime_error("the backend did not answer");
  }
  if ((*reply->message)[0] == "failed") {
    throw std::runtime_error("the backend failed: " + (*reply->message)[1].dump());
  }
  return (*reply->message)[1].get<uint16_t>();
}

}  // namespace anvilo::bench
