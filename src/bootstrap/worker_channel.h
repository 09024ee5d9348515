#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "core/json_utils.h"

namespace anvilo {

// The UI side's end of the worker's message channel. The worker calls post()
// on its own thread; each message is handled later on the thread of the
// channel (the UI thread). The first "ready" or "failed" settles the start;
// later ones change nothing. "notify" and "self-update" go to their callbacks
// at any time; "error" (an unexpected error inside the worker, with its trace)
// is written to standard error; anything else is ignored.
class WorkerChannel : public QObject {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void(std::string title, std::string body)> notify;
    std::function<void()> selfUpdate;
  };

  explicit WorkerChannel(Callbacks callbacks, QObject* parent = nullptr);

  // Thread-safe; the channel must outlive every thread that posts.
  void post(Json message);
  // Handles one message now, on the channel's thread.
  void handle(const Json& message);

  // The settling message, ["ready", port, token] or ["failed", error, trace].
  const std::optional<Json>& settlement() const { return settlement_; }

 signals:
  void settled();

 private:
  Callbacks callbacks_;
  std::optional<Json> settlement_;
};

}  // namespace anvilo
