/*
 * Starts the backend worker and completes once its settling message has come through the channel;
 * the port and token in it then fill the handle. The channel is made first because the worker's
 * replies post into it, and it stays until the worker has ended.
 */
#include "bootstrap/backend_isolate.h"

#include <QCoroSignal>
#include <exception>

namespace anvilo {

QCoro::Task<std::unique_ptr<BackendIsolate>> BackendIsolate::spawn(Options options) {
  std::unique_ptr<BackendIsolate> isolate(new BackendIsolate());
  isolate->channel_ = std::make_unique<WorkerChannel>(std::move(options.callbacks));
  WorkerChannel* channel = isolate->channel_.get();

  WorkerStart start;
  start.reply = [channel](WorkerMessage message) { channel->post(std::move(message)); };
  start.webRoot = std::move(options.webRoot);
  start.paths = std::move(options.paths);
  start.preferredPort = options.preferredPort;
  start.options = std::move(options.backend);
  // The window's first request is the whole run list.
  start.options.writeRunListAhead = true;
  try {
    isolate->worker_ = BackendWorker::start(std::move(start));
  } catch (const std::exception& error) {
    throw BackendStartError(error.what());
  }

  // A settlement that is already there will not signal again, so waiting for it would never end.
  if (!channel->settlement()) co_await qCoro(channel, &WorkerChannel::settled);
  const Json& settlement = *channel->settlement();
  if (settlement[0] == "failed") {
    isolate->worker_.reset();
    const bool hasText = settlement.size() > 1 && settlement[1].is_string();
    throw BackendStartError(hasText ? settlement[1].get<std::string>() : "unbekannter Fehler");
  }
  // WorkerChannel::handle() settles on "ready" only with a port from 1 to 65535 and a string
  // token, so both conversions hold without another check.
  isolate->port_ = settlement[1].get<uint16_t>();
  isolate->token_ = settlement[2].get<std::string>();
  co_return isolate;
}

BackendIsolate::~BackendIsolate() { worker_.reset(); }

}  // namespace anvilo
