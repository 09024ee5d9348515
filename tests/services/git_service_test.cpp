#include "services/git_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {

// Readable failure messages for the result records.
static void PrintTo(const GitSyncResult& result, std::ostream* out) {
  *out << "{ok " << result.ok << ", \"" << result.message << "\", \"" << result.output << "\"}";
}
static void PrintTo(const CheckoutResult& result, std::ostream* out) {
  *out << "{ok " << result.ok << ", \"" << result.message << "\"}";
}
static void PrintTo(const GitMessageResult& result, std::ostream* out) {
  *out << "{\"" << result.message << "\", ok " << result.ok << "}";
}
static void PrintTo(const GitCommitResult& result, std::ostream* out) {
  *out << "{" << result.commit.value_or("(none)") << ", \"" << result.message << "\", ok "
       << result.ok << "}";
}
static void PrintTo(const GitContext& context, std::ostream* out) {
  *out << context.toJson().dump();
}
static void PrintTo(const GitSyncStatus& status, std::ostream* out) {
  *out << status.toJson().dump();
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;
using Calls = std::vector<std::vector<std::string>>;
using Args = std::vector<std::string>;

template <typename T>
T await(boost::asio::awaitable<T> operation) {
  return test::runAsync([&](auto) { return std::move(operation); });
}

// Runs a set-up command in the folder; the test fails unless it succeeds.
std::string sh(const fs::path& folder, const std::string& command) {
  ShellResult result =
      await(runShellCommand(command, ShellMode::direct, 30s, std::nullopt, folder));
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.stdoutText << result.stderrText;
  return std::string(trim(result.stdoutText));
}

// The recorded calls whose first argument is the git sub-command.
Calls callsOf(const FakeTools& tools, std::string_view subcommand) {
  Calls out;
  for (auto& call : tools.calls("git")) {
    if (!call.empty() && call[0] == subcommand) out.push_back(call);
  }
  return out;
}

// Real git in temporary folders, with a configuration of its own: no system
// or user settings, a fixed author, English messages.
class GitServiceTest : public ::testing::Test {
 protected:
  GitServiceTest() {
    env_.set("HOME", home_.path().c_str());
    env_.set("XDG_CONFIG_HOME", (home_.path() / ".config").c_str());
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("GIT_AUTHOR_NAME", "Test");
    env_.set("GIT_AUTHOR_EMAIL", "test@example.com");
    env_.set("GIT_COMMITTER_NAME", "Test");
    env_.set("GIT_COMMITTER_EMAIL", "test@example.com");
    env_.set("LC_ALL", "C");
  }

  // A repository on branch "main" with one commit of a.txt.
  fs::path makeRepo(std::string_view name = "work") {
    fs::path repo = dir_ / name;
    fs::create_directories(repo);
    sh(repo, "git init -q -b main && echo a > a.txt && git add a.txt && " + dated() +
                 "git commit -q -m init");
    return repo;
  }

  // A bare repository as "origin" of the repository, with main pushed to it
  // and tracked.
  fs::path addRemote(const fs::path& repo) {
    fs::path remote = dir_ / (repo.filename().string() + "-remote.git");
    sh(dir_.path(), "git init -q --bare -b main " + shQuote(remote.string()));
    sh(repo,
       "git remote add origin " + shQuote(remote.string()) + " && git push -q -u origin main");
    return remote;
  }

  // Another clone of the remote that commits and pushes `count` commits.
  void pushFromElsewhere(const fs::path& remote, int count = 1) {
    fs::path other = dir_ / ("other-" + std::to_string(++clones_));
    sh(dir_.path(), "git clone -q " + shQuote(remote.string()) + " " + shQuote(other.string()));
    for (int i = 0; i < count; ++i) {
      std::string text = std::to_string(clones_) + "-" + std::to_string(i);
      sh(other, "echo " + text + " > remote.txt && git add remote.txt && " + dated() +
                    "git commit -q -m 'remote " + text + "'");
    }
    sh(other, "git push -q origin main");
  }

  void commitFile(const fs::path& repo, const std::string& file, const std::string& subject) {
    sh(repo, "echo " + shQuote(subject) + " >> " + shQuote(file) + " && git add " + shQuote(file) +
                 " && " + dated() + "git commit -q -m " + shQuote(subject));
  }

  // Commits made within one second would come out of git log in no certain
  // order; each gets a date of its own, one second after the last.
  std::string dated() {
    std::string date = shQuote(std::to_string(1700000000 + ++tick_) + " +0000");
    return "GIT_AUTHOR_DATE=" + date + " GIT_COMMITTER_DATE=" + date + " ";
  }

  std::string shortHead(const fs::path& repo, const std::string& rev = "HEAD") {
    return sh(repo, "git rev-parse --short " + shQuote(rev));
  }

  // A git that records its calls and hands them to the real one, unless the
  // body says otherwise first.
  GitService spyService(FakeTools& tools, std::string_view body = "",
                        GitTimeouts timeouts = {}) const {
    fs::path script = tools.add("git", std::string(body) + "\nexec git \"$@\"");
    return GitService(ShellMode::direct, timeouts, script.string());
  }

  ScopedEnv env_;
  TempDir home_;
  TempDir dir_;
  int clones_ = 0;
  int tick_ = 0;
  GitService git_{ShellMode::direct};
};

TEST(GitServiceQuoting, RefsAreAlwaysInSingleQuotes) {
  EXPECT_EQ(GitService::quoteRef("main"), "'main'");
  EXPECT_EQ(GitService::quoteRef("it's"), R"('it'\''s')");
  EXPECT_EQ(GitService::quoteRef(""), "''");
  EXPECT_EQ(GitService::quoteRef("a b$c`d"), "'a b$c`d'");
}

TEST(GitServiceTimeouts, DefaultsAreTheDocumentedLimits) {
  GitTimeouts timeouts;
  EXPECT_EQ(timeouts.command, 30s);
  EXPECT_EQ(timeouts.fetch, 60s);
  EXPECT_EQ(timeouts.commit, 120s);
  EXPECT_EQ(timeouts.refPush, 120s);
  EXPECT_EQ(timeouts.pull, 180s);
  EXPECT_EQ(timeouts.push, 180s);
}

struct TagNameCase {
  const char* prefix;
  std::optional<std::string> version;
  std::optional<int64_t> buildNumber;
  const char* expected;
};

TEST(GitServiceTagName, MakesAValidRefName) {
  const TagNameCase cases[] = {
      {"app", "1.2.0", 7, "app/1.2.0+7"},
      {"app", std::nullopt, std::nullopt, "app/0"},
      {"app", std::nullopt, 3, "app/0+3"},
      {"app", "1.0.lock", std::nullopt, "app/1.0"},
      {"app", "1.0.", std::nullopt, "app/1.0"},
      // Only one bad ending goes.
      {"app", "1.lock.", std::nullopt, "app/1.lock"},
      {"app", "1.0 beta~2", 3, "app/1.0-beta-2+3"},
      {"app", "1..2", std::nullopt, "app/1-2"},
      {"app", "x@{y}", std::nullopt, "app/x-y}"},
      {"app", "a:b?c*d[e\\f^g\th", std::nullopt, "app/a-b-c-d-e-f-g-h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(GitService::uploadTagName(c.prefix, c.version, c.buildNumber), c.expected);
  }
}

TEST_F(GitServiceTest, AFolderThatIsNoRepositoryAnswersEmptyValuesAndRunsNothingElse) {
  fs::create_directories(dir_ / "plain");
  for (const fs::path& folder : {dir_ / "plain", dir_ / "missing"}) {
    SCOPED_TRACE(folder.string());
    FakeTools tools;
    GitService git = spyService(tools);
    const GitSyncResult noRepository{false, "Kein Git-Repository.", ""};
    const Calls probe =
        fs::exists(folder) ? Calls{{"rev-parse", "--is-inside-work-tree"}} : Calls{};

    EXPECT_EQ(await(git.read(folder)), GitContext{});
    EXPECT_EQ(tools.calls("git"), probe);
    EXPECT_EQ(await(git.pull(folder)), noRepository);
    EXPECT_EQ(await(git.push(folder)), noRepository);
    EXPECT_EQ(await(git.commitAndPush(folder, {"a.txt"}, "Nachricht")), noRepository);
    EXPECT_EQ(await(git.checkout(folder, "main")), (CheckoutResult{false, "Kein Git-Repository."}));
    EXPECT_EQ(await(git.commitPath(folder, "web")),
              (GitCommitResult{std::nullopt, "Kein Git-Repository.", false}));
    // Read and the five others each asked only whether this is a work tree.
    Calls expected;
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), probe.begin(), probe.end());
    EXPECT_EQ(tools.calls("git"), expected);

    EXPECT_TRUE(await(git.changes(folder)).empty());
    EXPECT_TRUE(await(git.localBranches(folder)).empty());
    EXPECT_EQ(await(git.syncStatus(folder, true)), GitSyncStatus{});
    EXPECT_EQ(await(git.remoteStatus(folder, "main")), std::nullopt);
    EXPECT_EQ(await(git.commitsSince(folder, "abc")), std::nullopt);
    EXPECT_TRUE(await(git.commitsBetween(folder, std::nullopt)).empty());
    EXPECT_EQ(await(git.repoRoot(folder)), std::nullopt);
    EXPECT_EQ(await(git.remoteUrl(folder)), std::nullopt);
  }
}

