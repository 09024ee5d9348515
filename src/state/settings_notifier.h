#pragma once

#include "core/notifier.h"
#include "data/settings_repository.h"
#include "models/settings.h"

namespace anvilo {

// The settings of the backend: loaded from "settings.json", changed by the
// screens. A change shows at once and stays when its save fails; the save's
// outcome goes back to the caller, who reports it.
class SettingsNotifier : public Notifier<AppSettings> {
 public:
  explicit SettingsNotifier(SettingsRepository& repository) : repository_(repository) {}

  void load() { set(repository_.load()); }
  Result<Unit, JsonStoreError> update(AppSettings settings) {
    set(std::move(settings));
    return repository_.save(value());
  }

 private:
  SettingsRepository& repository_;
};

}  // namespace anvilo
