/*
 * Builds the autofix services once from the backend state and answers the questions that combine
 * them with runs, projects and settings. The registry client, the ledger and the coordinator are
 * shared, so agents and analyses use the same instances. For a failed build, runAutoFix goes from
 * the run to its log, then to the report and finally to the chain of earlier rounds;
 * learnableRounds does the counterpart for a green build. Both use lastSuccessfulBuild to find
 * where the current series of attempts began.
 */
#include "state/autofix_providers.h"

#include <utility>

#include "core/command_builder.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;

// Relies on the newest-first order: the first match is the latest one. With green builds at 9:00
// and 12:00, a limit of 12:00 gives the one of 9:00, so a run passed with its own start time does
// not find itself.
SharedRun lastSuccessfulBuild(const RunList& runs, std::string_view projectId, TimePoint before) {
  for (const SharedRun& run : runs) {
    if (run->projectId == projectId && run->kind == RunKind::build &&
        run->status == RunStatus::success && run->startedAt < before) {
      return run;
    }
  }
  return nullptr;
}

// Reads paths, origins, executor and secret store from the state, so those must be set up before
// this object is made. Members are initialised in the order of their declaration: registry_ has to
// stay ahead of coordinator_, whose engine receives it.
AutofixProviders::AutofixProviders(BackendState& state)
    : state_(state),
      registry_(std::make_shared<PackageRegistryClient>(PackageRegistryClient::Options{
          .baseUrl = state.origins().pubRegistry,
          .cacheDir = state.paths().supportDir() / "autofix" / "pub",
          .blockingExecutor = state.blockingExecutor(),
      })),
      ledger_(std::make_shared<AiUsageLedger>(state.paths().supportDir() / "autofix" /
                                              "ai_usage.json")),
      keyStore_(state.storeSecretStore().keychain()),
      coordinator_(std::make_shared<AutoFixCoordinator>(
          state.paths(), state.blockingExecutor(),
          std::make_shared<AutoFixEngine>(state.paths(), state.blockingExecutor(), registry_))) {}

std::string AutofixProviders::flutterExecutable(std::string_view projectId) const {
  const std::optional<Project> project = state_.projectById(projectId);
  if (!project) return CommandBuilder::flutterExecutable(false);
  return CommandBuilder::flutterExecutable(state_.projectDetector().usesFvm(*project));
}

ClaudeClient AutofixProviders::claudeClient(std::string key) const {
  return ClaudeClient(std::move(key), state_.origins().anthropicApi);
}

asio::awaitable<std::optional<AiFixer>> AutofixProviders::makeAiFixer() const {
  const AnthropicKey key = co_await keyStore_.read();
  if (!key.key) co_return std::nullopt;
  // Copied after the key has been read, so a change of settings made during that wait still
  // counts.
  const AppSettings settings = state_.currentSettings();
  co_return AiFixer(AiFixer::Parts{
      .client = claudeClient(*key.key),
      .model = ClaudeModel::byId(std::string_view(settings.aiModel)),
      .ledger = ledger_,
      .dailyBudgetUsd = settings.aiDailyBudgetUsd,
      .registry = registry_,
      .blockingExecutor = state_.blockingExecutor(),
  });
}

asio::awaitable<PackageHealthReport> AutofixProviders::packageHealthReport(
    std::string projectId) const {
  // Project, settings and command are gathered before the wait and handed over by value. A project
  // that is not configured goes on as an empty optional.
  std::optional<Project> project = state_.projectById(projectId);
  AppSettings settings = state_.currentSettings();
  std::string flutter = flutterExecutable(projectId);
  const asio::any_io_executor blocking = state_.blockingExecutor();
  co_return co_await packageHealth_.report(std::move(project), std::move(settings),
                                           std::move(flutter), blocking);
}

asio::awaitable<std::optional<RunAutoFix>> AutofixProviders::runAutoFix(std::string runId) const {
  const SharedRun run = state_.runs().runById(runId);
  // Queued, running and successful runs end here, before any log is read.
  if (!run || run->status != RunStatus::failed || run->kind != RunKind::build) {
    co_return std::nullopt;
  }
  const std::optional<Project> project = state_.projectById(run->projectId);
  if (!project) co_return std::nullopt;
  // The log is read on the pool: up to 256 KiB of a file.
  auto collect = [doctor = state_.buildDoctor(), failed = *run] {
    return doctor.collectLog(failed);
  };
  std::string log = co_await onPool(state_.blockingExecutor(), std::move(collect));
  if (isBlank(log)) co_return std::nullopt;
  std::string flutter = flutterExecutable(project->id);

  // A reference of its own keeps the coordinator alive across both waits below.
  const std::shared_ptr<AutoFixCoordinator> coordinator = coordinator_;
  // The analysis consumes its arguments, while the originals are needed for the result at the end.
  std::string analysedFlutter = flutter;
  std::string analysedLog = log;
  std::filesystem::path folder = project->path;
  AutoFixReport report = co_await coordinator->analyze(std::move(analysedFlutter),
                                                       std::move(analysedLog), std::move(folder));
  const SharedRun lastGreen =
      lastSuccessfulBuild(state_.runs().value(), run->projectId, run->startedAt);
  // Stays empty when the project has no earlier green build. With a green build at 9:00 and
  // failures at 10:00 and 11:00, both failures get 9:00.
  std::optional<TimePoint> since;
  if (lastGreen) since = lastGreen->startedAt;
  // Taken before the report is moved into the result.
  std::optional<std::string> signature = report.facts.errorSignature();
  std::string projectId = project->id;
  AutoFixChain chain =
      co_await coordinator->chain(std::move(signature), since, std::move(projectId));
  co_return RunAutoFix{.report = std::move(report),
                       .chain = std::move(chain),
                       .log = std::move(log),
                       .flutter = std::move(flutter)};
}

asio::awaitable<std::vector<AutoFixRound>> AutofixProviders::learnableRounds(
    std::string runId) const {
  const SharedRun run = state_.runs().runById(runId);
  if (!run || run->status != RunStatus::success || run->kind != RunKind::build) {
    co_return std::vector<AutoFixRound>{};
  }
  // The previous green build, not this one, since the comparison is strict. The window runs from
  // its start to the start of this run: green builds at 9:00 and 12:00 give 9:00 to 12:00.
  const SharedRun earlier =
      lastSuccessfulBuild(state_.runs().value(), run->projectId, run->startedAt);
  std::optional<TimePoint> since;
  if (earlier) since = earlier->startedAt;
  const std::shared_ptr<AutoFixCoordinator> coordinator = coordinator_;
  std::string projectId = run->projectId;
  const TimePoint until = run->startedAt;
  co_return co_await coordinator->learnableAfter(since, std::move(projectId), until);
}

}  // namespace anvilo