TEST_F(GitServiceTest, ReadGivesBranchCommitAndChangedFiles) {
  fs::path repo = makeRepo();
  EXPECT_EQ(await(git_.read(repo)), (GitContext{"main", shortHead(repo), false, 0, true}));

  // An untracked folder counts once, as git lists it.
  sh(repo, "echo b >> a.txt && mkdir sub && touch sub/x sub/y new.txt");
  EXPECT_EQ(await(git_.read(repo)), (GitContext{"main", shortHead(repo), true, 3, true}));

  sh(repo, "git checkout -q --detach");
  EXPECT_EQ(await(git_.read(repo)).branch, "HEAD");

  // A sub-folder lies inside the work tree as well.
  EXPECT_TRUE(await(git_.read(repo / "sub")).isRepository);
}

TEST_F(GitServiceTest, ReadOfARepositoryWithoutCommitsHasNoBranchAndNoCommit) {
  fs::create_directories(dir_ / "fresh");
  sh(dir_ / "fresh", "git init -q -b main && touch x");
  EXPECT_EQ(await(git_.read(dir_ / "fresh")),
            (GitContext{std::nullopt, std::nullopt, true, 1, true}));
}

TEST_F(GitServiceTest, ChangesListEveryFile) {
  fs::path repo = makeRepo();
  sh(repo, "touch old.txt gone.txt && git add . && git commit -q -m files");
  sh(repo,
     "echo b >> a.txt && git mv old.txt new.txt && rm gone.txt && mkdir sub && "
     "touch sub/x sub/y 'with blank.txt'");
  EXPECT_EQ(await(git_.changes(repo)), (std::vector<GitChange>{
                                           {" M", "a.txt"},
                                           {" D", "gone.txt"},
                                           {"R ", "new.txt"},
                                           {"??", "sub/x"},
                                           {"??", "sub/y"},
                                           {"??", "with blank.txt"},
                                       }));
}

TEST_F(GitServiceTest, LocalBranchesKeepGitsOrderAndQuotes) {
  fs::path repo = makeRepo();
  sh(repo, "git branch feature/x && git branch \"it's\"");
  EXPECT_EQ(await(git_.localBranches(repo)), (Args{"feature/x", "it's", "main"}));
}

