#include "client/settings_notifier.h"

#include <QPointer>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"

namespace anvilo::client {

SettingsNotifier::SettingsNotifier(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {
  events_ = api_.on("settings",
                    [this](const Json& data) { setState(AppSettings::fromJson(asJsonMap(data))); });
  invalidations_ = api_.invalidated(
      [](std::string_view key) { return key == "settings"; },
      [this](const std::string&) { startLogged(load(), "Einstellungen neu laden"); });
}

QCoro::Task<void> SettingsNotifier::load() {
  QPointer<SettingsNotifier> self(this);
  QCoro::Task<Json> request = api_.getMap("/settings");
  Json answer = co_await std::move(request);
  if (!self) co_return;
  setState(AppSettings::fromJson(answer));
}

QCoro::Task<void> SettingsNotifier::update(AppSettings settings) {
  QPointer<SettingsNotifier> self(this);
  Json body = settings.toJson();
  setState(std::move(settings));
  QCoro::Task<Json> request = api_.put("/settings", std::move(body));
  Json answer = co_await std::move(request);
  if (!self) co_return;
  setState(AppSettings::fromJson(asJsonMap(answer)));
}

void SettingsNotifier::setState(AppSettings settings) {
  state_ = std::move(settings);
  emit changed();
}

}  // namespace anvilo::client
