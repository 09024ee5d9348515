#pragma once

#include <QCoroTask>
#include <QObject>
#include <string>

#include "client/api_client.h"
#include "models/remote_access.h"

namespace anvilo::client {

// The UI side's mirror of remote access: settings, whether a password is set,
// whether the server runs, where browsers reach it, how many sessions exist.
// Follows the "remote-access" events; it has no invalidation listener, so a
// reconnect of the event stream does not reload it. Before load() the state
// is the default: off on port 8787, nothing set, nothing running. The client
// must outlive it. UI thread only.
class RemoteAccessNotifier : public QObject {
  Q_OBJECT

 public:
  explicit RemoteAccessNotifier(ApiClient& api, QObject* parent = nullptr);

  const RemoteAccessState& state() const { return state_; }

  // GET "/remote-access"; the answer becomes the state, which is returned.
  QCoro::Task<RemoteAccessState> load();
  // PUT "/remote-access" with the configuration; the answer becomes the state.
  QCoro::Task<void> update(RemoteAccessConfig config);
  // PUT "/remote-access/password"; ends every session. A password of fewer
  // than 10 characters is refused with ApiException (400).
  QCoro::Task<void> setPassword(std::string password);
  // POST "/remote-access/logout-all": ends every session.
  QCoro::Task<void> logoutAll();

  // Each operation throws ApiException on failure and then leaves the state
  // as it was.

 signals:
  // After every replacement of the state.
  void changed();

 private:
  // Replaces the state by the answer read as RemoteAccessState.
  void replace(const Json& answer);

  ApiClient& api_;
  RemoteAccessState state_;
  EventSubscription events_;
};

}  // namespace anvilo::client
