#include "data/runs_repository.h"

#include <algorithm>
#include <numeric>

#include "core/thread_heap.h"
#include "data/history_documents.h"

namespace anvilo {
namespace {

// Newest start first, runs of the same start in list order. The positions are
// sorted rather than the runs, so that each run moves once at most; a list
// written by the application is sorted already and stays as it is.
void sortNewestFirst(std::vector<BuildRun>& runs) {
  auto newer = [](const BuildRun& a, const BuildRun& b) { return a.startedAt > b.startedAt; };
  if (std::is_sorted(runs.begin(), runs.end(), newer)) return;
  std::vector<size_t> order(runs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return newer(runs[a], runs[b]); });
  std::vector<BuildRun> sorted;
  sorted.reserve(runs.size());
  for (size_t index : order) sorted.push_back(std::move(runs[index]));
  runs = std::move(sorted);
}

}  // namespace

RunsLoadResult RunsRepository::load(TimePoint now) {
  std::optional<std::vector<BuildRun>> read;
  HistoryStore::Loaded loaded = history_.load([&](std::string& text) {
    // The runs take about as much memory as their text.
    reserveThreadHeap(text.size() + text.size() / 4);
    read = readRunsDocument(text);
    return read.has_value();
  });
  RunsLoadResult result{{}, loaded.backupPath, loaded.error};
  if (read) {
    result.runs = std::move(*read);
  } else {
    for (const Json& entry : loaded.entries) result.runs.push_back(BuildRun::fromJson(entry));
  }
  std::erase_if(result.runs, [](const BuildRun& run) { return run.id.empty(); });
  for (BuildRun& run : result.runs) {
    if (run.status == RunStatus::queued || run.status == RunStatus::running) {
      run = resolveStale(std::move(run), now);
    }
  }
  sortNewestFirst(result.runs);
  return result;
}

Result<Unit, JsonStoreError> RunsRepository::save(const std::vector<BuildRun>& runs) {
  return history_.saveJob([&runs] { return runsDocumentText(runs); })();
}

HistoryStore::SaveJob RunsRepository::saveJob(std::vector<std::shared_ptr<const BuildRun>> runs) {
  return history_.saveJob([runs = std::move(runs)] { return runsDocumentText(runs); });
}

BuildRun RunsRepository::resolveStale(BuildRun run, TimePoint now) {
  if (run.status != RunStatus::queued && run.status != RunStatus::running) return run;
  run.status = RunStatus::cancelled;
  if (!run.finishedAt) run.finishedAt = now;
  run.warnings.push_back("App wurde während des Builds beendet");
  return run;
}

}  // namespace anvilo
