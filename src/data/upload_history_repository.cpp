#include "data/upload_history_repository.h"

#include <algorithm>
#include <map>

namespace anvilo {
namespace {

void sortNewestFirst(std::vector<UploadRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.uploadedAt > b.uploadedAt; });
}

}  // namespace

UploadsLoadResult UploadHistoryRepository::load() {
  HistoryStore::Loaded loaded = history_.load();
  UploadsLoadResult result{{}, loaded.backupPath, loaded.error};
  for (const Json& entry : loaded.entries) {
    if (auto record = UploadRecord::fromJson(entry)) result.records.push_back(std::move(*record));
  }
  sortNewestFirst(result.records);
  return result;
}

Result<Unit, JsonStoreError> UploadHistoryRepository::save(
    const std::vector<UploadRecord>& records) {
  Json list = Json::array();
  for (const UploadRecord& record : prune(records)) list.push_back(record.toJson());
  return history_.save(std::move(list));
}

std::vector<UploadRecord> UploadHistoryRepository::prune(const std::vector<UploadRecord>& records) {
  std::vector<UploadRecord> sorted = records;
  sortNewestFirst(sorted);
  std::map<std::pair<std::string, StoreTarget>, size_t> seen;
  std::vector<UploadRecord> kept;
  for (UploadRecord& record : sorted) {
    if (++seen[{record.projectId, record.store}] <= kKeptPerProjectAndStore) {
      kept.push_back(std::move(record));
    }
  }
  return kept;
}

}  // namespace anvilo
