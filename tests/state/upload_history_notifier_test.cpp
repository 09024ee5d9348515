/*
 * Tests how UploadHistoryNotifier turns a finished upload run into a history record and a Git tag.
 * Harness wires the notifier to a run list, settings, projects and JSON files in a temporary
 * folder. A typical test puts the build and the upload into the run list, then calls finish(),
 * which runs onRunFinished() to its end on the harness's loop. Results are read from the notifier,
 * from the stored files and from the repository itself. Set-up commands and the notifier use the
 * same real Git, but only the notifier's calls are recorded.
 */
#include "state/upload_history_notifier.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;
using test::utcTime;

// Runs a set-up command in the folder; the test fails unless it succeeds.
std::string sh(const fs::path& folder, const std::string& command) {
  ShellResult result = test::runAsync(
      [&](auto) { return runShellCommand(command, ShellMode::direct, 30s, std::nullopt, folder); });
  EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.stdoutText << result.stderrText;
  return std::string(trim(result.stdoutText));
}

// A repository with two commits; gives their short hashes, oldest first.
std::vector<std::string> makeRepo(const fs::path& repo) {
  fs::create_directories(repo);
  sh(repo,
     "git init -q -b main && echo a > a.txt && git add a.txt && git commit -q -m one && "
     "echo b > b.txt && git add b.txt && git commit -q -m two");
  // Index 0 is the commit "one", index 1 is "two" at HEAD. The builds name index 1, which leaves
  // index 0 for a tag that points elsewhere.
  return {sh(repo, "git rev-parse --short HEAD~1"), sh(repo, "git rev-parse --short HEAD")};
}

// The backend pieces around the upload history, on a loop of their own, with
// git reached through a script that records its calls and runs the real git.
struct Harness {
  // The order of the members matters: the paths need dir, runs needs context and runsRepository,
  // and notifier is built from repository, runs and gitSpy, so it stays last.
  TempDir dir;
  FakeTools tools;
  // Only GitService gets this path. sh() calls git by name, so the commands that set up a
  // repository do not show up in gitCalls().
  fs::path gitSpy = tools.add("git", "exec git \"$@\"");
  asio::io_context context;
  RunsRepository runsRepository{dir / "runs.json"};
  RunsNotifier runs{context.get_executor(), runsRepository, 10ms};
  UploadHistoryRepository repository{dir / "uploads.json"};
  AppSettings settings;
  std::map<std::string, Project, std::less<>> projects;
  // The callbacks read settings and projects when they are called, so a test can change both after
  // the harness is built. An unknown project id gives nullopt, as for a deleted project.
  UploadHistoryNotifier notifier{
      repository, runs, [this] { return settings; },
      [this](std::string_view id) -> std::optional<Project> {
        auto found = projects.find(id);
        if (found == projects.end()) return std::nullopt;
        return found->second;
      },
      [this] { return GitService(ShellMode::direct, {}, gitSpy.string()); }};

  // Repositories from makeRepo() have no remote, so a push would fail and add a warning. A test
  // that wants a push turns it on.
  Harness() { settings.pushUploadTags = false; }

  void addProject(const char* id, std::string path) {
    Project project;
    project.id = id;
    // The tag is built from the id, its message from the name: "demo/1.2.0+7" against "Demo App
    // 1.2.0+7".
    project.name = "Demo App";
    project.path = std::move(path);
    projects[id] = project;
  }

  // A successful build run with its commit, put into the run list.
  void addBuild(const char* id, std::optional<std::string> commit) {
    BuildRun build;
    build.id = id;
    build.projectId = "demo";
    build.startedAt = utcTime(2024, 5, 1, 9);
    build.status = RunStatus::success;
    build.gitCommit = std::move(commit);
    build.gitBranch = "main";
    // A build with an id already in the list is replaced; one test uses this to take the commit
    // away from build-1.
    runs.upsert(build);
  }

