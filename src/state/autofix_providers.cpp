#include "state/autofix_providers.h"

#include <utility>

#include "core/command_builder.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;

SharedRun lastSuccessfulBuild(const RunList& runs, std::string_view projectId, TimePoint before) {
  for (const SharedRun& run : runs) {
    if (run->projectId == projectId && run->kind == RunKind::build &&
        run->status == RunStatus::success && run->startedAt < before) {
      return run;
    }
  }
  return nullptr;
}

AutofixProviders::AutofixProviders(BackendState& state)
    : state_(state),
      registry_(std::make_shared<PackageRegistryClient>(PackageRegistryClient::Options{
          .baseUrl = state.origins().pubRegistry,
          .cacheDir = state.paths().supportDir() / "autofix" / "pub",
          .blockingExecutor = state.blockingExecutor(),
      })),
      ledger_(std::make_shared<AiUsageLedger>(state.paths().supportDir() / "autofix" /
                                              "ai_usage.json")),
      keyStore_(state.storeSecretStore().keychain()) {}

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
  std::optional<Project> project = state_.projectById(projectId);
  AppSettings settings = state_.currentSettings();
  std::string flutter = flutterExecutable(projectId);
  const asio::any_io_executor blocking = state_.blockingExecutor();
  co_return co_await packageHealth_.report(std::move(project), std::move(settings),
                                           std::move(flutter), blocking);
}

}  // namespace anvilo
