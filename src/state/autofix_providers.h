#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/autofix/ai/ai_fixer.h"
#include "services/autofix/ai/ai_usage_ledger.h"
#include "services/autofix/ai/anthropic_key_store.h"
#include "services/autofix/ai/claude_client.h"
#include "services/autofix/auto_fix_coordinator.h"
#include "services/autofix/package_health.h"
#include "services/autofix/package_registry_client.h"
#include "state/runs_notifier.h"

namespace anvilo {

class BackendState;

// The analysis of one failed build run, as the autofix routes serve it.
struct RunAutoFix {
  AutoFixReport report;  // facts and rule proposals
  AutoFixChain chain;    // the project's rounds since its last green build
  std::string log;       // the text that was analysed
  std::string flutter;   // "flutter" or "fvm flutter"

  bool operator==(const RunAutoFix&) const = default;
};

// The newest run of the list (newest first) of that project whose kind is
// build, whose status is success and that started strictly before `before`.
SharedRun lastSuccessfulBuild(const RunList& runs, std::string_view projectId, TimePoint before);

// The autofix services of the backend worker, owned by the state container
// for the worker's life: one package registry client (its memory cache lives
// as long), the usage ledger, the AI key store and the package health, and the
// values the autofix routes compute from them. The routes and the MCP tools
// reach them only here. Lives on the worker's event loop; file work goes to the
// container's blocking pool.
class AutofixProviders {
 public:
  explicit AutofixProviders(BackendState& state);
  AutofixProviders(const AutofixProviders&) = delete;
  AutofixProviders& operator=(const AutofixProviders&) = delete;

  // Shared with every engine and agent; hold it while a call runs.
  const std::shared_ptr<PackageRegistryClient>& packageRegistryClient() const { return registry_; }
  const std::shared_ptr<AiUsageLedger>& aiUsageLedger() const { return ledger_; }
  const AnthropicKeyStore& anthropicKeyStore() const { return keyStore_; }
  const PackageHealth& packageHealth() const { return packageHealth_; }
  // The one coordinator of the worker; the MCP tools share it.
  AutoFixCoordinator& autoFixCoordinator() const { return *coordinator_; }

  // "fvm flutter" when the project builds through fvm, else "flutter" (also
  // for a project the configuration does not know).
  std::string flutterExecutable(std::string_view projectId) const;

  // A client of the AI service for the key, at the configured address, with
  // the retry pause of 2 s.
  ClaudeClient claudeClient(std::string key) const;

  // A new agent with the key, the model and the budget of this moment; none
  // without a key. A change of any of them takes effect at the next run.
  boost::asio::awaitable<std::optional<AiFixer>> makeAiFixer() const;

  // The analysis of a failed build run with the chain of its failure; none
  // unless the run exists, is a build, failed, its project is configured and
  // its log holds something. Computed anew at every call.
  boost::asio::awaitable<std::optional<RunAutoFix>> runAutoFix(std::string runId) const;

  // The AI repairs a green build run confirmed that wait for the user's
  // decision; empty unless the run is a successful build.
  boost::asio::awaitable<std::vector<AutoFixRound>> learnableRounds(std::string runId) const;

  // The project's package report, run anew.
  boost::asio::awaitable<PackageHealthReport> packageHealthReport(std::string projectId) const;

 private:
  BackendState& state_;
  std::shared_ptr<PackageRegistryClient> registry_;
  std::shared_ptr<AiUsageLedger> ledger_;
  AnthropicKeyStore keyStore_;
  PackageHealth packageHealth_;
  std::shared_ptr<AutoFixCoordinator> coordinator_;
};

}  // namespace anvilo
