/*
 * Answers the HTTP routes for repairing failed builds: analyses and their proposals, AI runs,
 * undo, learned rules, the API key, diagnoses and package upgrades. The handlers are coroutines
 * over one shared AutofixRoutes, which keeps what an earlier request computed so that a later one
 * can apply a proposal by its id alone. Run proposals come from computeRun or from a finished AI
 * session, package proposals from the proposal and upgrade routes. The AI run goes on in the
 * background after its request is answered and reports through setAi, which stores the session and
 * publishes it. Changes to rounds, key or spending are announced by invalidating a key in the hub.
 */
#include "server/routes/autofix_routes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/date_time.h"
#include "core/on_pool.h"
#include "core/spawn.h"
#include "server/api_router.h"
#include "server/event_hub.h"
#include "server/routes/core_lookups.h"
#include "services/build_starter.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

using Answer = RouteAnswer;

// The topic carries whole AI sessions. The three keys below go to EventHub::invalidate instead,
// which passes on only the key and none of the changed data.
constexpr std::string_view kTopic = "autofix.ai";
constexpr std::string_view kRoundsKey = "autofix/rounds";
constexpr std::string_view kSpentKey = "autofix/ai-spent";
constexpr std::string_view kKeyKey = "autofix/ai-key";

// The module's state with what its handlers share. Held by the handlers and,
// weakly, by the AI runs in the background.
struct AutofixRoutes {
  // Both are references, so the backend state and the hub must outlive the registered handlers.
  // Only `data` belongs to this object, and it starts empty with each registration.
  BackendState& state;
  EventHub& hub;
  AutofixState data;

  AutofixProviders& autofix() const { return state.autofix(); }

  // The project of the id from the current configuration; else 404.
  Project project(std::string_view id) const {
    // The project is returned by value, so a handler can keep using it across its waits even if
    // the configuration changes meanwhile.
    std::optional<Project> found = state.projectById(id);
    if (!found) throw ApiException::notFound("Projekt " + std::string(id) + " nicht gefunden.");
    return *found;
  }

  // A request that names a run speaks for the run's project: another project
  // would have the repair written, chained or run in the wrong folder.
  void requireRunOf(std::string_view runId, const Project& project) const {
    // Only a known run of a different project is refused. A run id that the state does not know
    // passes here, and the handler then deals with finding nothing for it.
    const SharedRun run = state.runs().runById(runId);
    if (run && run->projectId != project.id) {
      throw ApiException::conflict("Lauf " + std::string(runId) + " gehört nicht zum Projekt " +
                                   project.id + ".");
    }
  }

  // Replaces the run's whole session, so a progress update also drops an earlier result. The event
  // is built first because the session is moved into the map on the next line; in the other order
  // an emptied session would be published.
  void setAi(const std::string& runId, AiFixSession session) {
    Json event{{"runId", runId}, {"session", session.toJson()}};
    data.aiSessions[runId] = std::move(session);
    hub.publish(std::string(kTopic), std::move(event));
  }

  // Looks in the kept analysis first and then in the AI result, so the analysis wins if both hold
  // the same id. The pointer leads into `data`: computeRun or setAi for the same run can
  // invalidate it, so copy the proposal before the next co_await.
  const FixProposal* findRunProposal(std::string_view runId, std::string_view proposalId) const {
    if (auto fix = data.runFixes.find(runId); fix != data.runFixes.end()) {
      for (const FixProposal& proposal : fix->second.report.proposals) {
        if (proposal.id == proposalId) return &proposal;
      }
    }
    if (auto session = data.aiSessions.find(runId); session != data.aiSessions.end()) {
      const std::optional<AiFixResult>& result = session->second.result;
      if (result && result->proposal && result->proposal->id == proposalId) {
        return &*result->proposal;
      }
    }
    return nullptr;
  }

