#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/build_run.h"
#include "models/claude_model.h"
#include "models/upload_record.h"
#include "services/git_service.h"

namespace anvilo {

// One request to the AI messages endpoint, with the AI client's defaults.
struct AiMessagesRequest {
  Json messages = Json::array();  // objects with "role" and "content"
  ClaudeModel model;
  std::string system;
  int64_t maxTokens = 16000;
  std::optional<std::string> effort = "high";  // none leaves the setting out
  Json tools = Json::array();

  bool operator==(const AiMessagesRequest&) const = default;
};

// What the service reads of an answer.
struct AiMessagesReply {
  std::string text;  // the answer's text blocks, joined
  ClaudeUsage usage;
};

// The AI messages client as the release notes see it. The client's own
// failures (no key, time-out, HTTP errors) pass through unchanged.
class AiMessagesClient {
 public:
  virtual ~AiMessagesClient() = default;
  virtual boost::asio::awaitable<AiMessagesReply> create(AiMessagesRequest request) = 0;
};

// The daily AI cost ledger: US dollars per local day.
class AiCostLedger {
 public:
  virtual ~AiCostLedger() = default;
  // Spent on the (local) day of the time; 0 for a day without entry.
  virtual double spentOn(TimePoint time) const = 0;
  // Books one call's cost on the day of the time.
  virtual void add(TimePoint time, double usd) = 0;
};

// A refusal of the release-notes suggestion; the message is German and meant
// for the user as it is (the store route answers it with status 422, "ai").
class ReleaseNotesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The commits an upload's notes are drawn from, and the upload they are
// counted from.
struct ReleaseNotesCommits {
  std::vector<std::string> commits;  // "<short hash> <subject>", newest first
  std::optional<UploadRecord> since;

  bool operator==(const ReleaseNotesCommits&) const = default;
};

// Proposes the release notes of an upload: the subjects of the commits since
// the project's last upload, rewritten by the cheapest AI model as short
// user-facing bullet points, with the call's cost booked against the daily
// budget. Made per request; holds nothing but the git access.
class ReleaseNotesService {
 public:
  static constexpr int64_t kMaxChars = 500;
  static constexpr int64_t kMaxTokens = 1000;
  static constexpr int64_t kMaxCommitsWithoutBaseline = 20;
  static constexpr int64_t kMaxCommitsSinceBaseline = 80;

  explicit ReleaseNotesService(GitService git) : git_(std::move(git)) {}

  // The upload after which commits count: among the project's uploads that
  // carry a commit other than the current one, the newest (by upload time) to
  // the same store, else the newest to any store.
  static std::optional<UploadRecord> baseline(const std::vector<UploadRecord>& uploads,
                                              const std::optional<std::string>& currentCommit,
                                              std::string_view projectId, StoreTarget store);

  // The commits from the baseline's commit (exclusive) up to the run's commit
  // (HEAD without run or commit): at most 80 since a baseline, the newest 20
  // without one. Throws ReleaseNotesError when git gives no answer (no
  // repository, a baseline commit it does not know, git missing).
  boost::asio::awaitable<ReleaseNotesCommits> commitsFor(std::string projectId,
                                                         std::filesystem::path folder,
                                                         std::optional<BuildRun> run,
                                                         StoreTarget store,
                                                         std::vector<UploadRecord> uploads) const;

  // The system instruction for the model.
  static std::string prompt(std::string_view language);

  // The notes text, at most 500 characters. Throws ReleaseNotesError when there
  // are no commits, today's spend has reached the budget or the answer holds no
  // text (its cost is booked all the same); the client's errors pass through.
  // The client and the ledger must outlive the call.
  static boost::asio::awaitable<std::string> suggest(std::string appName, AiMessagesClient& client,
                                                     std::vector<std::string> commits,
                                                     std::string language, AiCostLedger& ledger,
                                                     std::optional<std::string> versionLabel,
                                                     double dailyBudgetUsd);

  // What one call cost in US dollars at the model's prices; writing the cache
  // costs a quarter more than plain input.
  static double costUsd(const ClaudeUsage& usage, const ClaudeModel& model);

  // The first 499 characters and "…" when the text has more than 500
  // characters (Unicode code points), else the text itself.
  static std::string limitLength(std::string text);

 private:
  GitService git_;
};

}  // namespace anvilo
