#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "data/config_validator.h"
#include "data/json_file_store.h"
#include "models/app_config.h"
#include "models/config_issue.h"

namespace anvilo {

struct ConfigLoadResult {
  AppConfig config;                     // the loaded or the default configuration
  std::vector<ConfigIssue> issues;      // findings of the validator
  std::optional<JsonStoreError> error;  // the store's read error
};

// "config.json". A file the application could not understand (unreadable, or
// with validation errors) is never replaced by the default configuration:
// saving stays refused until a later load succeeds.
class ConfigRepository {
 public:
  explicit ConfigRepository(std::filesystem::path file) : store_(std::move(file)) {}

  const std::filesystem::path& filePath() const { return store_.file(); }

  // Writes the default configuration when the file is missing.
  Result<Unit, JsonStoreError> createIfMissing();
  ConfigLoadResult load();
  // Writes the configuration with schema version 1, when saving is allowed.
  Result<Unit, JsonStoreError> save(const AppConfig& config);

  bool savingAllowed() const { return savingAllowed_; }

 private:
  JsonFileStore store_;
  ConfigValidator validator_;
  bool savingAllowed_ = false;
};

}  // namespace anvilo