TEST_F(GitServiceTest, SyncStatusComparesWithTheUpstream) {
  fs::path repo = makeRepo();
  EXPECT_EQ(await(git_.syncStatus(repo, true)), GitSyncStatus{});

  fs::path remote = addRemote(repo);
  commitFile(repo, "a.txt", "local");
  pushFromElsewhere(remote, 2);
  EXPECT_EQ(await(git_.syncStatus(repo)), (GitSyncStatus{"origin/main", 1, 0}));
  EXPECT_EQ(await(git_.syncStatus(repo, true)), (GitSyncStatus{"origin/main", 1, 2}));
}

TEST_F(GitServiceTest, SyncStatusReadsTheCountsLeniently) {
  struct Case {
    const char* output;
    int64_t ahead;
    int64_t behind;
  };
  const Case cases[] = {
      {"3", 3, 0}, {"2\t5", 2, 5}, {"x 4", 0, 4}, {"", 0, 0}, {"  7  1  9 ", 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakeTools tools;
    dir_.write("counts.txt", std::string(c.output) + "\n");
    fs::path script = tools.add("git",
                                "case \"$1 $2\" in\n"
                                "  'rev-parse --abbrev-ref') echo origin/main ;;\n"
                                "  'rev-list --left-right') cat " +
                                    shQuote((dir_ / "counts.txt").string()) +
                                    " ;;\n"
                                    "esac");
    GitService git(ShellMode::direct, {}, script.string());
    EXPECT_EQ(await(git.syncStatus(dir_.path())),
              (GitSyncStatus{"origin/main", c.ahead, c.behind}));
  }
}

TEST_F(GitServiceTest, RemoteStatusTellsWhetherTheBranchIsOnOrigin) {
  fs::path repo = makeRepo();
  addRemote(repo);
  sh(repo, "git branch topic");
  commitFile(repo, "a.txt", "one");
  commitFile(repo, "a.txt", "two");

  EXPECT_EQ(await(git_.remoteStatus(repo, "main")), (GitRemoteStatus{2, true}));
  EXPECT_EQ(await(git_.remoteStatus(repo, "topic")), (GitRemoteStatus{0, false}));
  EXPECT_EQ(await(git_.remoteStatus(repo, "nope")), std::nullopt);

  FakeTools tools;
  EXPECT_EQ(await(spyService(tools).remoteStatus(repo, "--all")), std::nullopt);
  EXPECT_TRUE(tools.calls("git").empty());
}

TEST_F(GitServiceTest, CommitsSinceCountsTheRange) {
  fs::path repo = makeRepo();
  std::string first = shortHead(repo);
  commitFile(repo, "a.txt", "second");
  commitFile(repo, "a.txt", "third");

  EXPECT_EQ(await(git_.commitsSince(repo, first)), 2);
  EXPECT_EQ(await(git_.commitsSince(repo, first, "HEAD~1")), 1);
  EXPECT_EQ(await(git_.commitsSince(repo, "0000000")), std::nullopt);
  EXPECT_EQ(await(git_.commitsSince(repo, "--all")), std::nullopt);
}

TEST_F(GitServiceTest, CommitsBetweenListsSubjectsNewestFirstWithoutMerges) {
  fs::path repo = makeRepo();
  std::string first = shortHead(repo);
  commitFile(repo, "a.txt", "second");
  sh(repo, "git checkout -q -b side");
  commitFile(repo, "side.txt", "on the side");
  sh(repo, "git checkout -q main");
  commitFile(repo, "a.txt", "third");
  sh(repo, dated() + "git merge -q --no-ff -m 'merge side' side");
  std::string side = shortHead(repo, "side");
  std::string third = shortHead(repo, "HEAD^1");
  std::string second = shortHead(repo, "HEAD~2");

  EXPECT_EQ(await(git_.commitsBetween(repo, first)),
            (Args{third + " third", side + " on the side", second + " second"}));
  EXPECT_EQ(await(git_.commitsBetween(repo, std::nullopt, "HEAD", 2)),
            (Args{third + " third", side + " on the side"}));
  EXPECT_EQ(await(git_.commitsBetween(repo, std::nullopt, "side")),
            (Args{side + " on the side", second + " second", first + " init"}));
  EXPECT_TRUE(await(git_.commitsBetween(repo, "no-such-ref")).empty());

  // commitLog tells a failure from an empty range.
  EXPECT_EQ(await(git_.commitLog(repo, first, "HEAD", 1)), (Args{third + " third"}));
  EXPECT_EQ(await(git_.commitLog(repo, "HEAD")), Args{});
  EXPECT_EQ(await(git_.commitLog(repo, "no-such-ref")), std::nullopt);
  EXPECT_EQ(await(git_.commitLog(dir_.path(), std::nullopt)), std::nullopt);
  EXPECT_EQ(await(git_.commitLog(repo, "--output=x")), std::nullopt);
}

TEST_F(GitServiceTest, CommitsBetweenRefusesOptionsThatWouldWriteFiles) {
  fs::path repo = makeRepo();
  fs::path target = dir_ / "written.txt";
  std::string option = "--output=" + target.string();
  EXPECT_TRUE(await(git_.commitsBetween(repo, option)).empty());
  EXPECT_TRUE(await(git_.commitsBetween(repo, std::nullopt, option)).empty());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(GitServiceTest, CheckoutRefusesWithoutRunningGitCheckout) {
  struct Case {
    const char* name;
    const char* dirt;  // shell command run in the repository first
    const char* branch;
    CheckoutResult expected;
  };
  const Case cases[] = {
      {"current branch", "", "main", {true, "Bereits auf „main\"."}},
      {"dirty tree",
       "echo x >> a.txt && touch new.txt",
       "feature",
       {false,
        "Der Working Tree hat 2 geänderte Datei(en). Erst committen oder verwerfen, dann "
        "wechseln – sonst wandern die Änderungen mit auf „feature\"."}},
      {"option",
       "",
       "--orphan=x",
       {false, "Ungültiger Branch-Name „--orphan=x\" – er darf nicht mit „-\" beginnen."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = makeRepo(c.name);
    sh(repo, "git branch feature");
    if (*c.dirt != '\0') sh(repo, c.dirt);
    FakeTools tools;
    EXPECT_EQ(await(spyService(tools).checkout(repo, c.branch)), c.expected);
    EXPECT_TRUE(callsOf(tools, "checkout").empty());
    EXPECT_EQ(sh(repo, "git rev-parse --abbrev-ref HEAD"), "main");
  }
}

TEST_F(GitServiceTest, CheckoutSwitchesBranches) {
  fs::path repo = makeRepo();
  fs::path remote = addRemote(repo);
  sh(repo, "git branch feature && git branch \"it's\" && git tag v1");
  // A branch that exists only on the remote is set up from it.
  sh(repo, "git push -q origin main:remote-only && git fetch -q");

  EXPECT_EQ(await(git_.checkout(repo, "feature")),
            (CheckoutResult{true, "Auf „feature\" gewechselt (" + shortHead(repo) + ")."}));

  FakeTools tools;
  EXPECT_EQ(await(spyService(tools).checkout(repo, "it's")),
            (CheckoutResult{true, "Auf „it's\" gewechselt (" + shortHead(repo) + ")."}));
  EXPECT_EQ(callsOf(tools, "checkout"), (Calls{{"checkout", "it's", "--"}}));

  EXPECT_TRUE(await(git_.checkout(repo, "remote-only")).ok);
  EXPECT_EQ(sh(repo, "git rev-parse --abbrev-ref HEAD"), "remote-only");

  // A tag checks out, but leaves no branch.
  EXPECT_EQ(await(git_.checkout(repo, "v1")),
            (CheckoutResult{false, "Nach dem Wechsel steht HEAD auf „HEAD\" statt auf „v1\"."}));

  CheckoutResult unknown = await(git_.checkout(repo, "nope"));
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.message.find("nope"), std::string::npos) << unknown.message;

  // A file name is no branch; it is not taken as a file to restore.
  CheckoutResult file = await(git_.checkout(repo, "a.txt"));
  EXPECT_FALSE(file.ok);
  EXPECT_NE(file.message.find("invalid reference"), std::string::npos) << file.message;
}

TEST_F(GitServiceTest, ASilentCheckoutFailureGetsAMessage) {
  fs::path repo = makeRepo();
  sh(repo, "git branch feature");
  FakeTools tools;
  GitService git = spyService(tools, "[ \"$1\" = checkout ] && exit 1");
  EXPECT_EQ(await(git.checkout(repo, "feature")),
            (CheckoutResult{false, "git checkout „feature\" fehlgeschlagen."}));
}

TEST_F(GitServiceTest, PullFastForwardsOnly) {
  fs::path repo = makeRepo();
  fs::path remote = addRemote(repo);

  GitSyncResult current = await(git_.pull(repo));
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(current.message, "Schon aktuell.");
  EXPECT_EQ(current.output, "Already up to date.");

  pushFromElsewhere(remote);
  GitSyncResult fetched = await(git_.pull(repo));
  EXPECT_TRUE(fetched.ok) << fetched.output;
  EXPECT_EQ(fetched.message, "Neue Commits geholt.");
  EXPECT_TRUE(fs::exists(repo / "remote.txt"));

  // Local changes to a file the remote changed too.
  pushFromElsewhere(remote);
  sh(repo, "echo mine > remote.txt");
  GitSyncResult overwritten = await(git_.pull(repo));
  EXPECT_FALSE(overwritten.ok);
  EXPECT_EQ(overwritten.message,
            "Lokale Änderungen würden überschrieben. Erst committen oder verwerfen, dann erneut "
            "holen.");
  EXPECT_NE(overwritten.output.find("would be overwritten"), std::string::npos);
  EXPECT_EQ(sh(repo, "cat remote.txt"), "mine");

  sh(repo, "git checkout -q remote.txt");
  commitFile(repo, "a.txt", "local");
  GitSyncResult diverged = await(git_.pull(repo));
  EXPECT_FALSE(diverged.ok);
  EXPECT_EQ(diverged.message,
            "Lokal und im Remote gibt es unterschiedliche Commits. Das muss jemand von Hand "
            "zusammenführen – die Anvilo merged nicht.");

  sh(repo, "git checkout -q -b lonely");
  EXPECT_EQ(await(git_.pull(repo)).message, "Der Branch hat keinen Upstream im Remote.");

  sh(repo, "git checkout -q --detach");
  EXPECT_EQ(await(git_.pull(repo)),
            (GitSyncResult{false, "Kein Branch ausgecheckt (detached HEAD).", ""}));
}

// The hint for a failed pull or push, from what git printed.
struct HintCase {
  const char* output;
  const char* pullMessage;
  const char* pushMessage;
};

TEST_F(GitServiceTest, FailedPullsAndPushesExplainTheUsualCauses) {
  const char* const access =
      "Keine Berechtigung für das Remote. Zugangsdaten für git (SSH-Schlüssel oder Credential "
      "Helper) auf diesem Mac einrichten.";
  const char* const unreachable = "Das Remote ist nicht erreichbar.";
  const char* const diverged =
      "Lokal und im Remote gibt es unterschiedliche Commits. Das muss jemand von Hand "
      "zusammenführen – die Anvilo merged nicht.";
  const char* const newer = "Der Remote hat neuere Commits. Erst „Pull\", dann erneut pushen.";
  const HintCase cases[] = {
      {" ! [rejected]        main -> main (fetch first)", "git pull ist gescheitert.", newer},
      {"hint: Updates were rejected; fetch first", "git pull ist gescheitert.", newer},
      {"fatal: Not possible to fast-forward, aborting.", diverged, "git push ist gescheitert."},
      {"hint: You have divergent branches; they diverged", diverged, "git push ist gescheitert."},
      {"error: Your local changes would be overwritten by merge",
       "Lokale Änderungen würden überschrieben. Erst committen oder verwerfen, dann erneut holen.",
       "git push ist gescheitert."},
      {"There is no tracking information for the current branch.",
       "Der Branch hat keinen Upstream im Remote.", "git push ist gescheitert."},
      {"fatal: Authentication failed for 'https://example.com/x.git/'", access, access},
      {"fatal: could not read Username for 'https://example.com': terminal prompts disabled",
       access, access},
      {"git@example.com: Permission denied (publickey).", access, access},
      {"fatal: unable to access 'https://example.com/': Could not resolve host: example.com",
       unreachable, unreachable},
      {"fatal: unable to access 'https://example.com/': Failed to connect", unreachable,
       unreachable},
      // The earlier rows win.
      {"! [rejected] Permission denied", access, newer},
      {"fast-forward impossible; changes would be overwritten", diverged,
       "git push ist gescheitert."},
      // Case matters.
      {"permission denied", "git pull ist gescheitert.", "git push ist gescheitert."},
      {"fatal: something else", "git pull ist gescheitert.", "git push ist gescheitert."},
  };
  fs::path repo = makeRepo();
  addRemote(repo);
  fs::path text = dir_ / "git-output.txt";
  FakeTools tools;
  GitService git =
      spyService(tools, "if [ \"$1\" = pull ] || [ \"$1\" = push ]; then echo 'from stdout'; cat " +
                            shQuote(text.string()) + " >&2; exit 1; fi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    test::writeFile(text, std::string(c.output) + "\n");
    std::string output = "from stdout\n" + std::string(trim(c.output));
    EXPECT_EQ(await(git.pull(repo)), (GitSyncResult{false, c.pullMessage, output}));
    EXPECT_EQ(await(git.push(repo)), (GitSyncResult{false, c.pushMessage, output}));
  }
}

TEST_F(GitServiceTest, PushSetsTheUpstreamOnlyWhenThereIsNone) {
  fs::path repo = makeRepo();
  fs::path remote = dir_ / "remote.git";
  sh(dir_.path(), "git init -q --bare -b main remote.git");
  sh(repo, "git remote add origin " + shQuote(remote.string()));

  FakeTools tools;
  GitService git = spyService(tools);
  GitSyncResult first = await(git.push(repo));
  EXPECT_TRUE(first.ok) << first.output;
  EXPECT_EQ(first.message, "Gepusht.");
  EXPECT_EQ(callsOf(tools, "push"), (Calls{{"push", "-u", "origin", "main"}}));
  EXPECT_EQ(await(git_.syncStatus(repo)).upstream, "origin/main");

  commitFile(repo, "a.txt", "more");
  EXPECT_TRUE(await(git.push(repo)).ok);
  EXPECT_EQ(callsOf(tools, "push").back(), (Args{"push"}));
  EXPECT_EQ(sh(remote, "git rev-parse --short main"), shortHead(repo));

  sh(repo, "git checkout -q -b \"it's\"");
  EXPECT_TRUE(await(git.push(repo)).ok);
  EXPECT_EQ(callsOf(tools, "push").back(), (Args{"push", "-u", "origin", "it's"}));
  EXPECT_EQ(sh(remote, "git branch --list \"it's\""), "it's");
}

TEST_F(GitServiceTest, PushIsRejectedWhenTheRemoteHasNewerCommits) {
  fs::path repo = makeRepo();
  fs::path remote = addRemote(repo);
  pushFromElsewhere(remote);
  commitFile(repo, "a.txt", "local");

  GitSyncResult result = await(git_.push(repo));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Der Remote hat neuere Commits. Erst „Pull\", dann erneut pushen.");
  EXPECT_NE(result.output.find("rejected"), std::string::npos) << result.output;
}

TEST_F(GitServiceTest, PushRefusesABranchNameThatLooksLikeAnOption) {
  fs::path repo = makeRepo();
  addRemote(repo);
  // Git's porcelain refuses such a branch name, but a ref can be made by hand.
  sh(repo, "git update-ref refs/heads/--mirror HEAD && git symbolic-ref HEAD refs/heads/--mirror");

  FakeTools tools;
  EXPECT_EQ(
      await(spyService(tools).push(repo)),
      (GitSyncResult{false, "Ungültiger Branch-Name „--mirror\" – er darf nicht mit „-\" beginnen.",
                     ""}));
  EXPECT_TRUE(callsOf(tools, "push").empty());
}

TEST_F(GitServiceTest, CommitAndPushChecksItsInputsFirst) {
  fs::path repo = makeRepo();
  fs::path detached = makeRepo("detached");
  sh(detached, "git checkout -q --detach");
  struct Case {
    const fs::path* folder;
    std::vector<std::string> paths;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {&repo, {}, "Nachricht", "Keine Dateien ausgewählt."},
      {&repo, {"a.txt"}, " \t ", "Die Commit-Nachricht fehlt."},
      {&detached, {"a.txt"}, "Nachricht", "Kein Branch ausgecheckt (detached HEAD)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(await(git_.commitAndPush(*c.folder, c.paths, c.message)),
              (GitSyncResult{false, c.expected, ""}));
  }
  EXPECT_EQ(sh(repo, "git rev-list --count HEAD"), "1");
}

TEST_F(GitServiceTest, CommitAndPushCommitsOnlyTheGivenPaths) {
  fs::path repo = makeRepo();
  sh(repo, "touch other.txt && git add other.txt && git commit -q -m other");
  sh(repo, "echo b >> a.txt && echo x > \"my file's.txt\" && echo y >> other.txt");

  std::string message = "Fix: \"quotes\" & $HOME `date` 'single'";
  GitSyncResult result =
      await(git_.commitAndPush(repo, {"a.txt", "my file's.txt"}, "  " + message + "\n", false));
  EXPECT_EQ(result, (GitSyncResult{true, "Committet (" + shortHead(repo) + ").", ""}));
  EXPECT_EQ(sh(repo, "git log -1 --format=%B"), message);
  EXPECT_EQ(sh(repo, "git show --name-only --format= HEAD"), "a.txt\nmy file's.txt");
  EXPECT_EQ(sh(repo, "git status --porcelain"), "M other.txt");
}

TEST_F(GitServiceTest, CommitAndPushStagesDeletionsOfTheGivenPaths) {
  fs::path repo = makeRepo();
  sh(repo, "rm a.txt");
  EXPECT_TRUE(await(git_.commitAndPush(repo, {"a.txt"}, "weg", false)).ok);
  EXPECT_EQ(sh(repo, "git ls-files"), "");
}

TEST_F(GitServiceTest, CommitAndPushPushesAndReportsAFailedPush) {
  fs::path repo = makeRepo();
  fs::path remote = addRemote(repo);
  sh(repo, "echo b >> a.txt");
  GitSyncResult pushed = await(git_.commitAndPush(repo, {"a.txt"}, "pushed"));
  EXPECT_TRUE(pushed.ok) << pushed.output;
  EXPECT_EQ(pushed.message, "Committet (" + shortHead(repo) + ") und gepusht.");
  EXPECT_EQ(sh(remote, "git rev-parse --short main"), shortHead(repo));

  // Without a remote the commit stays, and says the push failed.
  fs::path lonely = makeRepo("lonely");
  sh(lonely, "echo b >> a.txt");
  GitSyncResult failed = await(git_.commitAndPush(lonely, {"a.txt"}, "kept"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.message, "Committet (" + shortHead(lonely) +
                                "), aber der Push ist gescheitert: git push ist gescheitert.");
  EXPECT_NE(failed.output.find("'origin' does not appear to be a git repository"),
            std::string::npos)
      << failed.output;
  EXPECT_EQ(sh(lonely, "git log -1 --format=%s"), "kept");
}

TEST_F(GitServiceTest, CommitAndPushStopsAtAFailedStep) {
  fs::path repo = makeRepo();
  EXPECT_EQ(
      await(git_.commitAndPush(repo, {"nope.txt"}, "x")),
      (GitSyncResult{false, "git add: fatal: pathspec 'nope.txt' did not match any files", ""}));

  // Nothing changed in the path: git commit has nothing to do and says so on
  // its standard output.
  GitSyncResult unchanged = await(git_.commitAndPush(repo, {"a.txt"}, "x"));
  EXPECT_FALSE(unchanged.ok);
  EXPECT_EQ(unchanged.message.rfind("git commit: On branch main", 0), 0u) << unchanged.message;
  EXPECT_EQ(unchanged.message, "git commit: " + unchanged.output);
  EXPECT_EQ(sh(repo, "git rev-list --count HEAD"), "1");
}

TEST_F(GitServiceTest, CommitPathCommitsTheWebBuildOnly) {
  fs::path repo = makeRepo();
  EXPECT_EQ(
      await(git_.commitPath(repo, "web")),
      (GitCommitResult{std::nullopt, "git add: fatal: pathspec 'build/web' did not match any files",
                       false}));

  dir_.write("work/build/web/index.html", "<html>");
  sh(repo, "echo b >> a.txt");
  GitCommitResult result = await(git_.commitPath(repo, "Web-Build 1.0 (3)"));
  std::string head = shortHead(repo);
  EXPECT_EQ(result, (GitCommitResult{head, "Committet auf „main\" (" + head + ").", true}));
  EXPECT_EQ(sh(repo, "git log -1 --format=%B"), "Web-Build 1.0 (3)");
  EXPECT_EQ(sh(repo, "git show --name-only --format= HEAD"), "build/web/index.html");
  EXPECT_EQ(sh(repo, "git status --porcelain"), "M a.txt");

  EXPECT_EQ(await(git_.commitPath(repo, "again")),
            (GitCommitResult{std::nullopt, "Keine Änderungen in build/web.", true}));
  EXPECT_EQ(shortHead(repo), head);

  sh(repo, "git checkout -q --detach");
  EXPECT_EQ(await(git_.commitPath(repo, "web")),
            (GitCommitResult{std::nullopt, "Kein Branch ausgecheckt (detached HEAD).", false}));
}

TEST_F(GitServiceTest, CommitAndPushFileCommitsThatFileAlone) {
  fs::path repo = makeRepo();
  fs::path remote = addRemote(repo);
  fs::path file = dir_.write("work/sub/codemagic.yaml", "workflows: {}\n");
  sh(repo, "echo b >> a.txt && git add a.txt");

  EXPECT_EQ(await(git_.commitAndPushFile(file, "Codemagic: Auto-Build bei Push auf main")),
            (GitMessageResult{"Committet und gepusht.", true}));
  EXPECT_EQ(sh(repo, "git show --name-only --format=%s HEAD"),
            "Codemagic: Auto-Build bei Push auf main\n\nsub/codemagic.yaml");
  EXPECT_EQ(sh(remote, "git rev-parse --short main"), shortHead(repo));
  EXPECT_EQ(sh(repo, "git status --porcelain"), "M  a.txt");
}

TEST_F(GitServiceTest, CommitAndPushFileNamesTheStepThatFailed) {
  fs::path lonely = makeRepo("lonely");
  fs::path file = dir_.write("lonely/codemagic.yaml", "x\n");
  GitMessageResult noRemote = await(git_.commitAndPushFile(file, "yaml"));
  EXPECT_FALSE(noRemote.ok);
  EXPECT_EQ(noRemote.message.rfind("Committet, aber der Push ist gescheitert: fatal: 'origin'", 0),
            0u)
      << noRemote.message;
  EXPECT_EQ(sh(lonely, "git log -1 --format=%s"), "yaml");

  fs::path plain = dir_.write("plain/codemagic.yaml", "x\n");
  GitMessageResult noRepository = await(git_.commitAndPushFile(plain, "yaml"));
  EXPECT_FALSE(noRepository.ok);
  EXPECT_EQ(noRepository.message.rfind("git add: fatal: not a git repository", 0), 0u)
      << noRepository.message;

  EXPECT_EQ(await(git_.commitAndPushFile(dir_ / "missing/codemagic.yaml", "yaml")),
            (GitMessageResult{"git add: git nicht gefunden", false}));
}

TEST_F(GitServiceTest, TagCommitSetsAnAnnotatedTagAndNeverMovesIt) {
  fs::path repo = makeRepo();
  fs::path remote = addRemote(repo);
  std::string first = shortHead(repo);
  commitFile(repo, "a.txt", "second");
  const std::string tag = GitService::uploadTagName("app", "1.0", 1);

  EXPECT_EQ(await(git_.tagCommit(repo, tag, first, "Upload 1.0 (1)", false)),
            (GitMessageResult{"Tag app/1.0+1 gesetzt.", true}));
  EXPECT_EQ(sh(repo, "git cat-file -t app/1.0+1"), "tag");
  EXPECT_EQ(sh(repo, "git rev-parse --short 'app/1.0+1^{commit}'"), first);
  EXPECT_EQ(sh(repo, "git tag -l --format='%(contents)' app/1.0+1"), "Upload 1.0 (1)");

  // Already there on the same commit: left alone, but pushed again.
  FakeTools tools;
  EXPECT_EQ(await(spyService(tools).tagCommit(repo, tag, first, "other", true)),
            (GitMessageResult{"Tag app/1.0+1 gesetzt und gepusht.", true}));
  EXPECT_TRUE(callsOf(tools, "tag").empty());
  EXPECT_EQ(callsOf(tools, "push"), (Calls{{"push", "origin", "refs/tags/app/1.0+1"}}));
  EXPECT_NE(sh(remote, "git tag -l"), "");
  EXPECT_EQ(sh(repo, "git tag -l --format='%(contents)' app/1.0+1"), "Upload 1.0 (1)");

  EXPECT_EQ(await(git_.tagCommit(repo, tag, "HEAD", "moved", false)),
            (GitMessageResult{
                "Tag app/1.0+1 zeigt schon auf einen anderen Commit – nicht verschoben.", false}));
  EXPECT_EQ(sh(repo, "git rev-parse --short 'app/1.0+1^{commit}'"), first);

  EXPECT_EQ(await(git_.tagCommit(repo, "v2", "0000000", "x", false)),
            (GitMessageResult{"Commit 0000000 gibt es in diesem Repository nicht.", false}));
}

TEST_F(GitServiceTest, TagCommitRefusesOptionLikeNames) {
  fs::path repo = makeRepo();
  sh(repo, "git tag v1");
  FakeTools tools;
  GitService git = spyService(tools);
  EXPECT_EQ(
      await(git.tagCommit(repo, "-d", "v1", "x", false)),
      (GitMessageResult{"Ungültiger Tag-Name „-d\" – er darf nicht mit „-\" beginnen.", false}));
  EXPECT_EQ(await(git.tagCommit(repo, "v2", "--all", "x", false)),
            (GitMessageResult{"Commit --all gibt es in diesem Repository nicht.", false}));
  EXPECT_TRUE(tools.calls("git").empty());
  EXPECT_EQ(sh(repo, "git tag -l"), "v1");
}

TEST_F(GitServiceTest, TagCommitReportsAFailedPushButKeepsTheTag) {
  fs::path repo = makeRepo();
  GitMessageResult result = await(git_.tagCommit(repo, "v1", "HEAD", "x", true));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind("Tag v1 gesetzt, Push gescheitert: fatal: 'origin'", 0), 0u)
      << result.message;
  EXPECT_EQ(sh(repo, "git tag -l"), "v1");
}

TEST_F(GitServiceTest, RepoRootAndRemoteUrl) {
  fs::path repo = makeRepo();
  fs::create_directories(repo / "sub");
  EXPECT_EQ(await(git_.repoRoot(repo / "sub")), fs::canonical(repo).string());
  EXPECT_EQ(await(git_.remoteUrl(repo)), std::nullopt);
  fs::path remote = addRemote(repo);
  EXPECT_EQ(await(git_.remoteUrl(repo)), remote.string());
}

TEST(GitUrlCredentials, OnlyTheUserInfoOfHttpUrlsIsTakenOut) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"https://user:token@github.com/org/repo.git", "https://github.com/org/repo.git"},
      {"https://ghp_abc123@github.com/org/repo.git", "https://github.com/org/repo.git"},
      {"http://user:pw@host:8080/r.git", "http://host:8080/r.git"},
      {"HTTPS://u:p@Host/r", "HTTPS://Host/r"},
      {"https://user:p@ss@host/r", "https://host/r"},
      {"https://x-token@host", "https://host"},
      {"https://oauth2:t@host?x=1", "https://host?x=1"},
      {"https://github.com/org/repo.git", "https://github.com/org/repo.git"},
      {"https://host/path@v1", "https://host/path@v1"},
      {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},
      {"ssh://git@github.com/org/repo.git", "ssh://git@github.com/org/repo.git"},
      {"ssh://git@host:2222/repo", "ssh://git@host:2222/repo"},
      {"file:///srv/git/repo.git", "file:///srv/git/repo.git"},
      {"/srv/git/repo.git", "/srv/git/repo.git"},
      {"", ""},
      {"fatal: unable to access 'https://u:t@host/r.git/': no\nhttps://a@b/ und http://c:d@e",
       "fatal: unable to access 'https://host/r.git/': no\nhttps://b/ und http://e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GitService::withoutUrlCredentials(c.text), c.expected);
  }
}

