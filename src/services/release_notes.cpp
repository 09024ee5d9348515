/*
 * Drafts release notes from commit subjects with an AI model. Commits are gathered first: the
 * baseline upload sets where the range begins, and git lists what came after it. The drafting step
 * takes such a list as a parameter, runs no git itself, and goes through budget check, request,
 * booking of the cost and shortening in that order.
 */
#include "services/release_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/strings.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// In UTF-8 each byte of a code point after its first has the form 10xxxxxx. "ä" is C3 A4: C3
// masked gives C0 and starts a character, A4 masked gives 80 and continues it.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Characters as the user counts them: code points, not bytes.
size_t codePointCount(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// The byte offset at which the code point with this index starts (the size
// when the text is shorter).
size_t byteOffsetOfCodePoint(std::string_view text, size_t index) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isContinuationByte(text[i])) continue;
    // Compared before counting, so seen is the number of code points that start before i. In
    // "aäb", index 2 skips the second byte of "ä" and returns offset 3.
    if (seen == index) return i;
    ++seen;
  }
  return text.size();
}

std::string userMessage(std::string_view appName, const std::optional<std::string>& versionLabel,
                        const std::vector<std::string>& commits) {
  std::string text = "App: " + std::string(appName);
  if (versionLabel) text += " " + *versionLabel;
  // The order is only stated here, not established: the list must already arrive newest first.
  text += "\nCommits (neueste zuerst):\n";
  for (size_t i = 0; i < commits.size(); ++i) {
    if (i > 0) text += "\n";
    text += "- " + commits[i];
  }
  return text;
}

}  // namespace

// Takes the newest upload to the same store, else the newest to any store, so a first upload to
// one store can still build on another's. Records without a commit are skipped, as they give git
// no starting point. Without a current commit, no record is excluded for matching it.
std::optional<UploadRecord> ReleaseNotesService::baseline(
    const std::vector<UploadRecord>& uploads, const std::optional<std::string>& currentCommit,
    std::string_view projectId, StoreTarget store) {
  // Pointers into uploads, so sorting moves no records; the chosen one is copied on return.
  std::vector<const UploadRecord*> candidates;
  for (const UploadRecord& upload : uploads) {
    // An upload of the very commit being uploaded now would leave nothing to
    // tell; the one before it is the meaningful baseline.
    if (upload.projectId == projectId && upload.gitCommit && upload.gitCommit != currentCommit) {
      candidates.push_back(&upload);
    }
  }
  // Stable, so that among equal times the history's own order (newest first)
  // decides.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const UploadRecord* a, const UploadRecord* b) { return a->uploadedAt > b->uploadedAt; });
  for (const UploadRecord* candidate : candidates) {
    if (candidate->store == store) return *candidate;
  }
  if (candidates.empty()) return std::nullopt;
  return *candidates.front();
}

// Parameters are taken by value because the coroutine may outlive the caller's temporaries while
// it waits for git.
asio::awaitable<ReleaseNotesCommits> ReleaseNotesService::commitsFor(
    std::string projectId, fs::path folder, std::optional<BuildRun> run, StoreTarget store,
    std::vector<UploadRecord> uploads) const {
  std::optional<std::string> current;
  if (run) current = run->gitCommit;
  ReleaseNotesCommits result;
  result.since = baseline(uploads, current, projectId, store);
  std::optional<std::string> from;
  if (result.since) from = result.since->gitCommit;
  // Without a baseline the range has no lower end, so a limit of its own applies.
  int64_t max = result.since ? kMaxCommitsSinceBaseline : kMaxCommitsWithoutBaseline;
  std::string to = current.value_or("HEAD");
  std::optional<std::vector<std::string>> commits =
      co_await git_.commitLog(std::move(folder), std::move(from), std::move(to), max);
  // No value means that git failed; an empty list is a valid result and is returned as such.
  if (!commits) {
    throw ReleaseNotesError(
        "Die Commits seit dem letzten Upload ließen sich nicht lesen (git log ist "
        "fehlgeschlagen).");
  }
  result.commits = std::move(*commits);
  co_return result;
}

