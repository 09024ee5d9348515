/*
 * Sends the window's Mac requests to the backend and keeps the three values of "/mac/info". load()
 * passes the answer through readInfo before storing anything and turns a std::exception into a
 * warning. The open and reveal methods go through ok(), which builds the route and reads the
 * answer's "ok". The remaining posts await their answer without reading it, so a failed request is
 * still thrown to the caller.
 */
#include "client/mac_api.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QString>
#include <exception>
#include <utility>

namespace anvilo::client {

namespace {

// What "/mac/info" says, or nothing when the answer does not have the expected
// shape.
struct MacInfo {
  bool transporterInstalled = false;
  bool selfUpdateAvailable = false;
  std::optional<std::string> versionLabel;
};

std::optional<MacInfo> readInfo(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const Json& label = jsonAt(answer, "versionLabel");
  // A label of the wrong type rejects the whole answer, flags included; null is accepted and
  // leaves versionLabel empty.
  if (!label.is_null() && !label.is_string()) return std::nullopt;
  MacInfo info;
  // The comparison holds for the JSON boolean true alone: the text "true" or the number 1 leaves
  // the flag off.
  info.transporterInstalled = jsonAt(answer, "transporterInstalled") == Json(true);
  info.selfUpdateAvailable = jsonAt(answer, "selfUpdateAvailable") == Json(true);
  if (label.is_string()) info.versionLabel = label.get<std::string>();
  return info;
}

}  // namespace

MacActions::MacActions(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {}

QCoro::Task<void> MacActions::load() {
  // This object may be destroyed while the request runs. The QPointer is null then, and the check
  // after the try block returns before a member is touched.
  QPointer<MacActions> self(this);
  std::optional<MacInfo> info;
  try {
    QCoro::Task<Json> request = api_.get("/mac/info");
    info = readInfo(co_await std::move(request));
    if (!info) qWarning() << "Mac-Infos: unerwartete Antwort";
  } catch (const std::exception& error) {
    // The window starts without the optional Mac features rather than not at
    // all; the flags stay off.
    qWarning().noquote() << "Mac-Infos nicht geladen:" << error.what();
  }
  if (!self) co_return;
  if (!info) {
    transporterInstalled_ = false;
    selfUpdateAvailable_ = false;
    co_return;
  }
  transporterInstalled_ = info->transporterInstalled;
  selfUpdateAvailable_ = info->selfUpdateAvailable;
  // Unlike a failed load, a valid answer with a null label clears the label of an earlier load.
  versionLabel_ = std::move(info->versionLabel);
}

// The operation is appended to the route, so "reveal" posts to "/mac/reveal". No member is used
// after the await, which is why there is no QPointer here as in load().
QCoro::Task<bool> MacActions::ok(std::string operation, Json body) {
  QCoro::Task<Json> request = api_.post("/mac/" + operation, std::move(body));
  Json answer = co_await std::move(request);
  co_return jsonAt(answer, "ok") == Json(true);
}

QCoro::Task<bool> MacActions::openUrl(std::string url) {
  return ok("open-url", Json{{"url", std::move(url)}});
}

QCoro::Task<bool> MacActions::revealInFinder(std::string path) {
  return ok("reveal", Json{{"path", std::move(path)}});
}

QCoro::Task<bool> MacActions::openPath(std::string path) {
  return ok("open-path", Json{{"path", std::move(path)}});
}

QCoro::Task<bool> MacActions::openInConsole(std::string path) {
  return ok("console", Json{{"path", std::move(path)}});
}

QCoro::Task<bool> MacActions::openTerminalAt(std::string path) {
  return ok("terminal", Json{{"path", std::move(path)}});
}

QCoro::Task<bool> MacActions::openWithApp() { return ok("open-with", Json{{"app", "Xcode"}}); }

QCoro::Task<void> MacActions::notify(std::string title, std::string body) {
  QCoro::Task<Json> request =
      api_.post("/mac/notify", Json{{"title", std::move(title)}, {"body", std::move(body)}});
  co_await std::move(request);
}

QCoro::Task<void> MacActions::checkForUpdates() {
  QCoro::Task<Json> request = api_.post("/mac/self-update/check");
  co_await std::move(request);
}

QCoro::Task<void> MacActions::openTransporterWithIpa(std::string path) {
  // Taken before the first await, so that the second request does not reach the client through
  // this object. The path is copied for the clipboard and moved only into the request.
  ApiClient& api = api_;
  co_await copyToClipboard(path);
  QCoro::Task<Json> request = api.post("/mac/transporter", Json{{"path", std::move(path)}});
  co_await std::move(request);
}

QCoro::Task<void> MacActions::copyToClipboard(std::string text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  // Makes the function a coroutine. QCoro tasks start at once, so the text is already set when the
  // call returns, awaited or not.
  co_return;
}

}  // namespace anvilo::client
