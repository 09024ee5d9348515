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
// saving stays refused until a later load succeeds. A file of a newer version
// (a "schemaVersion" above 1) is read, but never overwritten with the older
// schema, which would drop what this version does not know. Written
// owner-only (0600): the environment values of projects hold secrets.
class ConfigRepository {
 public:
  explicit ConfigRepository(std::filesystem::path file)
      : store_(std::move(file), JsonFileStore::Options{.ownerOnly = true}) {}

  const std::filesystem::path& filePath() const { return store_.file(); }

  // Writes the default configuration when the file is missing.
  Result<Unit, JsonStoreError> createIfMissing();
  ConfigLoadResult load();
  // Writes the configuration with schema version 1, when saving is allowed
  // and the last loaded file was not written by a newer version.
  Result<Unit, JsonStoreError> save(const AppConfig& config);

  bool savingAllowed() const { return savingAllowed_; }

 private:
  JsonFileStore store_;
  ConfigValidator validator_;
  bool savingAllowed_ = false;
  // The "schemaVersion" of the last loaded file when it is newer than ours.
  std::optional<std::string> newerSchemaVersion_;
};

}  // namespace anvilo