  // An upload run of the build, noted as pending and put into the run list.
  BuildRun addUpload(const char* id, const char* buildId, PendingUpload pending = googlePlay()) {
    BuildRun upload;
    upload.id = id;
    upload.projectId = "demo";
    upload.kind = RunKind::upload;
    upload.startedAt = utcTime(2024, 5, 1, 10);
    upload.finishedAt = utcTime(2024, 5, 1, 10, 5);
    upload.status = RunStatus::success;
    upload.versionName = "1.2.0";
    upload.buildNumber = 7;
    // The record gets its commit from the run with this id. That run may be missing; the record
    // then has no commit.
    upload.relatedRunId = buildId;
    notifier.addPendingUpload(id, std::move(pending));
    runs.upsert(upload);
    // Tests change fields such as buildNumber on this copy before finish(). The notifier records
    // from the run it is handed, not from the one in the list.
    return upload;
  }

  static PendingUpload googlePlay() {
    return PendingUpload{"Google Play · intern", "Fehler behoben", StoreTarget::googlePlay};
  }

  // Lets the run end and waits for everything it set off, delayed saves too.
  void finish(BuildRun run) {
    auto done = asio::co_spawn(context, notifier.onRunFinished(std::move(run)), asio::use_future);
    // run() leaves the context stopped, so without restart() a second finish() on the same harness
    // would run nothing and then block in get(). run() returns when no work is left, timers of
    // delayed saves included; done is ready by then, and get() only passes on an exception.
    context.restart();
    context.run();
    done.get();
  }

  std::vector<std::vector<std::string>> gitCalls() const { return tools.calls("git"); }
  std::vector<std::string> warningsOf(std::string_view id) const {
    return runs.runById(id)->warnings;
  }
  Json storedUploads() const { return Json::parse(dir.read("uploads.json"))["uploads"]; }
};

// Real git with a configuration of its own and a fixed author.
class UploadHistoryTest : public testing::Test {
 protected:
  UploadHistoryTest() {
    // Git reads its user configuration from HOME and XDG_CONFIG_HOME. Pointing both into a fresh
    // folder keeps the developer's own settings, such as tag signing, out of the results. It also
    // leaves Git without an identity, which commits and annotated tags need, so author and
    // committer are set here.
    env_.set("HOME", home_.path().c_str());
    env_.set("XDG_CONFIG_HOME", (home_.path() / ".config").c_str());
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("GIT_AUTHOR_NAME", "Test");
    env_.set("GIT_AUTHOR_EMAIL", "test@example.com");
    env_.set("GIT_COMMITTER_NAME", "Test");
    env_.set("GIT_COMMITTER_EMAIL", "test@example.com");
    env_.set("LC_ALL", "C");
  }

  ScopedEnv env_;
  TempDir home_;
};

TEST_F(UploadHistoryTest, ASuccessfulUploadIsRecordedAndItsCommitTagged) {
  Harness h;
  // The project folder is given below "~", as the configuration holds it.
  std::vector<std::string> commits = makeRepo(home_ / "demo-app");
  h.addProject("demo", "~/demo-app");
  h.addBuild("build-1", commits[1]);
  BuildRun upload = h.addUpload("upload-1", "build-1");
  h.finish(upload);

  ASSERT_EQ(h.notifier.value().size(), 1u);
  // Comparing the dumped text checks the order of the keys too. uploadedAt is the run's finish
  // time, 10:05, not its start at 10:00.
  EXPECT_EQ(h.notifier.value()[0].toJson().dump(),
            R"({"projectId":"demo","store":"googlePlay","uploadedAt":")" +
                formatIsoDateTime(utcTime(2024, 5, 1, 10, 5)) +
                R"(","versionName":"1.2.0","buildNumber":7,"channel":"Google Play · intern",)"
                R"("runId":"upload-1","gitCommit":")" +
                commits[1] +
                R"(","gitBranch":"main","tag":"demo/1.2.0+7","releaseNotes":"Fehler behoben"})");
  EXPECT_EQ(h.storedUploads()[0]["tag"], "demo/1.2.0+7");
  EXPECT_TRUE(h.notifier.pendingUploads().empty());
  EXPECT_TRUE(h.warningsOf("upload-1").empty());

  fs::path repo = home_ / "demo-app";
  EXPECT_EQ(sh(repo, "git cat-file -t demo/1.2.0+7"), "tag") << "an annotated tag";
  // ^{commit} follows the annotated tag to its commit; without it rev-parse would give the hash of
  // the tag object.
  EXPECT_EQ(sh(repo, "git rev-parse --short 'demo/1.2.0+7^{commit}'"), commits[1]);
  EXPECT_EQ(sh(repo, "git for-each-ref --format='%(contents)' refs/tags/demo/1.2.0+7"),
            "Demo App 1.2.0+7 → Google Play\n\nFehler behoben");
}

