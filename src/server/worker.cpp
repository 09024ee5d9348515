#include "server/worker.h"

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "core/spawn.h"
#include "server/api_auth.h"
#include "server/api_server.h"
#include "services/notification_service.h"
#include "services/store/asc_key_folder.h"

namespace anvilo {

namespace {

void send(const WorkerStart& start, WorkerMessage message) {
  if (!start.reply) return;
  try {
    start.reply(std::move(message));
  } catch (...) {
    logUnexpected("Nachricht an das Fenster", std::current_exception());
  }
}

}  // namespace

std::unique_ptr<BackendWorker> BackendWorker::start(WorkerStart start) {
  std::unique_ptr<BackendWorker> worker(new BackendWorker());
  BackendWorker* self = worker.get();
  // The entry is the loop's first work; the loop then runs until the worker
  // is destroyed.
  boost::asio::post(self->context_,
                    [self, start = std::move(start)]() mutable { self->entry(std::move(start)); });
  self->thread_ = std::thread([self] {
    auto guard = boost::asio::make_work_guard(self->context_);
    for (;;) {
      try {
        self->context_.run();
        return;
      } catch (...) {
        // An escaping failure must not end the backend for good: it is
        // logged and the loop goes on.
        logUnexpected("Backend", std::current_exception());
      }
    }
  });
  return worker;
}

BackendWorker::Settled BackendWorker::startAndWait(WorkerStart start,
                                                   std::chrono::milliseconds limit) {
  // Shared with the worker's thread, which may still send after a timeout.
  struct Reply {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<WorkerMessage> message;
  };
  auto reply = std::make_shared<Reply>();
  start.reply = [reply, forward = std::move(start.reply)](WorkerMessage message) {
    const bool settles = message.is_array() && !message.empty() && message[0].is_string() &&
                         (message[0] == "ready" || message[0] == "failed");
    if (settles) {
      std::lock_guard lock(reply->mutex);
      if (!reply->message) {
        reply->message = message;
        reply->arrived.notify_all();
      }
    }
    if (forward) forward(std::move(message));
  };
  Settled settled;
  settled.worker = BackendWorker::start(std::move(start));
  std::unique_lock lock(reply->mutex);
  if (reply->arrived.wait_for(lock, limit, [&] { return reply->message.has_value(); })) {
    settled.message = reply->message;
  }
  return settled;
}

BackendWorker::~BackendWorker() {
  // Everything of the backend is torn down on its own thread, then the loop
  // ends.
  boost::asio::post(context_, [this] {
    if (server_) server_->stop();
    server_.reset();
    backend_.reset();
    context_.stop();
  });
  if (thread_.joinable()) thread_.join();
}

void BackendWorker::entry(WorkerStart start) {
  try {
    AppPaths paths = start.paths ? *start.paths : AppPaths::defaultPaths();
    paths.ensureDirectories();
    // Documents and logs written by a build that created them readable for
    // everybody; before anything reads or copies them.
    paths.tightenFileModes();
    // An App Store Connect key left by a run that ended with the process.
    AscKeyFolder::sweep(paths.tmpDir());

    BackendOptions options = start.options;
    std::function<void(WorkerMessage)> reply = start.reply;
    auto forward = [reply](WorkerMessage message) {
      if (!reply) return;
      try {
        reply(std::move(message));
      } catch (...) {
        logUnexpected("Nachricht an das Fenster", std::current_exception());
      }
    };
    // The worker has no desktop of its own: notifications and update checks
    // are shown by the window's context.
    options.state.notifications =
        std::make_shared<NotificationService>([forward](std::string title, std::string body) {
          forward(Json::array({"notify", std::move(title), std::move(body)}));
        });
    options.state.selfUpdateCheck = [forward] { forward(Json::array({"self-update"})); };

    backend_ = Backend::create(context_.get_executor(), paths, std::move(options), start.webRoot);
    backend_->load();
    backend_->startBackgroundServices();

    ApiAuth auth = start.token ? ApiAuth(*start.token, {}) : ApiAuth();
    std::string token = auth.token();
    McpEndpoint& mcp = backend_->mcp();
    server_ = std::make_unique<ApiServer>(context_.get_executor(), backend_->router(),
                                          backend_->events(), std::move(auth), mcp.hook());
    // The start's port only steers this bind; the endpoint keeps its own
    // preferred port, which McpInfo compares with the bound one.
    const uint16_t preferred = start.preferredPort.value_or(mcp.preferredPort());
    const uint16_t port = server_->startPreferring("127.0.0.1", preferred);
    mcp.setBoundPort(port);
    send(start, Json::array({"ready", port, token}));
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    logUnexpected("Backend startet nicht", error);
    server_.reset();
    backend_.reset();
    // No stack trace is kept for C++ exceptions; the trace element stays empty.
    send(start, Json::array({"failed", describeException(error), ""}));
  }
}

}  // namespace anvilo
