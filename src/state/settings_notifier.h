#pragma once

#include "core/notifier.h"
#include "data/settings_repository.h"
#include "models/settings.h"

namespace anvilo {

// The settings of the backend: loaded from "settings.json", changed by the
// screens. A change shows at once; a failed save is not reported (the settings
// fall back to their defaults on the next start at worst).
class SettingsNotifier : public Notifier<AppSettings> {
 public:
  explicit SettingsNotifier(SettingsRepository& repository) : repository_(repository) {}

  void load() { set(repository_.load()); }
  void update(AppSettings settings) {
    set(std::move(settings));
    static_cast<void>(repository_.save(value()));
  }

 private:
  SettingsRepository& repository_;
};

}  // namespace anvilo
