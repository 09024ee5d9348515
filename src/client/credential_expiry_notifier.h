#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "client/config_notifier.h"
#include "models/credential_expiry.h"
#include "models/project.h"

namespace anvilo::client {

// The UI side's copy of the credential-expiry list (GET "/credentials/expiry"):
// the signing credentials of all configured projects with their expiry dates,
// in the backend's order. The backend reads the keychain, the profiles and the
// keystores for every request, so there is no event for the list: once it has
// been loaded it loads again, not awaited, whenever the configuration mirror
// publishes a different project list. Building it loads nothing. Lives on the
// Qt main thread; `api` and `config` outlive it.
class CredentialExpiryNotifier : public QObject {
  Q_OBJECT

 public:
  CredentialExpiryNotifier(ApiClient& api, ConfigNotifier& config, QObject* parent = nullptr);

  // The list of the last successful load; empty before one.
  const std::vector<CredentialExpiry>& state() const { return state_; }
  // Whether a load has succeeded, so that state() is data and no placeholder.
  bool hasData() const { return hasData_; }
  // The failure text of the newest load when it failed; none after a success.
  const std::optional<std::string>& error() const { return error_; }
  // Whether the newest load is still on its way (announced by changed() when
  // it starts and when it ends).
  bool loading() const { return loading_; }

  // GET "/credentials/expiry", each item read as CredentialExpiry. When loads
  // overlap, the one started last decides; an earlier one's answer is
  // dropped. A failure (also an item the reader refuses) becomes error(),
  // is announced by changed() and thrown; the list stays as it was.
  QCoro::Task<void> load();

 signals:
  // After every replacement of the list and after a failed load.
  void changed();

 private:
  void followProjects();

  ApiClient& api_;
  ConfigNotifier& config_;
  std::vector<CredentialExpiry> state_;
  bool hasData_ = false;
  bool loading_ = false;
  std::optional<std::string> error_;
  // The project list the newest load was started with; none before the first.
  std::optional<std::vector<Project>> loadedFor_;
  // Counts the loads started, so that only the newest one's outcome counts.
  uint64_t generation_ = 0;
};

}  // namespace anvilo::client
