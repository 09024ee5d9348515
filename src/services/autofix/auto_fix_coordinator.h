#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/paths.h"
#include "services/autofix/auto_fix_engine.h"
#include "services/autofix/auto_fix_round.h"
#include "services/autofix/fix_knowledge.h"
#include "services/autofix/fix_proposal.h"
#include "services/autofix/patch_applier.h"

namespace anvilo {

// The outcome of applying a proposal: what was written, and the round that
// records it when anything was.
struct AppliedFix {
  ApplyResult result;
  std::optional<AutoFixRound> round;

  // {"result", "round" (when recorded)}.
  Json toJson() const;

  bool operator==(const AppliedFix&) const = default;
};

// The facade of the repairs: analyses a failed log, applies a proposal with a
// backup and records the round, undoes a round, forms the chain of a failure,
// lists the rounds a green build confirmed and keeps or dismisses their rules.
//
// One per backend worker (the routes and the MCP tools share it), on the
// worker's event loop; it outlives every call made on it. Parsing and matching
// run on the blocking pool; the rounds and rules files are changed one step at
// a time, and applies and undos one after another.
class AutoFixCoordinator {
 public:
  // `engine`: the rule engine; none makes one with its own registry client.
  // `clock` names the backups (tests fix it).
  AutoFixCoordinator(const AppPaths& paths, boost::asio::any_io_executor pool,
                     std::shared_ptr<AutoFixEngine> engine = nullptr,
                     PatchApplier::Clock clock = {});

  AutoFixEngine& engine() const { return *engine_; }
  const PatchApplier& applier() const { return applier_; }
  const AutoFixSessionStore& store() const { return store_; }
  const FixKnowledge& knowledge() const { return knowledge_; }

  // The facts of the log and, unless they show success, the engine's proposals.
  boost::asio::awaitable<AutoFixReport> analyze(std::string flutter, std::string log,
                                                std::filesystem::path projectPath,
                                                bool includeWarnings = true) const;

  // Writes the proposal's changes (its title as the backup's label); when
  // anything was written, records a round: the diff of every change (written
  // and skipped) relative to the project, the error signature, and the rule of
  // a learnable proposal. Errors of the applier pass on; no round then.
  boost::asio::awaitable<AppliedFix> apply(std::optional<std::string> errorSignature,
                                           std::string projectId,
                                           std::optional<std::string> projectName,
                                           std::filesystem::path projectPath, FixProposal proposal,
                                           std::string runId) const;

  // Undoes a backup; its rounds count as undone when nothing was skipped.
  boost::asio::awaitable<UndoResult> undo(std::string backupId) const;

  // The project's rounds that are not undone, applied after `since` (all
  // without it), with the current signature.
  boost::asio::awaitable<AutoFixChain> chain(std::optional<std::string> currentSignature,
                                             std::optional<TimePoint> since,
                                             std::string projectId) const;

  // Of that chain, the rounds with a rule not yet saved or dismissed that were
  // applied strictly before `until`.
  boost::asio::awaitable<std::vector<AutoFixRound>> learnableAfter(std::optional<TimePoint> since,
                                                                   std::string projectId,
                                                                   TimePoint until) const;

  // Stores the round's rule (replacing one of the same id) and marks its
  // rounds as answered; a round without a rule changes nothing.
  boost::asio::awaitable<void> saveRule(AutoFixRound round) const;
  // Marks the round's rounds as answered without storing a rule.
  boost::asio::awaitable<void> dismissRule(AutoFixRound round) const;

 private:
  boost::asio::any_io_executor pool_;
  std::shared_ptr<AutoFixEngine> engine_;
  PatchApplier applier_;
  AutoFixSessionStore store_;
  FixKnowledge knowledge_;
};

}  // namespace anvilo