TEST_F(GitServiceTest, RemoteUrlIsAnsweredWithoutCredentials) {
  fs::path repo = makeRepo();
  sh(repo, "git remote add origin https://user:geheim@127.0.0.1:1/org/repo.git");
  EXPECT_EQ(await(git_.remoteUrl(repo)), "https://127.0.0.1:1/org/repo.git");
  sh(repo, "git remote set-url origin git@example.com:org/repo.git");
  EXPECT_EQ(await(git_.remoteUrl(repo)), "git@example.com:org/repo.git");
}

TEST_F(GitServiceTest, GitsOwnMessagesAreHandedOutWithoutCredentials) {
  FakeTools tools;
  fs::path script = tools.add("git", R"(case "$*" in
  "rev-parse --is-inside-work-tree") echo true ;;
  "rev-parse --abbrev-ref HEAD") echo main ;;
  "rev-parse --short HEAD") echo abc1234 ;;
  "rev-parse --abbrev-ref --symbolic-full-name @{u}") echo origin/main ;;
  push*) echo "fatal: unable to access 'https://user:geheim@host/r.git/': denied" >&2; exit 1 ;;
esac
exit 0)");
  GitService git(ShellMode::direct, {}, script.string());
  GitSyncResult pushed = await(git.push(dir_.path()));
  EXPECT_EQ(pushed, (GitSyncResult{false, "Das Remote ist nicht erreichbar.",
                                   "fatal: unable to access 'https://host/r.git/': denied"}));
  GitMessageResult file = await(git.commitAndPushFile(dir_ / "a.txt", "x"));
  EXPECT_EQ(file.message,
            "Committet, aber der Push ist gescheitert: fatal: unable to access "
            "'https://host/r.git/': denied");
}

