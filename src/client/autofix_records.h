#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/command_step.h"
#include "models/enums.h"
#include "models/file_patch.h"
#include "models/token_source.h"

// The repair records as the screens read them from the autofix routes: the
// UI side's twins of the backend's proposals, rounds, chains and AI sessions,
// with only what a screen shows or sends back. Every reader is lenient about
// shape (an object where a list belongs counts as empty, a list element that
// is no object as the empty object) and strict about kind: a text or number
// field that holds another type throws std::invalid_argument naming the key.

namespace anvilo::client {

// How sure a proposer is of its repair; labels as the cards show them.
enum class FixConfidence { high, medium, low };
// Who proposed a repair.
enum class FixSource { rule, learned, ai };

}  // namespace anvilo::client

namespace anvilo {

template <>
struct EnumTraits<client::FixConfidence> {
  static constexpr std::string_view name = "FixConfidence";
  static constexpr client::FixConfidence fallback = client::FixConfidence::low;
  static constexpr std::array<EnumMember<client::FixConfidence>, 3> members{{
      {client::FixConfidence::high, "high", "hoch"},
      {client::FixConfidence::medium, "medium", "mittel"},
      {client::FixConfidence::low, "low", "niedrig"},
  }};
};

template <>
struct EnumTraits<client::FixSource> {
  static constexpr std::string_view name = "FixSource";
  static constexpr client::FixSource fallback = client::FixSource::rule;
  static constexpr std::array<EnumMember<client::FixSource>, 3> members{{
      {client::FixSource::rule, "rule", "Regel"},
      {client::FixSource::learned, "learned", "Gelernte Regel"},
      {client::FixSource::ai, "ai", "KI"},
  }};
};

}  // namespace anvilo

namespace anvilo::client {

// One repair offered for a failed build.
struct FixProposal {
  std::string id;
  std::string title;
  std::string cause;
  FixConfidence confidence = FixConfidence::low;
  FixSource source = FixSource::rule;
  std::vector<FileChange> changes;    // absolute paths
  std::vector<CommandStep> commands;  // run in order after applying
  std::optional<std::string> matchedLine;
  std::vector<std::string> notes;
  std::optional<std::string> docUrl;
  bool blocking = true;  // false: a warning that does not stop the build yet

  // The backend's API form: missing texts are "", a missing or unknown
  // confidence is low, the source rule, "blocking" true unless JSON false;
  // elements of "changes" and "commands" that are no objects are skipped, and
  // notes that are no texts.
  static FixProposal fromApiJson(const Json& json);

  bool operator==(const FixProposal&) const = default;
};

// One applied repair of a project.
struct AutoFixRound {
  std::string projectId;
  std::string runId;
  std::string proposalId;
  std::string title;
  FixSource source = FixSource::rule;
  std::string backupId;  // the round's key
  std::optional<TimePoint> appliedAt;
  std::optional<std::string> errorSignature;
  bool learnable = false;  // carries a rule that can be kept
  bool ruleSaved = false;
  bool undone = false;

  // The round's JSON form; an unreadable "appliedAt" reads as none.
  static AutoFixRound fromJson(const Json& json);

  bool operator==(const AutoFixRound&) const = default;
};

// The project's rounds since its last successful build, oldest first, with
// the error signature of the failure looked at now.
struct AutoFixChain {
  std::vector<AutoFixRound> rounds;
  std::optional<std::string> currentSignature;

  // The rounds that came from the AI.
  size_t aiRounds() const;
  // The last round's signature equals the current one (both present).
  bool sameErrorAgain() const;
  // The most recent round, or none.
  const AutoFixRound* lastRound() const;

  // Objects of "rounds" only (another value gives no rounds);
  // "currentSignature" a text or absent.
  static AutoFixChain fromJson(const Json& json);

  bool operator==(const AutoFixChain&) const = default;
};

// The rule proposals of a run, in the backend's order.
struct RunAutoFixReport {
  std::vector<FixProposal> proposals;

  // The proposals that repair an error stopping the build, in order.
  std::vector<FixProposal> blocking() const;
  // All others, in order.
  std::vector<FixProposal> warnings() const;

  bool operator==(const RunAutoFixReport&) const = default;
};

// The repair state of one failed run.
struct RunAutoFix {
  RunAutoFixReport report;
  AutoFixChain chain;

  // From the object under "fix" of GET "/autofix/runs/<id>".
  static RunAutoFix fromJson(const Json& fix);

  bool operator==(const RunAutoFix&) const = default;
};

// The outcome of one AI run.
struct AiFixResult {
  std::optional<FixProposal> proposal;
  std::optional<std::string> reason;
  double costUsd = 0;

  static AiFixResult fromJson(const Json& json);

  bool operator==(const AiFixResult&) const = default;
};

// The AI run of one failed run: idle, running with a progress text, or done
// with a result.
struct AiFixSession {
  bool running = false;
  std::optional<std::string> progress;
  std::optional<AiFixResult> result;

  // "running" true only for JSON true; "result" only when an object.
  static AiFixSession fromJson(const Json& json);

  bool operator==(const AiFixSession&) const = default;
};

// Where the AI key comes from.
struct AnthropicKeyStatus {
  TokenSource source = TokenSource::none;

  // "source" by wire name; missing or unknown gives none.
  static AnthropicKeyStatus fromJson(const Json& json);

  bool operator==(const AnthropicKeyStatus&) const = default;
};

// What applying a proposal gave: the files written and skipped, and the round
// when the backend recorded one.
struct ApplyOutcome {
  ApplyResult result;
  std::optional<AutoFixRound> round;

  bool operator==(const ApplyOutcome&) const = default;
};

// What undoing a round gave.
struct UndoOutcome {
  std::vector<std::string> restored;
  std::vector<std::string> skipped;

  bool operator==(const UndoOutcome&) const = default;
};

// The answer of the key test.
struct KeyTestOutcome {
  bool ok = false;
  std::string message;

  bool operator==(const KeyTestOutcome&) const = default;
};

}  // namespace anvilo::client