  // Keeps the proposal under its project and id for applyPackageProposal; the same id replaces the
  // older one. The id is copied before the move empties the proposal. The returned reference holds
  // until the entry is erased, which packageReport does for the whole project.
  const FixProposal& remember(const std::string& projectId, FixProposal proposal) {
    std::map<std::string, FixProposal>& kept = data.packageProposals[projectId];
    const std::string id = proposal.id;
    kept[id] = std::move(proposal);
    return kept[id];
  }
};

using Shared = std::shared_ptr<AutofixRoutes>;

// The run's analysis, computed anew and kept (or dropped when there is none).
asio::awaitable<std::optional<RunAutoFix>> computeRun(AutofixRoutes& routes, std::string runId) {
  // The provider gets its own copy, because runId is needed again as the map key once the wait is
  // over.
  std::string analysed = runId;
  std::optional<RunAutoFix> fix = co_await routes.autofix().runAutoFix(std::move(analysed));
  if (fix) {
    routes.data.runFixes[runId] = *fix;
  } else {
    // Without this, findRunProposal would go on offering proposals from an analysis that no longer
    // exists.
    routes.data.runFixes.erase(runId);
  }
  co_return fix;
}

// The known failures of a failed run, matched on the blocking pool.
asio::awaitable<std::vector<Diagnosis>> diagnosesOf(AutofixRoutes& routes, std::string runId) {
  // An unknown run and a run with any status other than failed both give an empty list, not an
  // error.
  const SharedRun run = routes.state.runs().runById(runId);
  if (!run || run->status != RunStatus::failed) co_return std::vector<Diagnosis>{};
  std::optional<Project> project = routes.state.projectById(run->projectId);
  // The closure owns copies of the run and the project, so the work on the pool does not read the
  // shared ones while other requests go on. The project pointer leads to the closure's own copy
  // and is null when the run's project is no longer configured.
  auto work = [doctor = routes.state.buildDoctor(), failed = *run, project = std::move(project)] {
    return doctor.diagnose(doctor.collectLog(failed), project ? &*project : nullptr);
  };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

Json apiList(const std::vector<FixProposal>& proposals) {
  Json list = Json::array();
  for (const FixProposal& proposal : proposals) list.push_back(proposal.toApiJson());
  return list;
}

// Computes the analysis anew on each call, which also refreshes what applyRunProposal looks up
// afterwards. A run without an analysis is answered with an empty object, not a 404.
Answer runFix(AutofixRoutes& routes, ApiRequest request) {
  std::string runId = request.param("runId");
  const std::optional<RunAutoFix> fix = co_await computeRun(routes, std::move(runId));
  if (!fix) co_return Json::object();
  co_return Json{
      {"fix", Json{{"proposals", apiList(fix->report.proposals)}, {"chain", fix->chain.toJson()}}}};
}

// Finds the proposal by id, hands it to the coordinator together with the run's error signature,
// and resets the AI session once its proposal is used up.
Answer applyRunProposal(AutofixRoutes& routes, ApiRequest request) {
  const std::string runId = request.param("runId");
  const Project project = routes.project(request.field<std::string>("projectId"));
  const std::string proposalId = request.field<std::string>("proposalId");
  routes.requireRunOf(runId, project);

  const FixProposal* found = routes.findRunProposal(runId, proposalId);
  // Nothing may be kept for the run, for example when its analysis was never requested since the
  // start. One new computation fills that gap, but it restores only proposals of the analysis; an
  // AI proposal whose session is gone ends in the conflict below.
  if (found == nullptr) {
    co_await computeRun(routes, runId);
    found = routes.findRunProposal(runId, proposalId);
  }
  if (found == nullptr) throw ApiException::conflict("Der Vorschlag ist nicht mehr aktuell.");
  // Copied because `found` leads into the shared maps, which another request may change while the
  // coordinator is working.
  FixProposal proposal = *found;
  std::optional<std::string> signature;
  // Taken from the kept analysis for an AI proposal too. It stays empty when no analysis is kept
  // for the run.
  if (auto fix = routes.data.runFixes.find(runId); fix != routes.data.runFixes.end()) {
    signature = fix->second.report.facts.errorSignature();
  }
  // Both facts must be read here, since the proposal is moved into the coordinator below and is no
  // longer usable after that.
  const bool fromAi = proposal.source == FixSource::ai;
  const bool withoutChanges = proposal.changes.empty();
  std::string projectId = project.id;
  std::optional<std::string> projectName = project.name;
  std::filesystem::path folder = project.path;
  std::string appliedRun = runId;
  const AppliedFix applied = co_await routes.autofix().autoFixCoordinator().apply(
      std::move(signature), std::move(projectId), std::move(projectName), std::move(folder),
      std::move(proposal), std::move(appliedRun));
  // An AI proposal is done with when applying it gave a round, or when it had no file changes to
  // begin with. In other cases the session stays, so that the same proposal can still be found and
  // tried again.
  if ((applied.round || withoutChanges) && fromAi) routes.setAi(runId, AiFixSession{});
  if (applied.round) routes.hub.invalidate(kRoundsKey);
  co_return applied.toJson();
}

Answer undo(AutofixRoutes& routes, ApiRequest request) {
  std::string backupId = request.field<std::string>("backupId");
  UndoResult result;
  // An id that is not a plain backup id never reaches the coordinator; the answer is then a
  // default UndoResult rather than an error.
  if (PatchApplier::plainBackupId(backupId)) {
    result = co_await routes.autofix().autoFixCoordinator().undo(std::move(backupId));
  }
  routes.hub.invalidate(kRoundsKey);
  co_return result.toJson();
}

Answer learnable(AutofixRoutes& routes, ApiRequest request) {
  std::string runId = request.param("runId");
  const std::vector<AutoFixRound> rounds =
      co_await routes.autofix().learnableRounds(std::move(runId));
  Json list = Json::array();
  for (const AutoFixRound& round : rounds) list.push_back(round.toJson());
  co_return list;
}

// Finds the round by its backup id among all stored rounds and saves or dismisses its rule. The
// request is taken by reference, which holds because saveRule and dismissRule keep it in their own
// frames and wait for this to finish.
asio::awaitable<std::optional<Json>> decideRule(AutofixRoutes& routes, const ApiRequest& request,
                                                bool save) {
  const std::string backupId = request.field<std::string>("backupId");
  const AutoFixCoordinator& coordinator = routes.autofix().autoFixCoordinator();
  const std::vector<AutoFixRound> rounds = co_await coordinator.store().all();
  auto round = std::find_if(rounds.begin(), rounds.end(),
                            [&](const AutoFixRound& r) { return r.backupId == backupId; });
  if (round == rounds.end()) {
    throw ApiException::notFound("Reparatur " + backupId + " nicht gefunden.");
  }
  AutoFixRound chosen = *round;
  if (save) {
    co_await coordinator.saveRule(std::move(chosen));
  } else {
    co_await coordinator.dismissRule(std::move(chosen));
  }
  // Reached only when the coordinator did not throw, so a failed decision does not announce a
  // change.
  routes.hub.invalidate(kRoundsKey);
  co_return std::nullopt;
}

Answer saveRule(AutofixRoutes& routes, ApiRequest request) {
  co_return co_await decideRule(routes, request, true);
}

Answer dismissRule(AutofixRoutes& routes, ApiRequest request) {
  co_return co_await decideRule(routes, request, false);
}

// A run without a session is answered with a default one instead of a 404, so a client need not
// tell "never started" apart.
Answer aiSession(AutofixRoutes& routes, ApiRequest request) {
  const std::string runId = request.param("runId");
  auto found = routes.data.aiSessions.find(runId);
  co_return found == routes.data.aiSessions.end() ? AiFixSession{}.toJson()
                                                  : found->second.toJson();
}

// The agent's run for a failed run: its result, whatever happens, ends the
// session. Holds the routes only weakly: once the backend is gone nothing is
// reported any more.
asio::awaitable<void> runAgent(std::weak_ptr<AutofixRoutes> weak, std::string runId,
                               std::filesystem::path projectPath) {
  // Declared outside the try block so that the report at the end can send the outcome of each
  // path: a missing key, no failed build, the agent's answer or an exception.
  AiFixResult result;
  try {
    std::optional<AiFixer> fixer;
    std::optional<RunAutoFix> fix;
    // The strong reference ends with this block. Each step locks anew, so the routes are not kept
    // alive during the agent's own analysis further down.
    if (Shared routes = weak.lock()) {
      std::optional<AiFixer> made = co_await routes->autofix().makeAiFixer();
      fixer = std::move(made);
    }
    if (!fixer) {
      result.reason = "Kein API-Schlüssel hinterlegt.";
    } else {
      if (Shared routes = weak.lock()) {
        // The kept analysis is preferred; only when there is none is it computed, which also
        // stores it for applyRunProposal.
        if (auto kept = routes->data.runFixes.find(runId); kept != routes->data.runFixes.end()) {
          fix = kept->second;
        } else {
          std::optional<RunAutoFix> computed = co_await computeRun(*routes, runId);
          fix = std::move(computed);
        }
      }
      if (!fix) {
        result.reason = "Kein gescheiterter Build zu diesem Lauf.";
      } else {
        AiFixRequest request;
        request.attempts = fix->chain.attempts();
        request.facts = fix->report.facts;
        request.flutter = fix->flutter;
        request.log = fix->log;
        request.projectPath = projectPath;
        // Holds the routes weakly like the run itself, so progress that arrives after they are
        // gone is dropped. Each text publishes a new running session without a result.
        request.onProgress = [weak, runId](std::string text) {
          if (Shared routes = weak.lock()) {
            routes->setAi(runId, AiFixSession{.running = true, .progress = std::move(text)});
          }
        };
        result = co_await fixer->analyze(std::move(request));
      }
    }
  } catch (...) {
    // An exception must become a result here. If it left the coroutine, the session would stay
    // marked as running and startAi would refuse each further start for this run with a conflict.
    result = AiFixResult{.reason = describeException(std::current_exception())};
  }
  // Clears the running mark, which allows a new start. The spending is invalidated after a failure
  // too, not just after a success.
  if (Shared routes = weak.lock()) {
    routes->setAi(runId, AiFixSession{.running = false, .result = std::move(result)});
    routes->hub.invalidate(kSpentKey);
  }
}

// Takes the shared pointer instead of a reference because it has to derive the weak one for the
// background run. All checks come before the session is marked as running, so a refused request
// leaves no session behind.
Answer startAi(Shared shared, ApiRequest request) {
  AutofixRoutes& routes = *shared;
  const std::string runId = request.param("runId");
  const Project project = routes.project(request.field<std::string>("projectId"));
  routes.requireRunOf(runId, project);
  if (auto session = routes.data.aiSessions.find(runId);
      session != routes.data.aiSessions.end() && session->second.running) {
    throw ApiException::conflict("Die KI-Analyse läuft bereits.");
  }
  // No wait between the check and this: a second start sees the session.
  routes.setAi(runId, AiFixSession{.running = true, .progress = "Starte …"});
  std::weak_ptr<AutofixRoutes> weak = shared;
  // The request does not wait for the agent. Its progress and result reach clients as events from
  // setAi, or through aiSession when they ask.
  spawnLogged(routes.state.executor(), runAgent(std::move(weak), runId, project.path),
              "KI-Reparatur " + runId);
  co_return routes.data.aiSessions[runId].toJson();
}

// Reports where the key comes from and whether there is one. Of the key itself at most the last
// four characters leave the backend.
Answer keyStatus(AutofixRoutes& routes, ApiRequest) {
  const AnthropicKey key = co_await routes.autofix().anthropicKeyStore().read();
  Json answer{{"source", std::string(wire(key.source))}, {"configured", key.key.has_value()}};
  if (key.key) {
    // Counted in characters, so a hint never cuts one in half.
    std::vector<size_t> starts;
    // In UTF-8, continuation bytes have the form 10xxxxxx, so masking them with 0xC0 gives 0x80.
    // Skipping them leaves the offsets at which characters begin.
    for (size_t i = 0; i < key.key->size(); ++i) {
      if ((static_cast<unsigned char>((*key.key)[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    // With 8 characters or fewer there is no hint, as four would show half of the key or more. For
    // "abcdefghijkl" there are 12 starts, starts[8] is offset 8, and the hint is "…ijkl".
    if (starts.size() > 8) answer["hint"] = "…" + key.key->substr(starts[starts.size() - 4]);
  }
  co_return answer;
}

Answer putKey(AutofixRoutes& routes, ApiRequest request) {
  std::string key = request.field<std::string>("key");
  const std::optional<std::string> error =
      co_await routes.autofix().anthropicKeyStore().write(std::move(key));
  // A rejected key is a normal answer with an "error" text, not an exception, and the key status
  // is not invalidated.
  if (error) co_return Json{{"error", *error}};
  routes.hub.invalidate(kKeyKey);
  co_return Json::object();
}

Answer deleteKey(AutofixRoutes& routes, ApiRequest) {
  co_await routes.autofix().anthropicKeyStore().remove();
  routes.hub.invalidate(kKeyKey);
  co_return std::nullopt;
}

Answer testKey(AutofixRoutes& routes, ApiRequest) {
  const AnthropicKey key = co_await routes.autofix().anthropicKeyStore().read();
  if (!key.key) co_return Json{{"ok", false}, {"message", "Kein Schlüssel hinterlegt."}};
  ClaudeClient client = routes.autofix().claudeClient(*key.key);
  std::optional<std::string> failure;
  try {
    co_await client.ping();
  } catch (const ClaudeApiException& error) {
    // Only an error of the Claude API becomes an "ok": false answer; any other exception leaves
    // the handler.
    failure = error.message();
  }
  if (failure) co_return Json{{"ok", false}, {"message", *failure}};
  co_return Json{{"ok", true}, {"message", "Verbunden – der Schlüssel wird angenommen."}};
}

Answer spent(AutofixRoutes& routes, ApiRequest request) {
  // A day that does not parse counts like a missing one: both fall back to the current time.
  const std::optional<TimePoint> day = parseIsoDateTime(request.query.valueOr("day", ""));
  const TimePoint time = day.value_or(std::chrono::system_clock::now());
  co_return Json{{"usd", routes.autofix().aiUsageLedger()->spentOn(time)}};
}

Answer diagnosis(AutofixRoutes& routes, ApiRequest request) {
  std::string runId = request.param("runId");
  const std::vector<Diagnosis> diagnoses = co_await diagnosesOf(routes, std::move(runId));
  Json list = Json::array();
  for (const Diagnosis& entry : diagnoses) list.push_back(entry.toJson());
  co_return list;
}

Answer diagnosisFix(AutofixRoutes& routes, ApiRequest request) {
  const std::string runId = request.param("runId");
  const Project project = routes.project(request.field<std::string>("projectId"));
  const std::string diagnosisId = request.field<std::string>("diagnosisId");
  const int64_t optionIndex = request.field<int64_t>("optionIndex");
  routes.requireRunOf(runId, project);
  std::string examined = runId;
  // The diagnosis route keeps nothing, so the diagnoses are worked out again. The id and option
  // index from the client are matched against this new list.
  const std::vector<Diagnosis> diagnoses = co_await diagnosesOf(routes, std::move(examined));
  auto found = std::find_if(diagnoses.begin(), diagnoses.end(),
                            [&](const Diagnosis& d) { return d.failure.id == diagnosisId; });
  // The negative check must come before the cast to size_t further down, where -1 would turn into
  // a huge index. With three options, 0 to 2 are accepted and 3 gives the same 404 as an unknown
  // diagnosis.
  if (found == diagnoses.end() || optionIndex < 0 ||
      optionIndex >= static_cast<int64_t>(found->options.size())) {
    throw ApiException::notFound("Diagnose " + diagnosisId + " nicht gefunden.");
  }
  std::optional<BuildRun> run;
  if (const SharedRun failed = routes.state.runs().runById(runId)) run = *failed;
  const std::optional<BuildRun> queued = routes.state.buildStarter().enqueueFix(
      *found, found->options[static_cast<size_t>(optionIndex)], project, run);
  // When the build starter queues nothing, the answer is an empty object without "run".
  if (!queued) co_return Json::object();
  co_return Json{{"run", queued->toJson()}};
}

Answer packageReport(AutofixRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("projectId");
  std::string reported = projectId;
  PackageHealthReport report = co_await routes.autofix().packageHealthReport(std::move(reported));
  routes.data.packageReports[projectId] = report;
  // Proposals made from the previous report are dropped with it, so applying one of them by its
  // old id gives a conflict instead of an outdated change.
  routes.data.packageProposals.erase(projectId);
  co_return report.toJson();
}

Answer packageProposals(AutofixRoutes& routes, ApiRequest request) {
  const Project project = routes.project(request.param("projectId"));
  PackageHealthReport report;
  // Reuses the report that packageReport kept, so the proposals fit what the client was last
  // shown. A new report is made, and kept, only when there is none for the project.
  if (auto kept = routes.data.packageReports.find(project.id);
      kept != routes.data.packageReports.end()) {
    report = kept->second;
  } else {
    std::string reported = project.id;
    PackageHealthReport fresh = co_await routes.autofix().packageHealthReport(std::move(reported));
    report = fresh;
    routes.data.packageReports[project.id] = std::move(fresh);
  }
  // A report with an error offers nothing to upgrade, so the answer is an empty list and the
  // engine is not asked.
  if (report.error) co_return Json::array();
  const AutofixProviders& autofix = routes.autofix();
  std::string flutter = autofix.flutterExecutable(project.id);
  std::filesystem::path folder = project.path;
  const std::vector<FixProposal> proposals = co_await autofix.packageHealth().proposals(
      autofix.autoFixCoordinator().engine(), std::move(folder), std::move(report),
      std::move(flutter));
  Json list = Json::array();
  for (const FixProposal& proposal : proposals) {
    // Each proposal is remembered before it is sent, since applyPackageProposal accepts only ids
    // it finds there.
    list.push_back(routes.remember(project.id, proposal).toApiJson());
  }
  co_return list;
}

Answer upgradePackage(AutofixRoutes& routes, ApiRequest request) {
  const Project project = routes.project(request.param("projectId"));
  std::string name = request.field<std::string>("name");
  std::string version = request.field<std::string>("version");
  std::optional<std::string> current = request.optional<std::string>("current");
  // Both end up in the pubspec: only what the registry could name.
  if (!PackageRegistryClient::isValidName(name)) {
    throw ApiException::badRequest("Ungültiger Paketname „" + name + "\".");
  }
  if (!PackageRegistryClient::isValidVersion(version)) {
    throw ApiException::badRequest("Ungültige Version „" + version + "\".");
  }
  const AutofixProviders& autofix = routes.autofix();
  std::string flutter = autofix.flutterExecutable(project.id);
  std::filesystem::path folder = project.path;
  std::optional<FixProposal> proposal =
      co_await autofix.autoFixCoordinator().engine().upgradePackage(
          std::move(folder), std::move(name), std::move(version), std::move(current),
          std::move(flutter));
  // Without a proposal from the engine the answer is an empty object. Otherwise nothing is changed
  // on disk by this handler yet: the proposal is remembered and waits for applyPackageProposal.
  if (!proposal) co_return Json::object();
  co_return Json{{"proposal", routes.remember(project.id, std::move(*proposal)).toApiJson()}};
}

Answer applyPackageProposal(AutofixRoutes& routes, ApiRequest request) {
  const std::string projectId = request.param("projectId");
  const std::string proposalId = request.field<std::string>("proposalId");
  // Unlike applyRunProposal, nothing is computed anew on a miss: a proposal dropped by a newer
  // report, or never requested, is a conflict and the client has to check again.
  const FixProposal* found = nullptr;
  if (auto kept = routes.data.packageProposals.find(projectId);
      kept != routes.data.packageProposals.end()) {
    if (auto proposal = kept->second.find(proposalId); proposal != kept->second.end()) {
      found = &proposal->second;
    }
  }
  if (found == nullptr) {
    throw ApiException::conflict("Der Vorschlag ist nicht mehr aktuell – bitte neu prüfen.");
  }
  const Project project = routes.project(projectId);
  // Changes and title are copied before the wait, because a package report requested meanwhile
  // erases the map entry that `found` leads into.
  std::vector<FileChange> changes = found->changes;
  std::string label = found->title;
  std::filesystem::path root = project.path;
  // Goes straight to the applier and not through the coordinator's apply as run proposals do.
  // There is no round in this result, so the rounds are not invalidated.
  const ApplyResult result = co_await routes.autofix().autoFixCoordinator().applier().apply(
      std::move(changes), std::move(label), std::move(root));
  co_return result.toJson();
}

}  // namespace

// Creates the one shared state and registers the handlers that own it. The kept analyses and
// sessions therefore live as long as the router holds these handlers; after that, the weak
// pointers of running AI analyses no longer lock.
void registerAutofixRoutes(ApiRouter& router, BackendState& state, EventHub& hub) {
  auto routes =
      std::make_shared<AutofixRoutes>(AutofixRoutes{.state = state, .hub = hub, .data = {}});
  using Handler = Answer (*)(AutofixRoutes&, ApiRequest);
  // Adapts a plain function to the router's handler type. `over` itself refers to the local
  // pointer and is used only within this function, but the lambda it returns holds its own copy.
  auto over = [&routes](Handler handler) -> ApiHandler {
    // The coroutine gets only a reference, so the pointer stored in this lambda is what keeps the
    // state alive while a request is running.
    return [routes, handler](ApiRequest request) { return handler(*routes, std::move(request)); };
  };
  router.get("/autofix/runs/:runId", over(runFix));
  router.post("/autofix/runs/:runId/apply", over(applyRunProposal));
  router.post("/autofix/undo", over(undo));
  router.get("/autofix/runs/:runId/learnable", over(learnable));
  router.post("/autofix/rules/save", over(saveRule));
  router.post("/autofix/rules/dismiss", over(dismissRule));
  router.get("/autofix/runs/:runId/ai", over(aiSession));
  // Registered without `over`, since startAi needs the shared pointer itself and not a reference.
  router.post("/autofix/runs/:runId/ai",
              [routes](ApiRequest request) { return startAi(routes, std::move(request)); });
  router.get("/autofix/ai/key", over(keyStatus));
  router.put("/autofix/ai/key", over(putKey));
  router.del("/autofix/ai/key", over(deleteKey));
  router.post("/autofix/ai/key/test", over(testKey));
  router.get("/autofix/ai/spent", over(spent));
  router.get("/autofix/diagnosis/:runId", over(diagnosis));
  router.post("/autofix/diagnosis/:runId/fix", over(diagnosisFix));
  router.get("/autofix/packages/:projectId", over(packageReport));
  router.post("/autofix/packages/:projectId/proposals", over(packageProposals));
  router.post("/autofix/packages/:projectId/upgrade", over(upgradePackage));
  router.post("/autofix/packages/:projectId/apply", over(applyPackageProposal));
}

}  // namespace anvilo