TEST_F(UploadHistoryTest, OverlappingUploadsKeepBothRecordsAndTags) {
  Harness h;
  fs::path repo = h.dir / "repo";
  std::vector<std::string> commits = makeRepo(repo);
  h.addProject("demo", repo.string());
  h.addBuild("build-1", commits[1]);
  BuildRun play = h.addUpload("upload-play", "build-1");
  BuildRun apple = h.addUpload("upload-apple", "build-1",
                               PendingUpload{"TestFlight", std::nullopt, StoreTarget::appStore});
  apple.buildNumber = 8;
  apple.finishedAt = utcTime(2024, 5, 1, 10, 6);

  // Both wait for git at the same time; each tags on the history as it is then.
  auto first = asio::co_spawn(h.context, h.notifier.onRunFinished(play), asio::use_future);
  auto second = asio::co_spawn(h.context, h.notifier.onRunFinished(apple), asio::use_future);
  // Both coroutines take turns within this one run(). If one wrote back a history copied before
  // its wait for git, the other upload's record or tag would be lost, so memory and file are both
  // checked.
  h.context.run();
  first.get();
  second.get();

  ASSERT_EQ(h.notifier.value().size(), 2u);
  EXPECT_EQ(h.notifier.value()[0].tag, "demo/1.2.0+8");
  EXPECT_EQ(h.notifier.value()[1].tag, "demo/1.2.0+7");
  Json stored = h.storedUploads();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["tag"], "demo/1.2.0+8");
  EXPECT_EQ(stored[1]["tag"], "demo/1.2.0+7");
}

