#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/history_store.h"
#include "models/upload_record.h"

namespace anvilo {

struct UploadsLoadResult {
  std::vector<UploadRecord> records;             // newest upload first
  std::optional<std::string> corruptBackupPath;  // where a damaged "uploads.json" was copied
  std::optional<JsonStoreError> error;           // why "uploads.json" could not be read
};

// "uploads.json": the upload history, at most ten uploads per project and store.
class UploadHistoryRepository {
 public:
  static constexpr size_t kKeptPerProjectAndStore = 10;

  explicit UploadHistoryRepository(std::filesystem::path file)
      : history_(std::move(file), "uploads", "uploads") {}

  // Reads the file with the fast reader, or the general way when the fast
  // reader declines it; both give the same records.
  UploadsLoadResult load();
  // Writes prune(records).
  Result<Unit, JsonStoreError> save(const std::vector<UploadRecord>& records);
  // save() as a job for another thread (HistoryStore::saveJob).
  HistoryStore::SaveJob saveJob(std::vector<UploadRecord> records);

  // Newest first, the ten newest of every project and store.
  static std::vector<UploadRecord> prune(const std::vector<UploadRecord>& records);

 private:
  HistoryStore history_;
};

}  // namespace anvilo
