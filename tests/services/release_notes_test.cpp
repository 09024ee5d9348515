/*
 * Tests how release notes come about: which earlier upload serves as baseline, which commits count
 * as new since then, and how an AI client turns those commits into a text under a daily budget.
 * The baseline tests are pure tables. The commit tests run git on a temporary repository that the
 * suite builds once and then shares, so its hashes must exist before any case is written down. The
 * text tests swap the AI client and the cost ledger for recording fakes, so they can check what
 * was sent, what was booked and what was refused before a request went out.
 */
#include "services/release_notes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
using test::utcTime;

// Runs a coroutine to its end from a plain test body and hands back its result; what the coroutine
// throws arrives at the caller, which the refusal tests depend on. The lambda moves the operation
// out, so it can serve for a single call.
template <typename T>
T await(asio::awaitable<T> operation) {
  return test::runAsync([&](auto) { return std::move(operation); });
}

// Trims each line and drops blank ones, so "a\n\n b\n" gives "a" and "b". The final newline of
// command output therefore adds no entry.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further newline, end becomes the text's size and start lands one past it, which
    // ends the loop.
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(trim(text.substr(start, end - start)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Every upload lies in March 2025 and differs in time by the day alone: a higher day is a newer
// upload, and equal days are a tie. A missing commit stands for an upload that cannot serve as
// baseline.
UploadRecord upload(std::string projectId, StoreTarget store, int day,
                    std::optional<std::string> commit, std::optional<std::string> version = {}) {
  UploadRecord record;
  record.projectId = std::move(projectId);
  record.store = store;
  record.uploadedAt = utcTime(2025, 3, static_cast<unsigned>(day), 12);
  record.gitCommit = std::move(commit);
  record.versionName = std::move(version);
  return record;
}

// ---------------------------------------------------------------------------
// baseline

struct BaselineCase {
  const char* name;
  std::vector<UploadRecord> uploads;
  std::optional<std::string> current;
  StoreTarget store;
  // No value means that the case expects no baseline.
  std::optional<size_t> expected;  // index into uploads
};

// The table fixes the order of the rules. Uploads of other projects, without a commit or of the
// current commit drop out first; then the asked store goes before any other store; the upload time
// decides last. With Google Play on day 9 and the App Store on day 5, a request for the App Store
// yields index 1, although index 0 is newer. On equal times the earlier list entry wins.
TEST(ReleaseNotesBaseline, PicksTheNewestUploadOfAnotherCommitPreferringTheStore) {
  using enum StoreTarget;
  const std::vector<BaselineCase> cases = {
      {"no uploads at all", {}, "c9", googlePlay, std::nullopt},
      {"only other projects",
       {upload("other", googlePlay, 5, "c1")},
       "c9",
       googlePlay,
       std::nullopt},
      {"uploads without commit do not count",
       {upload("p", googlePlay, 5, std::nullopt)},
       "c9",
       googlePlay,
       std::nullopt},
      {"the only upload is of the current commit",
       {upload("p", googlePlay, 5, "c9")},
       "c9",
       googlePlay,
       std::nullopt},
      {"newest upload of the current commit is skipped",
       {upload("p", googlePlay, 9, "c9"), upload("p", googlePlay, 5, "c5"),
        upload("p", googlePlay, 2, "c2")},
       "c9",
       googlePlay,
       1},
      {"same store wins over a newer upload to another store",
       {upload("p", googlePlay, 9, "c8"), upload("p", appStore, 5, "c5")},
       "c9",
       appStore,
       1},
      {"newest of the same store",
       {upload("p", googlePlay, 9, "c8"), upload("p", appStore, 5, "c5")},
       "c9",
       googlePlay,
       0},
      {"no upload to the store: newest of any store",
       {upload("p", appStore, 5, "c5"), upload("p", googlePlay, 9, "c8")},
       "c9",
       microsoftStore,
       1},
      {"upload time decides, not the list order",
       {upload("p", googlePlay, 2, "c2"), upload("p", googlePlay, 7, "c7"),
        upload("p", googlePlay, 4, "c4")},
       "c9",
       googlePlay,
       1},
      {"equal times keep the list order",
       {upload("p", googlePlay, 4, "first"), upload("p", googlePlay, 4, "second")},
       "c9",
       googlePlay,
       0},
      {"without a current commit every commit counts",
       {upload("p", googlePlay, 9, "c9"), upload("p", googlePlay, 5, "c5")},
       std::nullopt,
       googlePlay,
       0},
      {"the other project's newer upload of the store is ignored",
       {upload("other", appStore, 9, "x"), upload("p", googlePlay, 5, "c5")},
       "c9",
       appStore,
       1},
  };
  for (const BaselineCase& c : cases) {
    std::optional<UploadRecord> expected;
    // Copies the whole expected record, so the comparison covers every field that its equality
    // looks at, not just the commit.
    if (c.expected) expected = c.uploads[*c.expected];
    EXPECT_EQ(ReleaseNotesService::baseline(c.uploads, c.current, "p", c.store), expected)
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// commitsFor, on a real repository

// One repository for all cases: "Commit 1" … "Commit 100", one second apart so
// that git lists them in a certain order.
class ReleaseNotesCommitsTest : public ::testing::Test {
 protected:
  // Must stay above 80, or the limit after a baseline would never take effect. The cases below
  // write 100 and the bounds derived from it as plain numbers, so they have to change along with
  // it.
  static constexpr int kCommits = 100;

  // Runs once, before the first test of the suite. The environment has to be in place before the
  // first git command, because init and commit read it.
  static void SetUpTestSuite() {
    shared_ = std::make_unique<Shared>();
    Shared& s = *shared_;
    // Pointing both folders at an empty temporary home and skipping the system configuration keeps
    // settings of the machine, such as commit signing or hooks, out of the test commits.
    s.env.set("HOME", s.home.path().c_str());
    s.env.set("XDG_CONFIG_HOME", (s.home.path() / ".config").c_str());
    s.env.set("GIT_CONFIG_NOSYSTEM", "1");
    s.env.set("GIT_AUTHOR_NAME", "Test");
    s.env.set("GIT_AUTHOR_EMAIL", "test@example.com");
    s.env.set("GIT_COMMITTER_NAME", "Test");
    s.env.set("GIT_COMMITTER_EMAIL", "test@example.com");
    s.env.set("LC_ALL", "C");
    // The repository sits in a subfolder that does not exist yet, so it has to be created before a
    // command can run in it.
    s.repo = s.dir / "app";
    fs::create_directories(s.repo);
    std::string out =
        sh(s.repo, "git init -q -b main && for i in $(seq 1 " + std::to_string(kCommits) +
                       "); do d=\"$((1700000000 + i)) +0000\"; GIT_AUTHOR_DATE=\"$d\" "
                       "GIT_COMMITTER_DATE=\"$d\" git commit -q --allow-empty -m \"Commit "
                       "$i\" && git rev-parse --short HEAD || exit 1; done");
    // The quiet flags silence init and commit, so the output holds just the hash printed after
    // each commit: entry 0 belongs to Commit 1, entry 99 to Commit 100. A failed step leaves the
    // loop with exit code 1.
    s.hashes = splitLines(out);
    // Stops here if a hash is missing, since hash() looks entries up by position.
    ASSERT_EQ(s.hashes.size(), static_cast<size_t>(kCommits));
  }

  static void TearDownTestSuite() { shared_.reset(); }

  static std::string sh(const fs::path& folder, const std::string& command) {
    ShellResult result =
        await(runShellCommand(command, ShellMode::direct, 60s, std::nullopt, folder));
    // A failed command marks the test as failed but does not end it; the output so far is still
    // returned.
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.stdoutText << result.stderrText;
    return result.stdoutText;
  }

  // The short hash of "Commit <n>".
  static const std::string& hash(int n) { return shared_->hashes.at(static_cast<size_t>(n - 1)); }

  // "<short hash> Commit <n>" for n from `newest` down to `oldest`.
  static std::vector<std::string> lines(int newest, int oldest) {
    // Newest first, the order in which git log lists commits: lines(7, 1) starts with Commit 7 and
    // has seven entries.
    std::vector<std::string> out;
    for (int n = newest; n >= oldest; --n) out.push_back(hash(n) + " Commit " + std::to_string(n));
    return out;
  }

  // Passing no value models a run whose commit is unknown, which differs from having no run at
  // all; the tests expect both to fall back to HEAD.
  static std::optional<BuildRun> runAt(std::optional<std::string> commit) {
    BuildRun run;
    run.id = "run-1";
    run.projectId = "p";
    run.gitCommit = std::move(commit);
    return run;
  }

  static ReleaseNotesCommits commitsFor(std::optional<BuildRun> run, StoreTarget store,
                                        std::vector<UploadRecord> uploads) {
    // The service is a local object, which is fine because await returns only after the coroutine
    // has finished with it.
    ReleaseNotesService service{GitService(ShellMode::direct)};
    return await(service.commitsFor("p", shared_->repo, std::move(run), store, std::move(uploads)));
  }

  // Kept behind a pointer so that the environment and the folders come into being in the suite's
  // setup and go away in its teardown, not at program start and exit.
  struct Shared {
    ScopedEnv env;
    TempDir home;
    TempDir dir;
    fs::path repo;
    std::vector<std::string> hashes;  // of Commit 1 … Commit 100
  };
  // Null outside setup and teardown; hash() and commitsFor() may be used only in between.
  static inline std::unique_ptr<Shared> shared_;
};

// Without a baseline the list is limited to 20 commits, counted back from the end point: from
// Commit 60 that is 60 down to 41. Near the start of the history it is simply shorter, so Commit 7
// gives seven.
TEST_F(ReleaseNotesCommitsTest, WithoutEarlierUploadTheTwentyNewestUpToTheRunOrHead) {
  struct Case {
    const char* name;
    std::optional<BuildRun> run;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no run: up to HEAD", std::nullopt, lines(100, 81)},
      {"run without commit: up to HEAD", runAt(std::nullopt), lines(100, 81)},
      {"up to the run's commit", runAt(hash(60)), lines(60, 41)},
      {"fewer commits than the limit", runAt(hash(7)), lines(7, 1)},
  };
  for (const Case& c : cases) {
    // Another project's upload does not make a baseline.
    ReleaseNotesCommits result =
        commitsFor(c.run, StoreTarget::googlePlay,
                   {upload("other", StoreTarget::googlePlay, 9, hash(50), "9.9.9")});
    EXPECT_EQ(result.commits, c.expected) << c.name;
    // An absent since tells the caller that the list is a plain excerpt, not the changes after an
    // upload.
    EXPECT_EQ(result.since, std::nullopt) << c.name;
  }
}

// The range excludes the baseline and includes the run's commit: baseline 25 and run 30 give 30
// down to 26. The higher limit of 80 applies here, so baseline 2 and HEAD 100 give 100 down to 21
// instead of all 98 commits.
TEST_F(ReleaseNotesCommitsTest, CommitsAfterTheBaselineUpToTheRun) {
  using enum StoreTarget;
  struct Case {
    const char* name;
    std::optional<std::string> current;
    StoreTarget store;
    std::vector<UploadRecord> uploads;
    // Every case here has a baseline, so the index needs no empty value.
    size_t since;  // index into uploads
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the baseline's own commit is left out",
       hash(30),
       googlePlay,
       {upload("p", googlePlay, 5, hash(25), "1.0.0")},
       0,
       lines(30, 26)},
      {"an upload of the run's own commit is skipped",
       hash(30),
       googlePlay,
       {upload("p", googlePlay, 9, hash(30), "1.1.0"),
        upload("p", googlePlay, 5, hash(20), "1.0.0")},
       1,
       lines(30, 21)},
      {"App Store: the App Store upload, though Google Play's is newer",
       hash(40),
       appStore,
       {upload("p", googlePlay, 9, hash(35), "1.2.0"), upload("p", appStore, 5, hash(28), "1.1.0")},
       1,
       lines(40, 29)},
      {"Google Play: its own upload",
       hash(40),
       googlePlay,
       {upload("p", googlePlay, 9, hash(35), "1.2.0"), upload("p", appStore, 5, hash(28), "1.1.0")},
       0,
       lines(40, 36)},
      {"at most 80 since a baseline",
       std::nullopt,
       googlePlay,
       {upload("p", googlePlay, 5, hash(2), "0.1.0")},
       0,
       lines(100, 21)},
  };
  for (const Case& c : cases) {
    ReleaseNotesCommits result = commitsFor(runAt(c.current), c.store, c.uploads);
    EXPECT_EQ(result.commits, c.expected) << c.name;
    EXPECT_EQ(result.since, c.uploads[c.since]) << c.name;
  }
}

// Both ways to make git log fail, an unknown baseline commit and a folder without a repository,
// must end in an exception. An empty list would look like "nothing new since the last upload".
TEST_F(ReleaseNotesCommitsTest, AFailedGitLogIsAFailureNotAnEmptyHistory) {
  const std::string message =
      "Die Commits seit dem letzten Upload ließen sich nicht lesen (git log ist fehlgeschlagen).";
  TempDir plain;
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<UploadRecord> uploads;
  };
  const std::vector<Case> cases = {
      {"a baseline commit git does not know",
       shared_->repo,
       {upload("p", StoreTarget::googlePlay, 5, "0123456789abcdef", "1.0.0")}},
      {"no repository", plain.path(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseNotesService service{GitService(ShellMode::direct)};
    try {
      await(service.commitsFor("p", c.folder, runAt(hash(10)), StoreTarget::googlePlay, c.uploads));
      // Reached only if the call returned normally. An exception of another type leaves the try
      // block and fails the test as well.
      ADD_FAILURE() << "no failure";
    } catch (const ReleaseNotesError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// ---------------------------------------------------------------------------
// prompt and suggest

TEST(ReleaseNotesPrompt, IsTheFixedInstructionWithTheLanguage) {
  // Compares the complete wording, so each change to the instruction has to be repeated here.
  EXPECT_EQ(ReleaseNotesService::prompt("en-US"),
            "Du schreibst Release Notes für einen App-Store bzw. TestFlight aus "
            "Commit-Betreffzeilen. Sprache: en-US. Höchstens 500 Zeichen. Kurze Stichpunkte mit "
            "„• \", aus Sicht der Nutzer: was ist neu, was wurde behoben. Lass Interna weg "
            "(Refactoring, CI, Formatierung, Abhängigkeiten, Merges, Versionssprünge). Wenn "
            "nichts davon für Nutzer sichtbar ist, schreibe genau: „• Fehlerbehebungen und "
            "Verbesserungen\". Antworte nur mit dem Text, ohne Einleitung.");
}

// Answers every request with a set reply (or throws) and keeps the requests.
class FakeAiClient : public AiMessagesClient {
 public:
  asio::awaitable<AiMessagesReply> create(AiMessagesRequest request) override {
    // Recorded before the failure is thrown, so a failed call still counts as a request.
    requests.push_back(std::move(request));
    if (failure) throw std::runtime_error(*failure);
    // Copies the member, so the same reply is there for the next call.
    co_return reply;
  }

  AiMessagesReply reply{.text = "• Neu: Dunkler Modus"};
  std::optional<std::string> failure;
  std::vector<AiMessagesRequest> requests;
};

class FakeLedger : public AiCostLedger {
 public:
  double spentOn(TimePoint time) const override {
    // The method is const in the interface, hence the mutable list.
    asked.push_back(time);
    return spent;
  }
  // Only records the entry and leaves spent alone, so several calls in one test do not use up the
  // budget.
  void add(TimePoint time, double usd) override { added.emplace_back(time, usd); }

  double spent = 0;
  mutable std::vector<TimePoint> asked;
  std::vector<std::pair<TimePoint, double>> added;
};

class ReleaseNotesSuggestTest : public ::testing::Test {
 protected:
  // The defaults describe a call that succeeds: one commit, no version label and a budget above
  // the ledger's spend of 0. Each test overrides just what it is about.
  std::string suggest(std::vector<std::string> commits = {"abc1234 Dunkler Modus"},
                      std::optional<std::string> versionLabel = std::nullopt, double budget = 5.0) {
    return await(ReleaseNotesService::suggest("Wetter", client_, std::move(commits), "de-DE",
                                              ledger_, std::move(versionLabel), budget));
  }

  // The message of the ReleaseNotesError that suggest throws.
  std::string refusal(std::vector<std::string> commits = {"abc1234 Dunkler Modus"},
                      double budget = 5.0) {
    // Other exceptions are not caught and fail the test on their own, so an unexpected error
    // cannot pass for a refusal.
    try {
      suggest(std::move(commits), std::nullopt, budget);
    } catch (const ReleaseNotesError& error) {
      return error.what();
    }
    ADD_FAILURE() << "no ReleaseNotesError";
    return {};
  }

  // The fixture is built anew for each test, so requests and bookings start out empty.
  FakeAiClient client_;
  FakeLedger ledger_;
};

TEST_F(ReleaseNotesSuggestTest, AsksTheCheapestModelOnceWithTheCommits) {
  EXPECT_EQ(suggest({"abc1234 Dunkler Modus", "def5678 Absturz beim Start behoben"}, "1.4.0+27"),
            "• Neu: Dunkler Modus");
  ASSERT_EQ(client_.requests.size(), 1u);
  const AiMessagesRequest& request = client_.requests[0];
  EXPECT_EQ(request.model.id, "claude-haiku-5-5");
  EXPECT_EQ(request.system, ReleaseNotesService::prompt("de-DE"));
  EXPECT_EQ(request.maxTokens, 1000);
  EXPECT_EQ(request.effort, std::nullopt);
  EXPECT_EQ(request.tools, Json::array());
  // Compares the serialized text, so the order of the keys counts too. Inside the raw string \n is
  // the JSON escape of two characters, not a line break.
  EXPECT_EQ(request.messages.dump(),
            R"([{"role":"user","content":"App: Wetter 1.4.0+27\nCommits (neueste zuerst):\n)"
            R"(- abc1234 Dunkler Modus\n- def5678 Absturz beim Start behoben"}])");
}

TEST_F(ReleaseNotesSuggestTest, WithoutVersionLabelTheAppLineHasTheNameOnly) {
  suggest({"abc1234 Dunkler Modus"});
  ASSERT_EQ(client_.requests.size(), 1u);
  EXPECT_EQ(client_.requests[0].messages.at(0).at("content"),
            "App: Wetter\nCommits (neueste zuerst):\n- abc1234 Dunkler Modus");
}

TEST_F(ReleaseNotesSuggestTest, NoCommitsIsRefusedWithoutAsking) {
  // The braces pass an empty list; leaving the argument out would use the default commit instead.
  EXPECT_EQ(refusal({}), "Keine Commits seit dem letzten Upload.");
  EXPECT_TRUE(client_.requests.empty());
  EXPECT_TRUE(ledger_.added.empty());
}

// Refuses as soon as the spend reaches the budget, so 5 of 5 is refused and 4.999 of 5 still goes
// through. A budget of 0 blocks every call, even with nothing spent. The message rounds to two
// decimals: 3.456 appears as 3.46.
TEST_F(ReleaseNotesSuggestTest, DailyBudgetIsCheckedAgainstTodaysSpend) {
  struct Case {
    double spent;
    double budget;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {0, 0, "Tageslimit für KI erreicht (0.00 $ von 0.00 $)."},
      {5, 5, "Tageslimit für KI erreicht (5.00 $ von 5.00 $)."},
      {3.456, 2.5, "Tageslimit für KI erreicht (3.46 $ von 2.50 $)."},
      {4.999, 5, std::nullopt},
      {0, 0.01, std::nullopt},
  };
  for (const Case& c : cases) {
    // All cases share one client, so requests of an earlier case must go before the count is
    // checked.
    client_.requests.clear();
    ledger_.spent = c.spent;
    if (c.refusal) {
      EXPECT_EQ(refusal({"abc1234 Dunkler Modus"}, c.budget), *c.refusal);
      EXPECT_TRUE(client_.requests.empty()) << *c.refusal;
    } else {
      suggest({"abc1234 Dunkler Modus"}, std::nullopt, c.budget);
      EXPECT_EQ(client_.requests.size(), 1u) << c.spent << " of " << c.budget;
    }
  }
}

TEST_F(ReleaseNotesSuggestTest, BooksTheCallsCostForToday) {
  // The four counts differ, so prices applied to the wrong kind of token would change the sum: 100
  // + 50 + 100 + 1000 = 1250, divided by a million.
  client_.reply.usage = {.inputTokens = 1000,
                         .outputTokens = 2000,
                         .cacheCreationInputTokens = 400,
                         .cacheReadInputTokens = 10000};
  // The service reads the clock itself, so the test can only bracket the booked time between two
  // readings.
  TimePoint before = std::chrono::system_clock::now();
  suggest();
  TimePoint after = std::chrono::system_clock::now();

  ASSERT_EQ(ledger_.asked.size(), 1u);
  EXPECT_GE(ledger_.asked[0], before);
  ASSERT_EQ(ledger_.added.size(), 1u);
  EXPECT_GE(ledger_.added[0].first, before);
  EXPECT_LE(ledger_.added[0].first, after);
  // (1000 × 0.1 + 400 × 0.1 × 1.25 + 10000 × 0.01 + 2000 × 0.5) / 1 000 000
  EXPECT_DOUBLE_EQ(ledger_.added[0].second, 0.00125);
}

TEST(ReleaseNotesCost, UsesThePricesOfTheModel) {
  // A million tokens of each kind makes the result the plain sum of the model's prices per
  // million. The expected value belongs to the first entry of all(), so reordering that list
  // changes it.
  ClaudeUsage usage{.inputTokens = 1'000'000,
                    .outputTokens = 1'000'000,
                    .cacheCreationInputTokens = 1'000'000,
                    .cacheReadInputTokens = 1'000'000};
  // 4 + 5 + 0.2 + 20
  EXPECT_DOUBLE_EQ(ReleaseNotesService::costUsd(usage, ClaudeModel::all()[0]), 29.2);
  EXPECT_DOUBLE_EQ(ReleaseNotesService::costUsd({}, ClaudeModel::cheapest()), 0.0);
}

// An answer of nothing but whitespace counts as empty after trimming. Its tokens were used all the
// same, so the cost is booked before the refusal: 50 + 5 = 55 millionths of a dollar.
TEST_F(ReleaseNotesSuggestTest, EmptyAnswerIsRefusedButPaidFor) {
  client_.reply = {.text = " \n\t ", .usage = {.inputTokens = 500, .outputTokens = 10}};
  EXPECT_EQ(refusal(), "Die KI hat keinen Text geliefert.");
  ASSERT_EQ(ledger_.added.size(), 1u);
  EXPECT_DOUBLE_EQ(ledger_.added[0].second, (500 * 0.1 + 10 * 0.5) / 1e6);
}

// An error from the client must arrive with its own type and message. Without a reply there is no
// usage to price, so the ledger stays untouched.
TEST_F(ReleaseNotesSuggestTest, ClientErrorsPassThroughAndBookNothing) {
  client_.failure = "Claude API hat nicht rechtzeitig geantwortet.";
  try {
    suggest();
    ADD_FAILURE() << "no error";
  } catch (const ReleaseNotesError&) {
    ADD_FAILURE() << "the client's error was replaced";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Claude API hat nicht rechtzeitig geantwortet.");
  }
  EXPECT_TRUE(ledger_.added.empty());
}

// Takes a string instead of a char because "ä" and "•" occupy several bytes in UTF-8.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The ellipsis counts towards the limit: 501 characters become 499 plus "…", 500 in all. Trimming
// comes first, so 500 letters with blanks around them stay whole. Counting bytes would fail the
// umlaut case, as 500 "ä" take 1000 bytes, and cutting by bytes could split a character.
TEST_F(ReleaseNotesSuggestTest, AnswerIsTrimmedAndCutAfterFiveHundredCharacters) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exactly 500 stays whole", repeat("x", 500), repeat("x", 500)},
      {"501 give 499 and an ellipsis", repeat("x", 501), repeat("x", 499) + "…"},
      {"blanks around do not count", "  \n" + repeat("x", 500) + "\n ", repeat("x", 500)},
      {"characters, not bytes: 500 umlauts stay", repeat("ä", 500), repeat("ä", 500)},
      {"characters, not bytes: 501 bullets are cut", repeat("•", 501), repeat("•", 499) + "…"},
      {"short answers stay", "• Fehlerbehebungen und Verbesserungen",
       "• Fehlerbehebungen und Verbesserungen"},
  };
  for (const Case& c : cases) {
    client_.reply.text = c.answer;
    EXPECT_EQ(suggest(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace anvilo
