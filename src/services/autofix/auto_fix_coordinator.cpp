/*
 * Carries a repair from the failed log to a learned rule, one coroutine per step. The analysis
 * turns the log into facts and proposals; applying one of them writes its changes and stores a
 * round under the id of the backup just made. That id ties the later steps together: undoing,
 * saving and dismissing pass it to the store to find the rounds to change, while the chain and the
 * list of learnable rounds are read by project id. Parsing and diffing go through the pool.
 */
#include "services/autofix/auto_fix_coordinator.h"

#include <chrono>

#include "core/on_pool.h"
#include "services/autofix/autofix_paths.h"

namespace anvilo {

namespace fs = std::filesystem;

Json AppliedFix::toJson() const {
  Json json{{"result", result.toJson()}};
  if (round) json["round"] = round->toJson();
  return json;
}

// The initialisers after the first read the member pool_, since the parameter of that kind has
// been moved from. This holds because the class declares pool_ before the others; moving it down
// there would hand them an uninitialised executor.
AutoFixCoordinator::AutoFixCoordinator(const AppPaths& paths, boost::asio::any_io_executor pool,
                                       std::shared_ptr<AutoFixEngine> engine,
                                       PatchApplier::Clock clock)
    : pool_(std::move(pool)),
      engine_(engine ? std::move(engine) : std::make_shared<AutoFixEngine>(paths, pool_)),
      applier_(autofixBackupsDir(paths), pool_, std::move(clock)),
      store_(autofixRoundsFile(paths), pool_),
      knowledge_(autofixRulesFile(paths), pool_) {}

boost::asio::awaitable<AutoFixReport> AutoFixCoordinator::analyze(std::string flutter,
                                                                  std::string log,
                                                                  fs::path projectPath,
                                                                  bool includeWarnings) const {
  // Shared because the parser reads the text on the pool and the engine still needs it afterwards.
  auto shared = std::make_shared<const std::string>(std::move(log));
  auto parse = [shared] { return LogFactParser().parse(*shared); };
  LogFacts facts = co_await onPool(pool_, std::move(parse));
  AutoFixReport report{.facts = std::move(facts)};
  // A build that succeeded ends here with an empty proposal list, and the engine is not asked.
  if (report.facts.succeeded) co_return report;
  std::vector<FixProposal> proposals =
      co_await engine_->propose(report.facts, flutter, *shared, projectPath, includeWarnings);
  report.proposals = std::move(proposals);
  co_return report;
}

boost::asio::awaitable<AppliedFix> AutoFixCoordinator::apply(
    std::optional<std::string> errorSignature, std::string projectId,
    std::optional<std::string> projectName, fs::path projectPath, FixProposal proposal,
    std::string runId) const {
  // Results are named before use: g++ 12 mishandles temporaries around a
  // co_await.
  ApplyResult result = co_await applier_.apply(proposal.changes, proposal.title, projectPath);
  AppliedFix applied{.result = std::move(result)};
  // Without a backup id there is nothing to undo or look up later, so neither a diff nor a round
  // is made.
  if (!applied.result.backupId) co_return applied;
  // Large files make a slow diff; it is not worth a stall of the loop.
  auto diff = [changes = proposal.changes, projectPath] {
    return proposalDiff(changes, projectPath);
  };
  std::string diffText = co_await onPool(pool_, std::move(diff));
  AutoFixRound round{
      .projectId = std::move(projectId),
      .runId = std::move(runId),
      .proposalId = proposal.id,
      .title = proposal.title,
      .source = proposal.source,
      .backupId = *applied.result.backupId,
      // To the microsecond, as the rounds file keeps it.
      .appliedAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()),
      .diff = std::move(diffText),
      .errorSignature = std::move(errorSignature)};
  // A round left without a rule is dropped by learnableAfter, and saveRule returns at once for it.
  if (proposal.learnable()) round.rule = proposal.toLearnedRule(std::move(projectName));
  // Stored first and moved into the answer second; the other way round would store an emptied
  // round.
  co_await store_.add(round);
  applied.round = std::move(round);
  co_return applied;
}

boost::asio::awaitable<UndoResult> AutoFixCoordinator::undo(std::string backupId) const {
  UndoResult result = co_await applier_.undo(backupId);
  // A skipped file means that part of the fix may still be in place, so the round then keeps
  // counting in the chain.
  if (result.skipped.empty()) {
    const std::function<AutoFixRound(const AutoFixRound&)> markUndone =
        [](const AutoFixRound& round) { return round.copyWith(std::nullopt, true); };
    co_await store_.update(backupId, markUndone);
  }
  co_return result;
}

boost::asio::awaitable<AutoFixChain> AutoFixCoordinator::chain(
    std::optional<std::string> currentSignature, std::optional<TimePoint> since,
    std::string projectId) const {
  std::vector<AutoFixRound> rounds = co_await store_.chain(projectId, since);
  AutoFixChain chain{.rounds = std::move(rounds), .currentSignature = std::move(currentSignature)};
  co_return chain;
}

boost::asio::awaitable<std::vector<AutoFixRound>> AutoFixCoordinator::learnableAfter(
    std::optional<TimePoint> since, std::string projectId, TimePoint until) const {
  std::vector<AutoFixRound> rounds = co_await store_.chain(projectId, since);
  // A round stays only if it has a rule, is unanswered and is older than `until`; one applied
  // exactly at `until` is dropped.
  std::erase_if(rounds, [&](const AutoFixRound& round) {
    return !round.rule || round.ruleSaved || !(round.appliedAt < until);
  });
  co_return rounds;
}

boost::asio::awaitable<void> AutoFixCoordinator::saveRule(AutoFixRound round) const {
  if (!round.rule) co_return;
  // The rule is stored before the rounds are marked. If storing throws, they stay unanswered and
  // learnableAfter can offer them again.
  co_await knowledge_.save(*round.rule);
  const std::function<AutoFixRound(const AutoFixRound&)> markSaved =
      [](const AutoFixRound& stored) { return stored.copyWith(true, std::nullopt); };
  co_await store_.update(round.backupId, markSaved);
}

// Sets the same flag as saveRule, so ruleSaved means that the question was answered, not that a
// rule exists.
boost::asio::awaitable<void> AutoFixCoordinator::dismissRule(AutoFixRound round) const {
  const std::function<AutoFixRound(const AutoFixRound&)> markSaved =
      [](const AutoFixRound& stored) { return stored.copyWith(true, std::nullopt); };
  co_await store_.update(round.backupId, markSaved);
}

}  // namespace anvilo
