/*
 * Converts the settings to and from JSON; load answers a failed read and an absent document alike
 * with defaults.
 */
#include "data/settings_repository.h"

namespace anvilo {

AppSettings SettingsRepository::load() const {
  auto read = store_.read();
  if (read.isErr() || !read.value()) return AppSettings{};
  return AppSettings::fromJson(*read.value());
}

Result<Unit, JsonStoreError> SettingsRepository::save(const AppSettings& settings) {
  return store_.write(settings.toJson());
}

}  // namespace anvilo
