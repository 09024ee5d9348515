#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/json_file_store.h"

namespace anvilo {

// The file behind a history ("runs.json", "uploads.json"): a list of objects
// under one key beside "schemaVersion". A damaged file is copied aside and the
// history starts empty. When that copy cannot be made, the damaged file is the
// only trace of the history, so saves are refused until a later load reads it.
class HistoryStore {
 public:
  struct Loaded {
    std::vector<Json> entries;              // the objects of the list, in file order
    std::optional<std::string> backupPath;  // where a damaged file was copied
    std::optional<JsonStoreError> error;    // why the file could not be read
  };

  HistoryStore(std::filesystem::path file, std::string baseName, std::string listKey)
      : store_(std::move(file)), baseName_(std::move(baseName)), listKey_(std::move(listKey)) {}

  const std::filesystem::path& file() const { return store_.file(); }

  Loaded load();
  // {"schemaVersion": 1, <listKey>: entries}, unless saving is refused.
  Result<Unit, JsonStoreError> save(Json entries);

 private:
  JsonFileStore store_;
  std::string baseName_;
  std::string listKey_;
  bool savingRefused_ = false;
};

}  // namespace anvilo