TEST_F(UploadHistoryTest, TheTagAnnotationNamesProjectVersionAndStore) {
  struct Case {
    const char* name;
    std::optional<std::string> versionName;
    PendingUpload pending;
    const char* tag;
    const char* annotation;
  };
  // A missing version becomes 0 in the tag but a dash in the message: "demo/0+7" and "–+7".
  // Release notes follow after an empty line; without notes the message is the first line alone.
  const std::vector<Case> cases = {
      {"without release notes",
       "2.0.0",
       {"TestFlight", std::nullopt, StoreTarget::appStore},
       "demo/2.0.0+7",
       "Demo App 2.0.0+7 → App Store Connect"},
      {"without version",
       std::nullopt,
       {"Store", "Zeile 1\nZeile 2", StoreTarget::microsoftStore},
       "demo/0+7",
       "Demo App –+7 → Microsoft Store\n\nZeile 1\nZeile 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    fs::path repo = h.dir / "repo";
    std::vector<std::string> commits = makeRepo(repo);
    h.addProject("demo", repo.string());
    h.addBuild("build-1", commits[1]);
    BuildRun upload = h.addUpload("upload-1", "build-1", c.pending);
    upload.versionName = c.versionName;
    h.finish(upload);
    ASSERT_EQ(h.notifier.value().size(), 1u);
    EXPECT_EQ(h.notifier.value()[0].tag, c.tag);
    EXPECT_EQ(h.notifier.value()[0].store, c.pending.store);
    EXPECT_EQ(sh(repo, std::string("git for-each-ref --format='%(contents)' refs/tags/") + c.tag),
              c.annotation);
  }
}

TEST_F(UploadHistoryTest, TagOutcomesOnExistingTagsMissingCommitsAndPushes) {
  struct Case {
    const char* name;
    // Prepares the repository; gives the commit of the build run.
    std::function<std::string(const fs::path& repo, const std::vector<std::string>& commits)>
        prepare;
    bool push;
    // Also empty where the push fails: the tag then exists in the local repository, but the record
    // does not name it.
    std::optional<std::string> recordedTag;
    // Only the start is compared, since the push warning goes on after its colon.
    std::optional<std::string> warningPrefix;
  };
  const std::string tag = "demo/1.2.0+7";
  const std::vector<Case> cases = {
      {"tag already on the same commit",
       [&](const fs::path& repo, const std::vector<std::string>& commits) {
         // A tag already on the build's commit counts as success: it is recorded and no warning is
         // added.
         sh(repo, "git tag -a " + shQuote(tag) + " " + commits[1] + " -m alt");
         return commits[1];
       },
       false, tag, std::nullopt},
      {"tag of the same name on another commit",
       [&](const fs::path& repo, const std::vector<std::string>& commits) {
         sh(repo, "git tag -a " + shQuote(tag) + " " + commits[0] + " -m alt");
         return commits[1];
       },
       false, std::nullopt,
       "Tag demo/1.2.0+7 zeigt schon auf einen anderen Commit – nicht verschoben."},
      {"unknown commit", [](const fs::path&, const std::vector<std::string>&) { return "0000000"; },
       false, std::nullopt, "Commit 0000000 gibt es in diesem Repository nicht."},
      {"push without a remote",
       [](const fs::path&, const std::vector<std::string>& commits) { return commits[1]; }, true,
       std::nullopt, "Tag demo/1.2.0+7 gesetzt, Push gescheitert: "},
      {"push to the remote",
       [](const fs::path& repo, const std::vector<std::string>& commits) {
         fs::path remote = repo.parent_path() / "remote.git";
         sh(repo.parent_path(), "git init -q --bare " + shQuote(remote.string()));
         sh(repo, "git remote add origin " + shQuote(remote.string()));
         return commits[1];
       },
       true, tag, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.settings.pushUploadTags = c.push;
    fs::path repo = h.dir / "repo";
    std::vector<std::string> commits = makeRepo(repo);
    h.addProject("demo", repo.string());
    h.addBuild("build-1", c.prepare(repo, commits));
    h.finish(h.addUpload("upload-1", "build-1"));

    ASSERT_EQ(h.notifier.value().size(), 1u);
    EXPECT_EQ(h.notifier.value()[0].tag, c.recordedTag);
    // Without a tag the key is left out of the JSON, not stored as null.
    EXPECT_EQ(h.storedUploads()[0].contains("tag"), c.recordedTag.has_value());
    std::vector<std::string> warnings = h.warningsOf("upload-1");
    if (c.warningPrefix) {
      ASSERT_EQ(warnings.size(), 1u);
      // rfind() with position 0 can match only at the very start, so this is a prefix test.
      EXPECT_EQ(warnings[0].rfind(*c.warningPrefix, 0), 0u) << warnings[0];
      // The warning reaches "runs.json" with the usual delayed save.
      Json stored = Json::parse(h.dir.read("runs.json"));
      // Stays false if the run is not in the file at all, so a missing run fails just like a wrong
      // list.
      bool found = false;
      for (const Json& run : stored["runs"]) {
        if (run["id"] == "upload-1") found = run["warnings"] == Json::array({warnings[0]});
      }
      EXPECT_TRUE(found);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    if (c.push && c.recordedTag) {
      // Asks the remote itself, as the local repository has the tag even when a push fails.
      EXPECT_NE(sh(repo, "git ls-remote --tags origin").find("refs/tags/" + tag),
                std::string::npos);
    }
  }
}

TEST_F(UploadHistoryTest, RecordsWithoutTagWhenTaggingDoesNotApply) {
  struct Case {
    const char* name;
    std::function<void(Harness&, const std::string& commit)> setUp;
    std::optional<std::string> recordedCommit;  // expected gitCommit; "*" for the build's
  };
  // Each setUp runs once build and upload are in the list, just before finish(). The first two
  // cases take away the source of the commit, so the record has none; the last two keep the commit
  // and only stop the tag.
  const std::vector<Case> cases = {
      {"related build run no longer in the list",
       [](Harness& h, const std::string&) { h.runs.remove("build-1"); }, std::nullopt},
      {"build run without commit",
       [](Harness& h, const std::string&) { h.addBuild("build-1", std::nullopt); }, std::nullopt},
      {"tagging off", [](Harness& h, const std::string&) { h.settings.tagAfterUpload = false; },
       "*"},
      {"project gone", [](Harness& h, const std::string&) { h.projects.clear(); }, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    fs::path repo = h.dir / "repo";
    std::vector<std::string> commits = makeRepo(repo);
    h.addProject("demo", repo.string());
    h.addBuild("build-1", commits[1]);
    BuildRun upload = h.addUpload("upload-1", "build-1");
    c.setUp(h, commits[1]);
    h.finish(upload);

    ASSERT_EQ(h.notifier.value().size(), 1u) << "exactly one entry";
    const UploadRecord& record = h.notifier.value()[0];
    EXPECT_EQ(record.tag, std::nullopt);
    std::optional<std::string> expectedCommit = c.recordedCommit;
    // The hash is known only once makeRepo() has run, so the table holds "*" in its place.
    if (expectedCommit == "*") expectedCommit = commits[1];
    EXPECT_EQ(record.gitCommit, expectedCommit);
    EXPECT_EQ(h.storedUploads().size(), 1u);
    EXPECT_TRUE(h.gitCalls().empty()) << "no git command";
    EXPECT_TRUE(h.warningsOf("upload-1").empty());
    EXPECT_EQ(sh(repo, "git tag -l"), "");
  }
}

TEST_F(UploadHistoryTest, OnlySuccessfulUploadsWithAPendingEntryAreRecorded) {
  struct Case {
    const char* name;
    RunStatus status;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"failed", RunStatus::failed, true},
      {"cancelled", RunStatus::cancelled, true},
      {"no pending entry", RunStatus::success, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Neither the project nor build-1 exists here; with tagging off, only the status and the
    // pending entry decide the outcome.
    h.settings.tagAfterUpload = false;
    BuildRun upload = h.addUpload("upload-1", "build-1");
    h.addUpload("upload-2", "build-1");
    // An upload queued before a restart has no entry.
    if (!c.pending) upload.id = "upload-before-restart";
    upload.status = c.status;
    h.finish(upload);
    EXPECT_TRUE(h.notifier.value().empty());
    EXPECT_FALSE(fs::exists(h.dir / "uploads.json"));
    // In the case without a pending entry the finished run has another id, so upload-1 keeps its
    // entry and the check does not apply. upload-2 never finishes and has to stay in every case.
    EXPECT_FALSE(h.notifier.pendingUploads().contains("upload-1") && c.pending)
        << "a finished run ends its entry";
    EXPECT_TRUE(h.notifier.pendingUploads().contains("upload-2"));
  }
}

TEST_F(UploadHistoryTest, AnUploadWithoutFinishTimeIsDatedNow) {
  Harness h;
  h.settings.tagAfterUpload = false;
  BuildRun upload = h.addUpload("upload-1", "build-1");
  upload.finishedAt.reset();
  // The exact time is unknown, so the clock is read on both sides of finish() and the record has
  // to lie between, bounds included.
  TimePoint before = std::chrono::system_clock::now();
  h.finish(upload);
  TimePoint after = std::chrono::system_clock::now();
  ASSERT_EQ(h.notifier.value().size(), 1u);
  EXPECT_GE(h.notifier.value()[0].uploadedAt, before);
  EXPECT_LE(h.notifier.value()[0].uploadedAt, after);
}

TEST_F(UploadHistoryTest, AnEleventhUploadToOneStoreDropsTheOldest) {
  Harness h;
  h.settings.tagAfterUpload = false;
  UploadRecord other;
  other.projectId = "demo";
  other.store = StoreTarget::appStore;
  other.uploadedAt = utcTime(2024, 1, 1);
  // Older than all the uploads below, yet it has to survive: the limit of ten counts per store,
  // not over the whole history.
  h.notifier.record(other);

  for (int i = 1; i <= 11; ++i) {
    std::string id = "upload-" + std::to_string(i);
    BuildRun upload = h.addUpload(id.c_str(), "build-1");
    upload.buildNumber = i;
    upload.finishedAt = utcTime(2024, 5, 1, 10, i);
    h.finish(upload);
  }
  std::vector<int64_t> builds;
  for (const UploadRecord& record : h.notifier.value()) {
    if (record.store == StoreTarget::googlePlay) builds.push_back(record.buildNumber.value_or(0));
  }
  // Newest first. Build 1 is dropped when build 11 arrives, leaving ten for Google Play and, with
  // the one App Store record, eleven in all.
  EXPECT_EQ(builds, (std::vector<int64_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_EQ(h.notifier.value().size(), 11u) << "the other store keeps its upload";
  EXPECT_EQ(h.storedUploads().size(), 11u);

  // The second harness starts with a history and folder of its own, so equality shows that the
  // records survive the way through the file.
  Harness reloaded;
  fs::copy_file(h.dir / "uploads.json", reloaded.dir / "uploads.json");
  reloaded.notifier.load();
  EXPECT_EQ(reloaded.notifier.value(), h.notifier.value());
}

TEST_F(UploadHistoryTest, LoadsAMissingOrDamagedFileAsAnEmptyHistory) {
  for (const char* content : {"", "{ kaputt"}) {
    SCOPED_TRACE(content);
    Harness h;
    UploadRecord record;
    record.projectId = "demo";
    // Starts with one record, so an emptied history can be told from one that load() left alone.
    h.notifier.set({record});
    if (*content != '\0') h.dir.write("uploads.json", content);
    h.notifier.load();
    EXPECT_TRUE(h.notifier.value().empty());
  }
}

TEST_F(UploadHistoryTest, PendingReleaseNotesAreKeptTrimmed) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> kept;
  };
  // Notes of nothing but whitespace become nullopt, the same as no notes at all.
  const std::vector<Case> cases = {
      {"  Neu: Dunkelmodus \n", "Neu: Dunkelmodus"},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Harness h;
    h.notifier.addPendingUpload("r", PendingUpload{"Kanal", c.given, StoreTarget::macos});
    EXPECT_EQ(h.notifier.pendingUploads().at("r"),
              (PendingUpload{"Kanal", c.kept, StoreTarget::macos}))
        << c.given.value_or("(none)");
  }
}

TEST(UploadHistoryOnAPool, RecordsAreWrittenOnThePoolAndTheNewestHistoryWins) {
  TempDir dir;
  asio::io_context context;
  asio::thread_pool pool(2);
  RunsRepository runsRepository{dir / "runs.json"};
  RunsNotifier runs{context.get_executor(), runsRepository, 10ms};
  UploadHistoryRepository repository{dir / "uploads.json"};
  // The executor as last argument moves the file writes to the pool. The loop is never run here,
  // so the writes must not depend on it.
  UploadHistoryNotifier notifier{
      repository,
      runs,
      [] { return AppSettings{}; },
      [](std::string_view) -> std::optional<Project> { return std::nullopt; },
      [] { return GitService(ShellMode::direct, {}, "git"); },
      pool.get_executor()};
  for (int i = 0; i < 12; ++i) {
    UploadRecord record;
    record.projectId = "demo";
    // Twelve records make six per store, below the limit of ten, so none is dropped.
    record.store = i % 2 == 0 ? StoreTarget::googlePlay : StoreTarget::appStore;
    record.uploadedAt = utcTime(2024, 5, 1, 10, i);
    record.buildNumber = i;
    notifier.record(record);
  }
  // join() waits for the writes still queued; reading earlier could find an older history. A new
  // repository object then loads the file, so the comparison rests on what was written.
  pool.join();
  EXPECT_EQ(UploadHistoryRepository(dir / "uploads.json").load().records, notifier.value());
  EXPECT_EQ(notifier.value().size(), 12u);
}

}  // namespace
}  // namespace anvilo
