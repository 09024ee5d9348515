#include "client/settings_notifier.h"

#include <QPointer>
#include <algorithm>
#include <utility>

#include "api/api.h"
#include "client/logged_task.h"

namespace anvilo::client {
namespace {

// Own changes remembered for their events; a backend that sends none for
// some must not make the list grow without end.
constexpr size_t kMaxAwaitedEchoes = 64;

}  // namespace

SettingsNotifier::SettingsNotifier(ApiClient& api, QObject* parent) : QObject(parent), api_(api) {
  events_ = api_.on("settings", [this](const Json& data) {
    // While own changes are on their way, an event may tell of an older one;
    // the answer to the newest change brings the final state. The events of
    // older changes may also come after that answer.
    AppSettings settings = AppSettings::fromJson(asJsonMap(data));
    if (isOlderEcho(settings)) return;
    if (updatesInFlight_ == 0) setState(std::move(settings));
  });
  invalidations_ = api_.invalidated(
      [](std::string_view key) { return key == "settings"; },
      [this](const std::string&) { startLogged(load(), "Einstellungen neu laden"); });
}

QCoro::Task<void> SettingsNotifier::load() {
  QPointer<SettingsNotifier> self(this);
  QCoro::Task<Json> request = api_.getMap("/settings");
  Json answer = co_await std::move(request);
  if (!self || updatesInFlight_ > 0) co_return;
  setState(AppSettings::fromJson(answer));
}

QCoro::Task<void> SettingsNotifier::update(AppSettings settings) {
  QPointer<SettingsNotifier> self(this);
  Json body = settings.toJson();
  const uint64_t change = ++latestUpdate_;
  ++updatesInFlight_;
  awaitingEcho_.emplace_back(change, settings);
  if (awaitingEcho_.size() > kMaxAwaitedEchoes) awaitingEcho_.pop_front();
  setState(std::move(settings));
  Json answer;
  try {
    QCoro::Task<Json> request = api_.put("/settings", std::move(body));
    answer = co_await std::move(request);
  } catch (...) {
    if (self) {
      --updatesInFlight_;
      // A refused change sends no event.
      std::erase_if(awaitingEcho_, [change](const auto& sent) { return sent.first == change; });
    }
    throw;
  }
  if (!self) co_return;
  --updatesInFlight_;
  if (change != latestUpdate_) {
    // An answer to an older change would take back what was typed since. One
    // that comes after the newest change's answer means the backend may have
    // stored it last (the requests travel on parallel connections), so the
    // newest state goes once more.
    if (answeredLatest_ == latestUpdate_) {
      QCoro::Task<void> again = update(state_);
      co_await std::move(again);
    }
    co_return;
  }
  answeredLatest_ = change;
  setState(AppSettings::fromJson(asJsonMap(answer)));
}

bool SettingsNotifier::isOlderEcho(const AppSettings& settings) {
  const auto found =
      std::find_if(awaitingEcho_.begin(), awaitingEcho_.end(),
                   [&settings](const auto& sent) { return sent.second == settings; });
  // Another client's change, or an own one the backend changed.
  if (found == awaitingEcho_.end()) return false;
  awaitingEcho_.erase(awaitingEcho_.begin(), found + 1);
  return !awaitingEcho_.empty();
}

void SettingsNotifier::setState(AppSettings settings) {
  state_ = std::move(settings);
  emit changed();
}

}  // namespace anvilo::client
