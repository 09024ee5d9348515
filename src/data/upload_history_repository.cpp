/*
 * Loads, prunes and writes the upload history through HistoryStore. Loading offers the text to the
 * fast reader first and converts the general entries one by one only when that reader declines.
 * Both save and saveJob build their list through prune, so a written list keeps within the limit.
 */
#include "data/upload_history_repository.h"

#include <algorithm>
#include <map>

#include "data/history_documents.h"

namespace anvilo {
namespace {

// Stable, so records with the same upload time keep their order.
void sortNewestFirst(std::vector<UploadRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.uploadedAt > b.uploadedAt; });
}

// The document's list of the records that prune keeps.
Json entriesOf(const std::vector<UploadRecord>& records) {
  Json list = Json::array();
  for (const UploadRecord& record : UploadHistoryRepository::prune(records)) {
    list.push_back(record.toJson());
  }
  return list;
}

}  // namespace

UploadsLoadResult UploadHistoryRepository::load() {
  std::optional<std::vector<UploadRecord>> read;
  HistoryStore::Loaded loaded = history_.load([&](std::string& text) {
    read = readUploadsDocument(text);
    return read.has_value();
  });
  UploadsLoadResult result{{}, loaded.backupPath, loaded.error};
  if (read) {
    result.records = std::move(*read);
  } else {
    for (const Json& entry : loaded.entries) {
      // An entry that gives no record is dropped; the others still load.
      if (auto record = UploadRecord::fromJson(entry)) result.records.push_back(std::move(*record));
    }
  }
  sortNewestFirst(result.records);
  return result;
}

Result<Unit, JsonStoreError> UploadHistoryRepository::save(
    const std::vector<UploadRecord>& records) {
  return history_.save(entriesOf(records));
}

HistoryStore::SaveJob UploadHistoryRepository::saveJob(std::vector<UploadRecord> records) {
  // The records move into the job, which also does the pruning and the JSON on its own thread.
  return history_.saveJob([records = std::move(records), key = history_.listKey()] {
    return HistoryStore::documentText(key, entriesOf(records));
  });
}

std::vector<UploadRecord> UploadHistoryRepository::prune(const std::vector<UploadRecord>& records) {
  std::vector<UploadRecord> sorted = records;
  sortNewestFirst(sorted);
  std::map<std::pair<std::string, StoreTarget>, size_t> seen;
  std::vector<UploadRecord> kept;
  for (UploadRecord& record : sorted) {
    // The counter rises before the test: the tenth record of a pair is kept, the eleventh dropped.
    if (++seen[{record.projectId, record.store}] <= kKeptPerProjectAndStore) {
      kept.push_back(std::move(record));
    }
  }
  return kept;
}

}  // namespace anvilo
