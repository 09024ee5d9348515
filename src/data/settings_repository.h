#pragma once

#include <filesystem>

#include "data/json_file_store.h"
#include "models/settings.h"

namespace anvilo {

// "settings.json": the settings record alone. Anything unusable silently gives
// the default settings; they are easy to set again and never block the start.
// Written owner-only (0600).
class SettingsRepository {
 public:
  explicit SettingsRepository(std::filesystem::path file)
      : store_(std::move(file), JsonFileStore::Options{.ownerOnly = true}) {}

  AppSettings load() const;
  Result<Unit, JsonStoreError> save(const AppSettings& settings);

 private:
  JsonFileStore store_;
};

}  // namespace anvilo
