/*
 * Answers requests for the disk space of a project folder, for the files that retention would
 * remove, for their deletion and for the diagnosis of a run. Previews and deletions copy the
 * folders, limits and active runs they need into a closure, run it on the blocking pool and answer
 * with what it brings back. A listener on the run list compares the list before and after a change
 * and tells the hub when the end of a build or clean run has made the space measurements stale.
 */
#include "server/routes/cleanup_routes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/on_pool.h"
#include "models/cleanup_candidate.h"
#include "models/project_space.h"
#include "server/api_router.h"
#include "server/event_hub.h"
#include "server/routes/core_lookups.h"
#include "services/maintenance/cleanup_service.h"
#include "state/backend_state.h"

namespace anvilo {

namespace {

using Answer = RouteAnswer;

constexpr std::string_view kProjectSpaceKey = "project-space";

bool refreshWanted(const ApiRequest& request) {
  return request.query.valueOr("refresh", "") == "1";
}

Json candidateList(const std::vector<CleanupCandidate>& candidates) {
  Json list = Json::array();
  for (const CleanupCandidate& candidate : candidates) list.push_back(candidate.toJson());
  return list;
}

Answer projectSpace(BackendState& state, ApiRequest request) {
  std::string path = request.queryPath("path").value_or("");
  if (path.empty()) throw ApiException::badRequest("path fehlt.");
  // The drop has to come before the read below, which could otherwise answer with the kept
  // measurement. The path is moved only in the second call because this one still needs it.
  if (refreshWanted(request)) state.dropProjectSpace(path);
  const ProjectSpace space = co_await state.projectSpace(std::move(path));
  co_return space.toJson();
}

Answer previewArtifacts(BackendState& state, ApiRequest request) {
  const int64_t keepDays = request.field<int64_t>("keepDays");
  const int64_t keepPerPreset = request.field<int64_t>("keepPerPreset");
  // All the closure uses is captured by value, so the pool thread does not touch the state
  // container, and a change of settings during the scan does not alter a preview already under
  // way.
  auto work = [service = CleanupService(state.paths().logsDir()),
               root = state.currentConfig().artifactRoot, active = state.activeRunFiles(), keepDays,
               keepPerPreset] {
    return candidateList(service.previewArtifacts(root, keepDays, keepPerPreset, active));
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer previewLogs(BackendState& state, ApiRequest request) {
  const int64_t keepDays = request.field<int64_t>("keepDays");
  // Logs are limited by age alone, so there is no count per preset here, and their folder comes
  // from the service rather than from the configuration.
  auto work = [service = CleanupService(state.paths().logsDir()), active = state.activeRunFiles(),
               keepDays] { return candidateList(service.previewLogs(keepDays, active)); };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

// What the pool did with a delete request: refused it, or deleted with these
// error lines.
struct DeleteOutcome {
  // When this is set, no deletion was tried and `errors` is empty.
  std::optional<std::string> refusal;
  std::vector<std::string> errors;
};

Answer deleteCandidates(BackendState& state, ApiRequest request) {
  std::vector<CleanupCandidate> candidates;
  for (const Json& element : asJsonList(jsonAt(request.json(), "candidates"))) {
    // An element that is not an object is read as an empty one, so it becomes a candidate with
    // default members and is judged by the selection like the others.
    CleanupCandidate candidate =
        CleanupCandidate::fromJson(element.is_object() ? element : Json::object());
    requireNoNulInPath(candidate.path, "candidates");
    candidates.push_back(std::move(candidate));
  }
  // A reference is enough because the limits are copied into the closure before the co_await;
  // across the suspension the settings may change.
  const AppSettings& settings = state.currentSettings();
  // The client's list is only a wish: what goes is what the server itself
  // proposes now, with the settings as they are, so a stale or forged list
  // cannot reach a running run's files or anything else.
  auto work = [service = CleanupService(state.paths().logsDir()),
               root = state.currentConfig().artifactRoot, active = state.activeRunFiles(),
               keepLogsDays = settings.keepLogsDays, keepArtifactDays = settings.keepArtifactDays,
               keepPerPreset = settings.keepArtifactsPerPreset,
               candidates = std::move(candidates)] {
    // Artifacts and logs end up in one list of proposals, since one request may name candidates of
    // both kinds.
    std::vector<CleanupCandidate> proposed =
        service.previewArtifacts(root, keepArtifactDays, keepPerPreset, active);
    for (CleanupCandidate& log : service.previewLogs(keepLogsDays, active)) {
      proposed.push_back(std::move(log));
    }
    // Proposing, selecting and deleting share one pool job, which keeps the time between check and
    // deletion short. The selection is all or nothing: a refusal deletes none of the candidates.
    CleanupSelection selection = selectForDeletion(candidates, root, service.logsDir(), proposed);
    DeleteOutcome outcome{.refusal = std::move(selection.refusal)};
    if (!outcome.refusal) outcome.errors = service.deleteCandidates(selection.chosen);
    return outcome;
  };
  const DeleteOutcome outcome = co_await onPool(state.blockingExecutor(), std::move(work));
  // Only a refusal fails the request. Files that could not be deleted are reported in a normal
  // answer, as lines in "errors".
  if (outcome.refusal) throw ApiException::badRequest(*outcome.refusal);
  Json errors = Json::array();
  for (const std::string& line : outcome.errors) errors.push_back(line);
  co_return Json{{"errors", std::move(errors)}};
}

Answer runDiagnosis(BackendState& state, ApiRequest request) {
  // The lookup serves to answer 404 for an unknown run; only the id is needed afterwards.
  std::string runId = runOr404(state, request.param("id")).id;
  const std::vector<Diagnosis> diagnoses = co_await state.keptDiagnosis(std::move(runId));
  Json list = Json::array();
  for (const Diagnosis& diagnosis : diagnoses) list.push_back(diagnosis.toJson());
  co_return list;
}

bool finishedStatus(RunStatus status) {
  return status == RunStatus::success || status == RunStatus::failed ||
         status == RunStatus::cancelled;
}

// True when a build or clean run that was queued or running in `previous`
// has finished in `current`.
bool diskUsageChanged(const RunList& previous, const RunList& current) {
  // The keys are views of the ids in `previous` and the values plain pointers to its runs, so this
  // map is valid only while that list is unchanged.
  std::map<std::string_view, const BuildRun*> before;
  for (const SharedRun& run : previous) before.emplace(run->id, run.get());
  for (const SharedRun& run : current) {
    if (run->kind != RunKind::build && run->kind != RunKind::clean) continue;
    auto found = before.find(run->id);
    // A run that is new to the list is passed over even when it has already finished, as no
    // earlier state shows it active. The same pointer means an unchanged run.
    if (found == before.end() || found->second == run.get()) continue;
    // A finished run that was merely replaced by a newer object is no new end: running to failed
    // counts, success to success does not.
    if (finishedStatus(found->second->status)) continue;
    if (finishedStatus(run->status)) return true;
  }
  return false;
}

}  // namespace

void registerCleanupRoutes(ApiRouter& router, BackendState& state, EventHub& hub) {
  // The list seen last; runs are shared between lists, so an unchanged run
  // is the same object in both.
  auto previous = std::make_shared<RunList>(state.runs().value());
  // `previous` starts with the present list, so the first change is not compared with an empty
  // one. It also owns the old runs, so their addresses cannot be reused by new runs while the
  // pointers are compared.
  state.runs().addListener([&state, &hub, previous] {
    const RunList& current = state.runs().value();
    // The comparison must come before the assignment that follows, which overwrites the older
    // list.
    const bool changed = diskUsageChanged(*previous, current);
    *previous = current;
    if (changed) hub.invalidate(kProjectSpaceKey);
  });

  router.get("/cleanup/project-space", over(state, projectSpace));
  router.post("/cleanup/artifacts/preview", over(state, previewArtifacts));
  router.post("/cleanup/logs/preview", over(state, previewLogs));
  router.post("/cleanup/delete", over(state, deleteCandidates));
  router.get("/runs/:id/diagnosis", over(state, runDiagnosis));
}

}  // namespace anvilo