// The model is merely asked to keep to the length; limitLength enforces the same constant on its
// answer.
std::string ReleaseNotesService::prompt(std::string_view language) {
  return "Du schreibst Release Notes für einen App-Store bzw. TestFlight aus "
         "Commit-Betreffzeilen. Sprache: " +
         std::string(language) + ". Höchstens " + std::to_string(kMaxChars) +
         " Zeichen. Kurze Stichpunkte mit „• \", aus Sicht der Nutzer: was ist neu, was wurde "
         "behoben. Lass Interna weg (Refactoring, CI, Formatierung, Abhängigkeiten, Merges, "
         "Versionssprünge). Wenn nichts davon für Nutzer sichtbar ist, schreibe genau: „• "
         "Fehlerbehebungen und Verbesserungen\". Antworte nur mit dem Text, ohne Einleitung.";
}

// Prices are per million tokens, hence the division at the end. Tokens written to the cache cost
// 1.25 times the input price: 1,000 of them at an input price of 2 come to 2,500 / 1,000,000 =
// 0.0025 dollars.
double ReleaseNotesService::costUsd(const ClaudeUsage& usage, const ClaudeModel& model) {
  double total = static_cast<double>(usage.inputTokens) * model.inputUsd +
                 static_cast<double>(usage.cacheCreationInputTokens) * model.inputUsd * 1.25 +
                 static_cast<double>(usage.cacheReadInputTokens) * model.cacheReadUsd +
                 static_cast<double>(usage.outputTokens) * model.outputUsd;
  return total / 1'000'000.0;
}

std::string ReleaseNotesService::limitLength(std::string text) {
  if (codePointCount(text) <= static_cast<size_t>(kMaxChars)) return text;
  // Leaves room for the ellipsis, which counts as one character: with a limit of 5, "abcdefg"
  // would become "abcd…". Cutting at the start of a code point keeps the UTF-8 valid.
  text.resize(byteOffsetOfCodePoint(text, static_cast<size_t>(kMaxChars - 1)));
  return text + "…";
}

// The client and the ledger are held by reference across the wait, so both must live until the
// coroutine ends.
asio::awaitable<std::string> ReleaseNotesService::suggest(
    std::string appName, AiMessagesClient& client, std::vector<std::string> commits,
    std::string language, AiCostLedger& ledger, std::optional<std::string> versionLabel,
    double dailyBudgetUsd) {
  if (commits.empty()) throw ReleaseNotesError("Keine Commits seit dem letzten Upload.");

  double spent = ledger.spentOn(std::chrono::system_clock::now());
  // Written as a negation so that a NaN budget is refused too, as is one spent exactly. The cost
  // of the coming request is not known yet, so the last one allowed may exceed the limit.
  if (!(dailyBudgetUsd > spent)) {
    throw ReleaseNotesError(
        fmt::format("Tageslimit für KI erreicht ({:.2f} $ von {:.2f} $).", spent, dailyBudgetUsd));
  }

  // Drafting a few bullet points needs no thorough model; the settings' choice
  // is for repairs.
  const ClaudeModel& model = ClaudeModel::cheapest();
  AiMessagesRequest request{
      .messages = Json::array(
          {Json{{"role", "user"}, {"content", userMessage(appName, versionLabel, commits)}}}),
      .model = model,
      .system = prompt(language),
      .maxTokens = kMaxTokens,
      .effort = std::nullopt,
  };
  AiMessagesReply reply = co_await client.create(std::move(request));

  // Booked before the text is judged: an empty answer was paid for too.
  ledger.add(std::chrono::system_clock::now(), costUsd(reply.usage, model));

  std::string text(trim(reply.text));
  if (text.empty()) throw ReleaseNotesError("Die KI hat keinen Text geliefert.");
  co_return limitLength(std::move(text));
}

}  // namespace anvilo
