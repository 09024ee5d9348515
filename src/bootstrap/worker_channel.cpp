/*
 * Carries the worker's messages over to the channel's thread and sorts them there by their first
 * element, the tag. post() only queues; handle() checks the shape, then settles the start, calls a
 * callback or prints.
 */
#include "bootstrap/worker_channel.h"

#include <QMetaObject>
#include <cstdio>

namespace anvilo {
namespace {

// A missing or non-string element reads as empty text, so a short message is still delivered.
std::string textAt(const Json& message, size_t index) {
  if (message.size() <= index || !message[index].is_string()) return {};
  return message[index].get<std::string>();
}

}  // namespace

WorkerChannel::WorkerChannel(Callbacks callbacks, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)) {}

void WorkerChannel::post(Json message) {
  // Queued even when called on the channel's own thread, so handle() never runs inside post().
  QMetaObject::invokeMethod(
      this, [this, message = std::move(message)] { handle(message); }, Qt::QueuedConnection);
}

void WorkerChannel::handle(const Json& message) {
  if (!message.is_array() || message.empty() || !message[0].is_string()) return;
  const std::string tag = message[0].get<std::string>();
  if (tag == "ready" || tag == "failed") {
    if (settlement_) return;
    // A "ready" must carry a port and a token to be usable at all.
    if (tag == "ready" &&
        (message.size() < 3 || !message[1].is_number_integer() || message[1].get<int64_t>() <= 0 ||
         message[1].get<int64_t>() > 65535 || !message[2].is_string())) {
      // A rejected "ready" settles nothing, so a later valid message still can.
      return;
    }
    // Stored before the signal, since a coroutine resumed by it reads settlement() at once.
    settlement_ = message;
    emit settled();
  } else if (tag == "notify") {
    if (callbacks_.notify) callbacks_.notify(textAt(message, 1), textAt(message, 2));
  } else if (tag == "self-update") {
    if (callbacks_.selfUpdate) callbacks_.selfUpdate();
  } else if (tag == "error") {
    std::fprintf(stderr, "Backend: %s\n%s\n", textAt(message, 1).c_str(),
                 textAt(message, 2).c_str());
  }
}

}  // namespace anvilo
