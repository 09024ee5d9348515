#pragma once

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <deque>
#include <utility>

#include "client/api_client.h"
#include "models/settings.h"

namespace anvilo::client {

// The UI side's copy of the global settings. Kept current by the "settings"
// event and reloaded on the invalidation "settings" (and "*", after each
// reconnect of the event stream). Changed only by asking the backend. Lives on
// the Qt main thread; `api` outlives it.
class SettingsNotifier : public QObject {
  Q_OBJECT

 public:
  // Registers the event and invalidation listeners; does not load.
  explicit SettingsNotifier(ApiClient& api, QObject* parent = nullptr);

  // The default settings until the first load.
  const AppSettings& state() const { return state_; }

  // GET "/settings". A failure is thrown and leaves the state as it was.
  QCoro::Task<void> load();
  // The given settings at once, then PUT "/settings" and the settings the
  // backend answers (with its limits applied). A failure is thrown; the state
  // keeps the settings set at once. Changes made in quick succession (a field
  // that saves on every keystroke) never lose text to an older answer: only
  // the answer to the newest change is taken, and events and loads that end
  // while changes are on their way are left out, as are the events of older
  // own changes that arrive after the newest answer. An older change answered
  // after the newest one sends the newest state again, so the backend keeps it.
  QCoro::Task<void> update(AppSettings settings);
  // True while a change set at once by update() has not been answered: the
  // state is ahead of the backend's.
  bool aheadOfBackend() const { return updatesInFlight_ > 0; }

 signals:
  // After every replacement of the state.
  void changed();

 private:
  void setState(AppSettings settings);
  // Whether an event with `settings` tells of an own change older than the
  // newest one sent; drops the changes it shows to be done.
  bool isOlderEcho(const AppSettings& settings);

  ApiClient& api_;
  AppSettings state_;
  uint64_t latestUpdate_ = 0;
  int updatesInFlight_ = 0;
  // The newest change whose answer was taken.
  uint64_t answeredLatest_ = 0;
  // The own changes whose event has not arrived yet, oldest first.
  std::deque<std::pair<uint64_t, AppSettings>> awaitingEcho_;
  EventSubscription events_;
  EventSubscription invalidations_;
};

}  // namespace anvilo::client
