#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/claude_model.h"
#include "services/autofix/ai/ai_agent_tools.h"
#include "services/autofix/ai/claude_client.h"
#include "services/autofix/auto_fix_round.h"
#include "services/autofix/fix_proposal.h"
#include "services/autofix/log_facts.h"
#include "services/autofix/package_registry_client.h"
#include "services/release_notes.h"

namespace anvilo {

// The outcome of one AI run: a checked proposal or the reason why there is
// none, and what the run cost.
struct AiFixResult {
  std::optional<FixProposal> proposal;
  std::optional<std::string> reason;
  double costUsd = 0;
  std::optional<ClaudeUsage> usage;  // not written

  // {"proposal" (API form), "reason", "costUsd"}, absent members left out.
  Json toJson() const;

  bool operator==(const AiFixResult&) const = default;
};

// The state of the AI run of one failed run, as the routes keep and publish it.
struct AiFixSession {
  bool running = false;
  std::optional<std::string> progress;
  std::optional<AiFixResult> result;

  // {"running", "progress", "result"}, absent members left out.
  Json toJson() const;

  bool operator==(const AiFixSession&) const = default;
};

// What one run of the agent works on.
struct AiFixRequest {
  std::vector<AiAttempt> attempts;  // earlier repairs of this failure, oldest first
  LogFacts facts;
  std::string flutter = "flutter";  // "flutter" or "fvm flutter"
  std::string log;                  // the failed run's log text
  std::function<void(std::string)> onProgress;
  std::filesystem::path projectPath;
};

// The AI repair agent of one failed build: sends the model the failure's
// context, lets it look around with the read-only tools for at most 20 steps
// and ends with a checked FixProposal (source ai) or a German reason. It never
// writes a project file; the proposal carries whole-file texts that only the
// patch applier writes.
//
// Every call's cost is booked in the ledger before the next step, and today's
// spend is read from the ledger afresh before every call, so runs that go on
// side by side see each other's costs: together they pass the daily budget by
// at most one call each. A budget that is not a finite number counts as 0.
//
// Runs on the backend worker's event loop (file work on the blocking pool);
// one fixer serves one run. The ledger and the registry client are shared
// and must outlive the run.
class AiFixer {
 public:
  static constexpr int kStepLimit = 20;
  static constexpr size_t kMaxBuildFileChars = 20000;
  static constexpr size_t kMaxExcerptChars = 60000;

  struct Parts {
    ClaudeClient client;
    ClaudeModel model;
    std::shared_ptr<AiCostLedger> ledger;
    double dailyBudgetUsd = 0;
    std::shared_ptr<PackageRegistryClient> registry;
    boost::asio::any_io_executor blockingExecutor;
    // The home folder, whose tree the tools never read; default $HOME.
    std::filesystem::path home;
    // The current local time; default the system clock.
    std::function<TimePoint()> clock;
  };

  explicit AiFixer(Parts parts);

  // Never throws for failures of the AI service (they become the reason);
  // other failures (a file that is no UTF-8, the ledger that cannot be
  // written) pass on, with the costs booked so far kept in the ledger.
  boost::asio::awaitable<AiFixResult> analyze(AiFixRequest request);

  static bool isSecretPath(std::string_view path) { return AiAgentTools::isSecretPath(path); }
  static std::string redact(std::string_view text) { return AiAgentTools::redact(text); }

  // The system prompt, naming the registry.
  static std::string systemPrompt(std::string_view registryName);
  // The lines around the log's error markers and its last 200 lines, "…"
  // between gaps, at most the last 60000 characters, masked.
  static std::string logExcerpt(std::string_view log);

  // The first user message. Blocking (reads the build files).
  static std::string context(const AiFixRequest& request, const AiAgentTools& tools,
                             const ResolvedPackages& packages);

  // The proposal of a "propose_fix" input, or the error to give back to the
  // model. Blocking (reads the files the edits name).
  std::variant<FixProposal, std::string> validate(const Json& input,
                                                  const std::filesystem::path& projectPath,
                                                  std::string_view flutter) const;

 private:
  double budget() const;
  TimePoint now() const;

  Parts parts_;
};

}  // namespace anvilo