TEST_F(GitServiceTest, GitNeverWaitsForCredentials) {
  FakeTools tools;
  fs::path script = tools.add("git", "echo \"$GIT_TERMINAL_PROMPT $GIT_ASKPASS\"");
  GitService git(ShellMode::direct, {}, script.string());
  EXPECT_EQ(await(git.remoteUrl(dir_.path())), "0 true");
}

TEST_F(GitServiceTest, GitDoesNotInheritTheApplicationsOwnSecrets) {
  env_.set("ANTHROPIC_API_KEY", "sk-ant-geheim");
  env_.set("CM_API_TOKEN", "cm-geheim");
  FakeTools tools;
  fs::path script =
      tools.add("git",
                "echo \"${ANTHROPIC_API_KEY-fehlt} ${CM_API_TOKEN-fehlt} $(env | grep -c "
                "geheim)\"");
  GitService git(ShellMode::direct, {}, script.string());
  EXPECT_EQ(await(git.remoteUrl(dir_.path())), "fehlt fehlt 0");
}

TEST_F(GitServiceTest, AMissingGitCountsAsNoAnswer) {
  fs::path repo = makeRepo();
  GitService git(ShellMode::direct, {}, (dir_ / "no-such-git").string());
  EXPECT_EQ(await(git.read(repo)), GitContext{});
  EXPECT_TRUE(await(git.localBranches(repo)).empty());
  EXPECT_EQ(await(git.pull(repo)), (GitSyncResult{false, "Kein Git-Repository.", ""}));
  EXPECT_EQ(await(git.commitAndPushFile(repo / "a.txt", "x")),
            (GitMessageResult{"git add: git nicht gefunden", false}));
}

