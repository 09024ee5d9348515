#include "data/runs_repository.h"

#include <algorithm>

namespace anvilo {

RunsLoadResult RunsRepository::load(TimePoint now) {
  HistoryStore::Loaded loaded = history_.load();
  RunsLoadResult result{{}, loaded.backupPath, loaded.error};
  for (const Json& entry : loaded.entries) {
    BuildRun run = BuildRun::fromJson(entry);
    if (run.id.empty()) continue;
    result.runs.push_back(resolveStale(std::move(run), now));
  }
  std::stable_sort(result.runs.begin(), result.runs.end(),
                   [](const BuildRun& a, const BuildRun& b) { return a.startedAt > b.startedAt; });
  return result;
}

Result<Unit, JsonStoreError> RunsRepository::save(const std::vector<BuildRun>& runs) {
  Json list = Json::array();
  for (const BuildRun& run : runs) list.push_back(run.toJson());
  return history_.save(std::move(list));
}

BuildRun RunsRepository::resolveStale(BuildRun run, TimePoint now) {
  if (run.status != RunStatus::queued && run.status != RunStatus::running) return run;
  run.status = RunStatus::cancelled;
  if (!run.finishedAt) run.finishedAt = now;
  run.warnings.push_back("App wurde während des Builds beendet");
  return run;
}

}  // namespace anvilo
