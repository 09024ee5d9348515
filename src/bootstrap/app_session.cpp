#include "bootstrap/app_session.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <cstdio>
#include <exception>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/desktop_notifications.h"
#include "bootstrap/load_client_state.h"
#include "bootstrap/platform_services.h"
#include "client/api_client.h"
#include "client/client_state.h"
#include "client/http_api_transport.h"
#include "server/remote_access.h"
#include "services/self_update.h"
#include "ui/common/toast_host.h"

namespace anvilo {

namespace {

// The start reads the whole run history in the worker and again in the
// window, on pool threads, and drops the texts and parts it read; glibc keeps
// the freed pages in those threads' heaps. They go back once, off the UI
// thread.
void returnFreedMemory() {
#if defined(__GLIBC__)
  QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
}

}  // namespace

AppSession::AppSession() : AppSession(Options{}) {}

AppSession::AppSession(Options options)
    : options_(std::move(options)),
      notifications_(options_.host.notifications ? options_.host.notifications()
                                                 : std::make_unique<TrayNotificationPlatform>()),
      window_(std::make_unique<AppWindow>()) {
  // Toasts of every view float over the window's bottom centre.
  new ToastHost(window_.get());
  // Until the main view takes over, a close request only ends a start that
  // failed; the first-start notice and the main view handle it themselves.
  connect(window_.get(), &AppWindow::closeRequested, this, [this] {
    if (failure_) QCoreApplication::exit(1);
  });
}

AppSession::~AppSession() {
  // Views first: they hold references into the state.
  window_.reset();
  state_.reset();
}

QCoro::Task<void> AppSession::start() {
  QPointer<AppSession> self(this);
  try {
    const AppPaths paths = options_.paths.value_or(AppPaths::defaultPaths());
    paths.ensureDirectories();

    PlatformServiceSetUps setUps;
    setUps.updater = options_.host.startUpdater;
    // Nothing waits for the desktop's answer, and a refusal is ignored.
    setUps.notifications = [this] { notifications_.initialize(); };
    setUps.windowControl = [this] {
      window_->setPreventClose(true);
      window_->show();
      window_->raise();
      window_->activateWindow();
    };
    registerPlatformServices(platformServices(std::move(setUps)));

    BackendIsolate::Options backend;
    backend.callbacks.notify = [this](std::string title, std::string body) {
      notifications_.notify(title, body);
    };
    backend.callbacks.selfUpdate = options_.host.checkForUpdates
                                       ? options_.host.checkForUpdates
                                       : std::function<void()>([] { SelfUpdate::checkNow(); });
    backend.webRoot = RemoteAccess::defaultWebRoot();
    backend.paths = paths;
    backend.preferredPort = options_.preferredPort;
    backend.backend = options_.backend;
    std::unique_ptr<BackendIsolate> isolate = co_await BackendIsolate::spawn(std::move(backend));
    if (!self) co_return;
    isolate_ = std::move(isolate);
    std::fprintf(stderr, "qv Anvilo: Backend bereit auf 127.0.0.1:%u\n",
                 unsigned(isolate_->port()));

    transport_ = std::make_shared<HttpApiTransport>(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(isolate_->port())), isolate_->token());
    api_ = std::make_shared<ApiClient>(transport_);
    // Making the state registers every mirror's listeners; the socket must be
    // connected before the loads, so that no change between a load and the
    // socket is lost.
    state_ = std::make_unique<client::ClientState>(api_);
    co_await transport_->waitForEvents(options_.eventsWait);
    if (!self) co_return;
    co_await loadClientState(*state_);
    if (!self) co_return;

    auto* root = new AnviloApp(*state_, *window_);
    window_->setContent(root);
    std::fprintf(stderr, "qv Anvilo: bereit\n");
    returnFreedMemory();
    emit started();
  } catch (const std::exception& error) {
    if (!self) co_return;
    showFailure(QString::fromStdString(error.what()));
  }
}

void AppSession::showFailure(const QString& error) {
  const QString message = QStringLiteral("Backend startet nicht: ") + error;
  failure_ = message;
  std::fprintf(stderr, "qv Anvilo: %s\n", message.toUtf8().constData());
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("qv Anvilo"), message,
                              QMessageBox::NoButton, window_.get());
  box->setObjectName(QStringLiteral("startFailure"));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* quit = box->addButton(QStringLiteral("Beenden"), QMessageBox::AcceptRole);
  quit->setObjectName(QStringLiteral("startFailureQuit"));
  connect(box, &QMessageBox::finished, this, [] { QCoreApplication::exit(1); });
  box->open();
  emit startFailed(message);
}

}  // namespace anvilo