// Each kind of command has a limit of its own: only the one under test is
// short, and git hangs in just that command after printing a line.
struct TimeoutCase {
  const char* name;
  const char* hangingCommand;
  std::chrono::milliseconds GitTimeouts::*limit;
  std::function<void(const GitService&, const fs::path& repo)> check;
};

TEST_F(GitServiceTest, EachCommandIsKilledAfterItsOwnLimit) {
  const TimeoutCase cases[] = {
      {"pull", "pull", &GitTimeouts::pull,
       [](const GitService& git, const fs::path& repo) {
         EXPECT_EQ(await(git.pull(repo)),
                   (GitSyncResult{false, "git pull ist gescheitert.", "partial pull"}));
       }},
      {"push", "push", &GitTimeouts::push,
       [](const GitService& git, const fs::path& repo) {
         EXPECT_EQ(await(git.push(repo)),
                   (GitSyncResult{false, "git push ist gescheitert.", "partial push"}));
       }},
      {"commit and push", "commit", &GitTimeouts::commit,
       [](const GitService& git, const fs::path& repo) {
         sh(repo, "echo b >> a.txt");
         EXPECT_EQ(await(git.commitAndPush(repo, {"a.txt"}, "x")),
                   (GitSyncResult{false, "git commit: partial commit", "partial commit"}));
       }},
      {"commit path", "commit", &GitTimeouts::commit,
       [](const GitService& git, const fs::path& repo) {
         fs::create_directories(repo / "build/web");
         test::writeFile(repo / "build/web/index.html", "x");
         EXPECT_EQ(await(git.commitPath(repo, "x")),
                   (GitCommitResult{std::nullopt, "git commit: partial commit", false}));
       }},
      {"push origin HEAD", "push", &GitTimeouts::refPush,
       [](const GitService& git, const fs::path& repo) {
         test::writeFile(repo / "b.txt", "x");
         EXPECT_EQ(
             await(git.commitAndPushFile(repo / "b.txt", "x")),
             (GitMessageResult{"Committet, aber der Push ist gescheitert: partial push", false}));
       }},
      {"tag push", "push", &GitTimeouts::refPush,
       [](const GitService& git, const fs::path& repo) {
         EXPECT_EQ(await(git.tagCommit(repo, "v1", "HEAD", "x", true)),
                   (GitMessageResult{"Tag v1 gesetzt, Push gescheitert: partial push", false}));
       }},
      {"fetch", "fetch", &GitTimeouts::fetch,
       [](const GitService& git, const fs::path& repo) {
         EXPECT_EQ(await(git.syncStatus(repo, true)), (GitSyncStatus{"origin/main", 0, 0}));
       }},
      {"any other command", "status", &GitTimeouts::command,
       [](const GitService& git, const fs::path& repo) {
         GitContext context = await(git.read(repo));
         EXPECT_TRUE(context.isRepository);
         EXPECT_EQ(context.changedFiles, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = makeRepo(c.name);
    addRemote(repo);
    GitTimeouts timeouts{20s, 20s, 20s, 20s, 20s, 20s};
    timeouts.*c.limit = 500ms;
    FakeTools tools;
    GitService git = spyService(tools,
                                std::string("[ \"$1\" = ") + c.hangingCommand +
                                    " ] && echo 'partial " + c.hangingCommand + "' && sleep 60",
                                timeouts);
    auto start = std::chrono::steady_clock::now();
    c.check(git, repo);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  }
}

}  // namespace
}  // namespace anvilo
