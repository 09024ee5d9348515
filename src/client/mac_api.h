#pragma once

#include <QCoroTask>
#include <QObject>
#include <optional>
#include <string>

#include "client/api_client.h"
#include "core/json_utils.h"

namespace anvilo::client {

// The Mac's side effects that the backend performs for the window: opening
// files, folders, addresses and applications, notifications, the Transporter
// hand-over and the self-update check; plus the system clipboard, which the
// window sets itself. The three values from "/mac/info" are read by screens
// when they build; changing them notifies nobody. The client must outlive
// it. UI thread only.
class MacActions : public QObject {
  Q_OBJECT

 public:
  explicit MacActions(ApiClient& api, QObject* parent = nullptr);

  // GET "/mac/info". Never fails: on any failure (unreachable backend, an
  // answer that is no object, a "versionLabel" that is neither text nor null)
  // both flags become false and the version label stays as it was.
  QCoro::Task<void> load();

  // False until loaded.
  bool transporterInstalled() const { return transporterInstalled_; }
  bool selfUpdateAvailable() const { return selfUpdateAvailable_; }
  // "1.4.0 (52)"; nothing until loaded or when the bundle has no version.
  const std::optional<std::string>& versionLabel() const { return versionLabel_; }

  // Each posts to "/mac/<operation>" and yields whether the answer's "ok" is
  // true (the backend's "open" succeeded). A refused operand (a path starting
  // with "-", an address that is not http or https) fails with ApiException.
  QCoro::Task<bool> openUrl(std::string url);
  QCoro::Task<bool> revealInFinder(std::string path);
  QCoro::Task<bool> openPath(std::string path);
  QCoro::Task<bool> openInConsole(std::string path);
  QCoro::Task<bool> openTerminalAt(std::string path);
  // Xcode, without a file.
  QCoro::Task<bool> openWithApp();

  // Hands the notification to the backend, which passes it back to the
  // window's notification service; the answer is not read.
  QCoro::Task<void> notify(std::string title, std::string body);
  // Asks the backend for an update check; the check itself runs in the window
  // when the backend's message comes back.
  QCoro::Task<void> checkForUpdates();
  // Puts the path on the clipboard (Transporter takes files only by hand),
  // then has the backend reveal the file and start Transporter.
  QCoro::Task<void> openTransporterWithIpa(std::string path);
  // Sets the system clipboard's text; complete when it is set.
  QCoro::Task<void> copyToClipboard(std::string text);

 private:
  // POST "/mac/<operation>" with `body`; whether the answer's "ok" is true.
  QCoro::Task<bool> ok(std::string operation, Json body);

  ApiClient& api_;
  bool transporterInstalled_ = false;
  bool selfUpdateAvailable_ = false;
  std::optional<std::string> versionLabel_;
};

}  // namespace anvilo::client
