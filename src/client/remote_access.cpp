#include "client/remote_access.h"

#include <QPointer>
#include <utility>

namespace anvilo::client {

RemoteAccessNotifier::RemoteAccessNotifier(ApiClient& api, QObject* parent)
    : QObject(parent),
      api_(api),
      events_(api.on("remote-access", [this](const Json& data) { replace(data); })) {}

void RemoteAccessNotifier::replace(const Json& answer) {
  state_ = RemoteAccessState::fromJson(answer);
  emit changed();
}

QCoro::Task<RemoteAccessState> RemoteAccessNotifier::load() {
  QPointer<RemoteAccessNotifier> self(this);
  QCoro::Task<Json> request = api_.get("/remote-access");
  Json answer = co_await std::move(request);
  RemoteAccessState loaded = RemoteAccessState::fromJson(answer);
  if (self) {
    state_ = loaded;
    emit changed();
  }
  co_return loaded;
}

QCoro::Task<void> RemoteAccessNotifier::update(RemoteAccessConfig config) {
  QPointer<RemoteAccessNotifier> self(this);
  QCoro::Task<Json> request = api_.put("/remote-access", config.toJson());
  Json answer = co_await std::move(request);
  if (self) replace(answer);
}

QCoro::Task<void> RemoteAccessNotifier::setPassword(std::string password) {
  QPointer<RemoteAccessNotifier> self(this);
  QCoro::Task<Json> request =
      api_.put("/remote-access/password", Json{{"password", std::move(password)}});
  Json answer = co_await std::move(request);
  if (self) replace(answer);
}

QCoro::Task<void> RemoteAccessNotifier::logoutAll() {
  QPointer<RemoteAccessNotifier> self(this);
  QCoro::Task<Json> request = api_.post("/remote-access/logout-all");
  Json answer = co_await std::move(request);
  if (self) replace(answer);
}

}  // namespace anvilo::client
