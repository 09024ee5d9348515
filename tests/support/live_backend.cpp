#include "support/live_backend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <stdexcept>

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLiveToken = "live-backend-token-0123456789abcdefghijklmn";

}  // namespace

LiveBackend::LiveBackend(BackendOptions options)
    : options_(std::move(options)), paths_(home_ / "support"), token_(kLiveToken) {
  // Port 0: the system picks a free port, which keeps parallel tests apart.
  startWorker(0);
  transport_ = std::make_shared<HttpApiTransport>(baseUrl(), token_, 20ms);
  client_ = std::make_shared<ApiClient>(transport_);
}

void LiveBackend::startWorker(uint16_t preferredPort) {
  WorkerStart start;
  start.paths = paths_;
  start.token = token_;
  start.preferredPort = preferredPort;
  start.options = options_;
  BackendWorker::Settled settled = BackendWorker::startAndWait(std::move(start), 30s);
  worker_ = std::move(settled.worker);
  if (!settled.message) throw std::runtime_error("Das Backend meldet sich nicht.");
  const WorkerMessage& message = *settled.message;
  if (message[0] == "failed") {
    throw std::runtime_error("Backend startet nicht: " + message[1].get<std::string>());
  }
  port_ = message[1].get<uint16_t>();
  if (preferredPort != 0 && port_ != preferredPort) {
    throw std::runtime_error("Der Port des Backends ist inzwischen belegt.");
  }
}

void LiveBackend::restart() {
  worker_.reset();
  startWorker(port_);
}

LiveBackend::~LiveBackend() {
  // Every test ends here only after its client's requests were answered:
  // views and client state may be gone, but a request still on its way would
  // leave its task behind, which the leak checker reports.
  settle();
  client_.reset();
  transport_.reset();
  worker_.reset();
}

QUrl LiveBackend::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

ClientResponse LiveBackend::request(std::string method, std::string target, std::string body) {
  ClientRequest request{std::move(method), "/api/v1" + target, {}, std::move(body)};
  request.bearer(token_);
  if (!request.body.empty()) request.header("Content-Type", "application/json");
  return httpRequest(port_, request);
}

void LiveBackend::stop() { worker_.reset(); }

bool LiveBackend::settle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An answer's continuation may send the next request: quiet means idle for
  // several turns in a row.
  int quietTurns = 0;
  while (quietTurns < 5) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    quietTurns = transport_->requestsInFlight() == 0 ? quietTurns + 1 : 0;
  }
  return true;
}

}  // namespace anvilo::test
