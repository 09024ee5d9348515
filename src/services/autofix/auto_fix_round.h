#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "services/autofix/document_file.h"
#include "services/autofix/fix_proposal.h"

namespace anvilo {

// One applied repair: for which project and failed run, which proposal, where
// its backup lies, its diff, the error it was meant to fix and, for an AI
// repair, the rule that could be learned from it.
struct AutoFixRound {
  std::string projectId;
  std::string runId;
  std::string proposalId;
  std::string title;
  FixSource source = FixSource::rule;
  std::string backupId;  // the applier's backup, and the round's key
  TimePoint appliedAt;
  std::string diff;  // unified diffs of all the proposal's changes
  std::optional<std::string> errorSignature;
  std::optional<LearnedRule> rule;
  bool ruleSaved = false;  // the learning question was answered (saved or dismissed)
  bool undone = false;     // undone completely

  // Keys in the order of the fields; "errorSignature" and "rule" when set,
  // "ruleSaved" and "undone" only when true.
  Json toJson() const;
  // Texts: missing or null read as "", another type throws
  // std::invalid_argument. An unknown source reads as rule, an unreadable
  // "appliedAt" as 1 January 2000 00:00 local time; "rule" counts only as an
  // object; the flags are true only for JSON true.
  static AutoFixRound fromJson(const Json& json);

  AutoFixRound copyWith(std::optional<bool> ruleSaved, std::optional<bool> undone) const;

  bool operator==(const AutoFixRound&) const = default;
};

// One earlier repair of the same failure, as the AI agent is told of it.
struct AiAttempt {
  std::string summary;  // the round's title
  std::string diff;
  std::optional<std::string> resultingError;  // the signature of the failure after it

  // {"summary", "diff", "resultingError" (when set)}.
  Json toJson() const;

  bool operator==(const AiAttempt&) const = default;
};

// The rounds of one failure, oldest first, with the signature of the failure
// looked at now.
struct AutoFixChain {
  std::vector<AutoFixRound> rounds;
  std::optional<std::string> currentSignature;

  // The rounds that came from the AI.
  size_t aiRounds() const;
  // The last round's signature equals the current one (both present).
  bool sameErrorAgain() const;
  // One attempt per round, of every source; each round's resulting error is
  // the signature of the next round, the last round's the current signature.
  std::vector<AiAttempt> attempts() const;

  // {"rounds": [...], "currentSignature" (when set)}.
  Json toJson() const;
  // Objects of "rounds" only; "currentSignature" a text or absent.
  static AutoFixChain fromJson(const Json& json);

  bool operator==(const AutoFixChain&) const = default;
};

// The repair rounds of all projects in "autofix/rounds.json" of the support
// folder ({"schemaVersion": 1, "rounds": [...]}, oldest first, at most 200).
// Operations run one after another on the blocking pool (see DocumentFile);
// all writers of the file must share one store.
class AutoFixSessionStore {
 public:
  static constexpr size_t kMaxRounds = 200;

  AutoFixSessionStore(std::filesystem::path roundsFile, const boost::asio::any_io_executor& pool)
      : file_(std::make_shared<DocumentFile>(std::move(roundsFile), pool)) {}

  const std::filesystem::path& roundsFile() const { return file_->file(); }

  // In file order; none for a missing file or one that is no JSON object. An
  // unreadable file, or a round with a field of the wrong type, throws.
  boost::asio::awaitable<std::vector<AutoFixRound>> all() const;
  // Appends the round, keeping the newest 200.
  boost::asio::awaitable<void> add(AutoFixRound round) const;
  // Replaces every round of that backup id by what `transform` makes of it
  // (on the blocking pool: it must touch nothing of the event loop).
  boost::asio::awaitable<void> update(
      std::string backupId, std::function<AutoFixRound(const AutoFixRound&)> transform) const;
  // The project's rounds that are not undone and, with `since`, were applied
  // strictly after it; in file order.
  boost::asio::awaitable<std::vector<AutoFixRound>> chain(std::string projectId,
                                                          std::optional<TimePoint> since) const;

  static std::vector<AutoFixRound> roundsOf(const std::optional<Json>& document);
  static std::string documentText(const std::vector<AutoFixRound>& rounds);

 private:
  std::shared_ptr<DocumentFile> file_;
};

}  // namespace anvilo
