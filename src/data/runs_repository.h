#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/history_store.h"
#include "models/build_run.h"

namespace anvilo {

struct RunsLoadResult {
  std::vector<BuildRun> runs;                    // newest start first
  std::optional<std::string> corruptBackupPath;  // where a damaged "runs.json" was copied
  std::optional<JsonStoreError> error;           // why "runs.json" could not be read
};

// "runs.json": the run history.
class RunsRepository {
 public:
  explicit RunsRepository(std::filesystem::path file) : history_(std::move(file), "runs", "runs") {}

  // Reads the file with the fast reader, or the general way when the fast
  // reader declines it; both give the same runs.
  RunsLoadResult load(TimePoint now = std::chrono::system_clock::now());
  Result<Unit, JsonStoreError> save(const std::vector<BuildRun>& runs);
  // save() as a job for another thread (HistoryStore::saveJob): the runs are
  // shared, immutable records, so taking them costs a copy of the pointers.
  HistoryStore::SaveJob saveJob(std::vector<std::shared_ptr<const BuildRun>> runs);

  // A run still queued or running when the list is loaded did not survive the
  // end of the application: it becomes cancelled, with a finish time and a warning.
  static BuildRun resolveStale(BuildRun run, TimePoint now = std::chrono::system_clock::now());

 private:
  HistoryStore history_;
};

}  // namespace anvilo
