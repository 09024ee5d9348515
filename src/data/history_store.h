#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

  // Reads the whole text of a file straight into the caller's records; false
  // when it leaves the text to the general parser (a syntax error, or a form
  // it does not take on), which then reads it into `entries` and names any
  // error exactly. It may grow the text's capacity, never its content.
  using FastReader = std::function<bool(std::string& text)>;

  // One write of the list, ready to run on any thread: it owns its entries
  // and shares the file's store, so the history may go away meanwhile.
  using SaveJob = std::function<Result<Unit, JsonStoreError>()>;
  // The document's text, as documentText writes it.
  using DocumentText = std::function<std::string()>;

  // dumpJson of {"schemaVersion": 1, <listKey>: entries} with two-space
  // indentation, without the final line feed.
  static std::string documentText(std::string_view listKey, Json entries);

  HistoryStore(std::filesystem::path file, std::string baseName, std::string listKey)
      // Owner-only (0600): runs carry command lines, uploads their targets.
      : store_(std::make_shared<JsonFileStore>(std::move(file),
                                               JsonFileStore::Options{.ownerOnly = true})),
        baseName_(std::move(baseName)),
        listKey_(std::move(listKey)) {}

  const std::filesystem::path& file() const { return store_->file(); }
  const std::string& listKey() const { return listKey_; }

  // Entries stay empty when `fast` read the document.
  Loaded load(const FastReader& fast = nullptr);
  // {"schemaVersion": 1, <listKey>: entries}, unless saving is refused.
  Result<Unit, JsonStoreError> save(Json entries);
  // save() as a job: whether saving is refused is decided now, on the
  // caller's thread; the text is made and written when the job runs.
  SaveJob saveJob(DocumentText text) const;

 private:
  JsonStoreError refusal() const;

  std::shared_ptr<JsonFileStore> store_;
  std::string baseName_;
  std::string listKey_;
  bool savingRefused_ = false;
};

}  // namespace anvilo
