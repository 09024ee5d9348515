// The git sync bar against the real backend and real repositories: a bare
// "origin.git", the project's clone "work" and a second clone "other" that
// plays a colleague pushing to the same remote.
#include "ui/git/git_sync_bar.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/shell.h"
#include "core/strings.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/layout_check.h"
#include "ui/common/snapshot.h"
#include "ui/common/still_shown.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/git/commit_dialog.h"
#include "ui/theme/theme.h"
#include "ui/widgets/progress_circle.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own repositories, backend, client and window. Tests change the repositories
// with shell commands, work the bar through its buttons, and read the outcome from its labels, the
// toast, the banner and the repositories themselves. The members depend on one another, so their
// order of declaration, which is also the reverse order of destruction, matters.
class GitSyncBarTest : public ::testing::Test {
 protected:
  // ASSERT macros contain a return and cannot be used in a constructor, so a failed step here is
  // recorded with EXPECT and the test still runs.
  GitSyncBarTest() {
    // The backend started below inherits git's own configuration.
    setUpGitRepos(env, repos);
    // Needs origin.git from the step above. Both clones then start from the same remote history.
    sh(repos.path(), "git clone -q origin.git other");

    live = std::make_unique<LiveBackend>();
    // The settings are read, changed in two places and sent back whole, so the other values stay
    // as they were.
    Json settings = live->request("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["notifyOnFinish"] = false;
    EXPECT_EQ(live->request("PUT", "/settings", settings.dump()).status, 200);
    project.id = "demo";
    project.name = "Demo";
    project.path = work.string();
    EXPECT_EQ(live->request("PUT", "/config/projects/demo", project.toJson().dump()).status, 200);

    state = std::make_unique<client::ClientState>(live->sharedClient());
    EXPECT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    settledValue(state->buildQueue().load());

    window = std::make_unique<QWidget>();
    window->resize(900, 260);
    column = new QVBoxLayout(window.get());
    // The stretch goes in first and makeBar() inserts the bar at index 0, which keeps the bar at
    // the top with the free room below it.
    column->addStretch(1);
    // The window owns the toast host, so it outlives a deleted bar and toast() can still look at
    // it.
    new ToastHost(window.get());
    window->show();
  }

  ~GitSyncBarTest() override {
    // A stopped backend makes the client reconnect and its mirrors reload
    // again and again; with the backend back those reloads end.
    if (stopped) {
      live->restart();
      EXPECT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    }
    // Lets the rereads that a test's last step started come back, so that no
    // request is left waiting when the client goes.
    spinFor(300);
    // The bar goes with its window and holds a reference to the client state, so the window has to
    // go while `state` is still alive.
    window.reset();
    emptyLiveQueue(*live);
  }

  // A picture of the folder at the time of the call. After a later change in the repository, a
  // test has to read again and pass the result to setProject().
  GitContext contextOf(const fs::path& folder) {
    return settledValue(state->git().read(folder.string()));
  }

  // A bar on the project as the build tab shows it: after every action it
  // rereads the git state and hands it back.
  void makeBar(std::optional<GitContext> git) {
    bar = new GitSyncBar(*state, project, std::move(git), [this] {
      // Counted before the reread starts. A higher count therefore means that the action has its
      // result, not that the bar already has the new git state, and tests wait separately for
      // labels that depend on it.
      ++changedCalls;
      const Project shown = bar->project();
      // Handed back only while the bar still shows that folder, as the
      // build tab does: a test may have moved it to another one meanwhile.
      ifStillShown(bar, state->git().read(shown.path), [this, shown](GitContext git) {
        if (bar->project().path == shown.path) bar->setProject(shown, std::move(git));
      });
    });
    // The layout makes the bar a child of the window, which deletes it unless a test has done so
    // earlier.
    column->insertWidget(0, bar);
    bar->show();
  }

  // The file name doubles as the commit message, which lets tests recognise a commit in the log.
  // `git add -A` also takes in whatever else is uncommitted in the folder. Name and folder reach a
  // shell, so the name must not contain a single quote.
  void commitIn(const fs::path& folder, const std::string& file, const std::string& text) {
    writeFile(folder / file, text);
    sh(folder, "git add -A && git commit -q -m '" + file + "'");
  }
  // The second clone does not pull first, so the push is accepted only while nobody else has moved
  // the remote's main since its last push or clone.
  void remoteCommit(const std::string& file) {
    commitIn(other, file, file + "\n");
    sh(other, "git push -q origin main");
  }

  // Searches below the bar alone. The toast belongs to the window and the commit dialog is reached
  // through commitDialog(). Gives null when nothing matches.
  template <typename T = QWidget>
  T* control(const char* name) const {
    return bar->findChild<T*>(QString::fromLatin1(name));
  }
  // The text as the button shows it.
  QString label(const char* name) const {
    return shownButtonText(control<QAbstractButton>(name)->text());
  }
  bool enabled(const char* name) const { return control(name)->isEnabled(); }
  QString status() const { return control<QLabel>("gitSyncStatus")->text(); }
  // Waits up to 30 seconds for exactly this text. A timeout is recorded as a failure with the text
  // last shown, but the test goes on unless the caller looks at the return value.
  bool shows(const QString& text) {
    const bool seen = waitUntil([&] { return status() == text; }, 30000);
    EXPECT_TRUE(seen) << "status: " << status().toStdString();
    return seen;
  }
  // An empty string stands for no toast on show.
  QString toast() const {
    auto* host = window->findChild<ToastHost*>();
    QWidget* current = host->currentToast();
    return current ? current->findChild<QLabel*>(QStringLiteral("toastMessage"))->text()
                   : QString();
  }
  // Clicks `name` and waits until the action it starts has its result.
  void runAction(const char* name) {
    // The count is taken before the click and compared with that value, so the helper works for a
    // second or third action in the same test.
    const int before = changedCalls;
    control<QAbstractButton>(name)->click();
    ASSERT_TRUE(waitUntil([&] { return changedCalls > before && !bar->busyText(); }, 30000));
  }
  // Null means that there is no banner; tests use this to check that it is gone.
  QWidget* banner() const { return bar->findChild<QWidget*>(QStringLiteral("gitSyncBanner")); }

  ScopedEnv env;
  TempDir repos;
  // Both paths are built from `repos`, so it has to be declared before them.
  fs::path work = repos / "work";
  fs::path other = repos / "other";
  // `live`, `state` and `window` are destroyed in reverse, so the client state goes before the
  // backend whose client it uses.
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
  Project project;
  QPointer<GitSyncBar> bar;
  int changedCalls = 0;
  // Set by a test that stops the backend, so that the destructor starts it again before cleaning
  // up.
  bool stopped = false;
};

TEST_F(GitSyncBarTest, OutsideARepositoryTheBarTakesNoRoom) {
  fs::create_directories(repos / "plain");
  struct Case {
    const char* name;
    std::optional<GitContext> git;
  };
  const std::vector<Case> cases{{"no git state", std::nullopt},
                                {"plain folder", contextOf(repos / "plain")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer is null in the first round, and deleting null does nothing.
    delete bar;
    makeBar(c.git);
    // Gives the bar a moment to show itself by mistake before its size and visibility are checked.
    spinFor(50);
    EXPECT_FALSE(control("gitSyncContent")->isVisible());
    EXPECT_EQ(bar->sizeHint().height(), 0);
    EXPECT_FALSE(bar->syncStatus().has_value());
  }
  // Becoming a repository shows the bar and reads the comparison.
  bar->setProject(project, contextOf(work));
  EXPECT_TRUE(control("gitSyncContent")->isVisible());
  shows("Synchron mit origin/main");
}

TEST_F(GitSyncBarTest, ComparisonTextsAndButtonLabels) {
  makeBar(contextOf(work));
  // Read before the event loop runs again, so the answer cannot have replaced the waiting text
  // yet.
  EXPECT_EQ(status(), QStringLiteral("Remote-Stand wird gelesen …"));
  shows("Synchron mit origin/main");
  EXPECT_EQ(label("gitPull"), QStringLiteral("Pull"));
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Commit & Push"));
  EXPECT_EQ(control("gitFetch")->toolTip(), QStringLiteral("Remote prüfen (git fetch)"));
  saveSnapshot(*window, QStringLiteral("git_sync_bar_light"));

  // One commit of our own, three of a colleague; the fetch button finds them.
  commitIn(work, "mine.txt", "mine\n");
  // The three commits reach the remote but not the clone, which learns of them through a fetch.
  // With the one local commit this gives 3 to pull and 1 to push.
  for (const char* file : {"x.txt", "y.txt", "z.txt"}) remoteCommit(file);
  control<QAbstractButton>("gitFetch")->click();
  EXPECT_EQ(bar->busyText(), QStringLiteral("Prüfe Remote …"));
  EXPECT_EQ(status(), QStringLiteral("Prüfe Remote …"));
  EXPECT_FALSE(enabled("gitPull"));
  shows("3 neu im Remote · 1 nicht gepusht");
  EXPECT_FALSE(bar->busyText().has_value());
  EXPECT_EQ(label("gitPull"), QStringLiteral("Pull (3)"));
  // Commit unchanged in the bar's git state: the label counts the comparison.
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Push (1)"));
  // A fetch does not run the changed callback, so it has to be awaited through the status text;
  // runAction() would time out.
  EXPECT_EQ(changedCalls, 0);

  // A dirty tree counts its changed files even while the branch is ahead.
  writeFile(work / "a.txt", "a\n");
  // One new file and one edit to a tracked file make the 2 in the label, although the branch is
  // also 1 ahead.
  writeFile(work / "README.md", "changed\n");
  bar->setProject(project, contextOf(work));
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Commit & Push (2)"));
  applyTheme(*window, buildBrandTheme(Brightness::dark));
  saveSnapshot(*window, QStringLiteral("git_sync_bar_dark"));
}

TEST_F(GitSyncBarTest, ABranchWithoutUpstreamOnACleanTree) {
  // The new branch exists in the clone alone, so there is no remote branch to compare it with.
  sh(work, "git checkout -q -b topic");
  makeBar(contextOf(work));
  shows("Kein Upstream – Push legt den Branch an");
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Commit & Push"));
  control<QAbstractButton>("gitCommitPush")->click();
  ASSERT_TRUE(
      waitUntil([&] { return toast() == QStringLiteral("Keine Änderungen zum Committen."); }));
  EXPECT_TRUE(enabled("gitCommitPush"));
  EXPECT_EQ(bar->commitDialog(), nullptr);
  // The click ended without an action: no result is stored, no callback runs, and the button can
  // be used again.
  EXPECT_FALSE(bar->lastResult().has_value());
  EXPECT_EQ(changedCalls, 0);
}

TEST_F(GitSyncBarTest, ACleanTreeAheadPushesWithoutDialog) {
  commitIn(work, "one.txt", "1\n");
  commitIn(work, "two.txt", "2\n");
  makeBar(contextOf(work));
  shows("2 nicht gepusht");
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Push (2)"));
  runAction("gitCommitPush");
  EXPECT_EQ(bar->commitDialog(), nullptr);
  ASSERT_TRUE(bar->lastResult().has_value());
  EXPECT_TRUE(bar->lastResult()->ok) << bar->lastResult()->output;
  EXPECT_EQ(bar->lastResult()->message, "Gepusht.");
  EXPECT_EQ(toast(), QStringLiteral("Gepusht."));
  EXPECT_EQ(banner(), nullptr);
  // Asks the bare repository itself, so the push is proven without relying on the bar's text. The
  // newest subject is the file name given to commitIn().
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"), "two.txt");
  shows("Synchron mit origin/main");
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Commit & Push"));
}

TEST_F(GitSyncBarTest, PullBringsTheColleaguesCommits) {
  remoteCommit("news.txt");
  makeBar(contextOf(work));
  // The clone's origin/main does not hold the colleague's commit until a fetch, so the first
  // comparison still reads as in sync.
  shows("Synchron mit origin/main");
  control<QAbstractButton>("gitFetch")->click();
  shows("1 neu im Remote");
  EXPECT_EQ(label("gitPull"), QStringLiteral("Pull (1)"));

  // Clicked directly instead of through runAction(), because the state between click and answer is
  // what the next checks look at.
  control<QAbstractButton>("gitPull")->click();
  EXPECT_EQ(bar->busyText(), QStringLiteral("Hole …"));
  EXPECT_EQ(status(), QStringLiteral("Hole …"));
  EXPECT_TRUE(control<ProgressCircle>("gitSyncSpinner")->isVisible());
  for (const char* name : {"gitPull", "gitCommitPush", "gitFetch"}) EXPECT_FALSE(enabled(name));
  ASSERT_TRUE(waitUntil([&] { return changedCalls == 1 && !bar->busyText(); }, 30000));
  EXPECT_FALSE(control<ProgressCircle>("gitSyncSpinner")->isVisible());
  ASSERT_TRUE(bar->lastResult().has_value());
  EXPECT_TRUE(bar->lastResult()->ok) << bar->lastResult()->output;
  EXPECT_EQ(bar->lastResult()->message, "Neue Commits geholt.");
  EXPECT_EQ(toast(), QStringLiteral("Neue Commits geholt."));
  // The file in the working tree shows that the commits were merged and not merely fetched.
  EXPECT_TRUE(fs::exists(work / "news.txt"));
  shows("Synchron mit origin/main");
  EXPECT_EQ(label("gitPull"), QStringLiteral("Pull"));
  for (const char* name : {"gitPull", "gitCommitPush", "gitFetch"}) EXPECT_TRUE(enabled(name));
}

TEST_F(GitSyncBarTest, AFailedPullShowsItsBannerUntilTheNextAction) {
  // Both sides changed the same history: a fast-forward is impossible.
  commitIn(work, "README.md", "ours\n");
  remoteCommit("theirs.txt");
  makeBar(contextOf(work));
  // Before or after the bar's own fetch has seen the remote's commit.
  ASSERT_TRUE(waitUntil(
      [&] {
        return status() == "1 nicht gepusht" || status() == "1 neu im Remote · 1 nicht gepusht";
      },
      30000))
      << status().toStdString();
  runAction("gitPull");
  ASSERT_TRUE(bar->lastResult().has_value());
  const GitSyncResult failed = *bar->lastResult();
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.message.empty());
  EXPECT_EQ(toast().toStdString(), failed.message);
  ASSERT_NE(banner(), nullptr);
  EXPECT_EQ(banner()->findChild<QLabel*>(QStringLiteral("bannerMessage"))->text().toStdString(),
            failed.message);
  // Each line of output has its own label, so "a\nb" gives two. Empty output is handled apart
  // because split() on an empty string still returns one piece.
  const auto details = banner()->findChildren<QLabel*>(QStringLiteral("bannerDetail"));
  if (failed.output.empty()) {
    EXPECT_TRUE(details.isEmpty());
  } else {
    EXPECT_EQ(details.size(), QString::fromStdString(failed.output).split('\n').size());
  }
  saveSnapshot(*window, QStringLiteral("git_sync_bar_error"));

  // The next action clears the banner at once; it comes back with the result.
  control<QAbstractButton>("gitPull")->click();
  // Checked before the event loop runs: the old banner is gone from the bar's children at once,
  // not just hidden.
  EXPECT_EQ(banner(), nullptr);
  EXPECT_FALSE(bar->lastResult().has_value());
  ASSERT_TRUE(waitUntil([&] { return changedCalls == 2 && !bar->busyText(); }, 30000));
  EXPECT_NE(banner(), nullptr);

  // Another folder forgets the result and its banner.
  fs::create_directories(repos / "solo");
  sh(repos / "solo", "git init -q -b main && git commit -q --allow-empty -m Start");
  // The copy keeps the project's id and differs in its path alone, so it is the folder that makes
  // the bar forget the result.
  Project solo = project;
  solo.path = (repos / "solo").string();
  bar->setProject(solo, contextOf(repos / "solo"));
  EXPECT_EQ(banner(), nullptr);
  EXPECT_FALSE(bar->lastResult().has_value());
  EXPECT_FALSE(bar->syncStatus().has_value());
  shows("Kein Upstream – Push legt den Branch an");
}

TEST_F(GitSyncBarTest, CommitAndPushThroughTheDialog) {
  writeFile(work / "pubspec.yaml", "name: demo\nversion: 2.0.0+12\n");
  writeFile(work / "a.txt", "a\n");
  writeFile(work / "b.txt", "b\n");
  makeBar(contextOf(work));
  shows("Synchron mit origin/main");
  EXPECT_EQ(label("gitCommitPush"), QStringLiteral("Commit & Push (3)"));

  control<QAbstractButton>("gitCommitPush")->click();
  ASSERT_TRUE(waitUntil([&] { return bar->commitDialog() && bar->commitDialog()->isVisible(); }));
  CommitDialog* dialog = bar->commitDialog();
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("gitCommitTitle"))->text(),
            QStringLiteral("Commit & Push auf „main\""));
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("gitCommitMessage"))->text(),
            QStringLiteral("Version 2.0.0+12"));
  const auto ticks = dialog->findChildren<QCheckBox*>(QStringLiteral("gitCommitFile"));
  ASSERT_EQ(ticks.size(), 3);
  for (QCheckBox* tick : ticks) {
    // Boxes are told apart by their path property. Unticking b.txt leaves pubspec.yaml and a.txt
    // for the commit.
    if (tick->property("path").toString() == QStringLiteral("b.txt")) tick->click();
  }
  dialog->findChild<QPushButton*>(QStringLiteral("gitCommitConfirm"))->click();
  ASSERT_TRUE(waitUntil([&] { return changedCalls == 1 && !bar->busyText(); }, 30000));
  ASSERT_TRUE(bar->lastResult().has_value());
  // The hash is read from the repository after the commit and has to match the one in the message.
  const std::string hash = sh(work, "git rev-parse --short HEAD");
  EXPECT_EQ(bar->lastResult()->message, "Committet (" + hash + ") und gepusht.");
  EXPECT_EQ(toast().toStdString(), bar->lastResult()->message);
  EXPECT_EQ(sh(work, "git log -1 --format=%s"), "Version 2.0.0+12");
  EXPECT_EQ(sh(repos.path(), "git --git-dir=origin.git log -1 --format=%s main"),
            "Version 2.0.0+12");
  EXPECT_EQ(sh(work, "git status --porcelain"), "?? b.txt");
  shows("Synchron mit origin/main");
  // The callback count rises before the reread comes back, so the label needs a wait of its own.
  // The 1 is b.txt.
  ASSERT_TRUE(waitUntil([&] { return label("gitCommitPush") == "Commit & Push (1)"; }));

  // Without the switch it only commits; the branch is then one ahead.
  control<QAbstractButton>("gitCommitPush")->click();
  ASSERT_TRUE(waitUntil([&] { return bar->commitDialog() && bar->commitDialog()->isVisible(); }));
  dialog = bar->commitDialog();
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("gitCommitMessage"))->text(),
            QStringLiteral("Änderungen aus der Anvilo"));
  // b.txt is the one change left, hence the general message above; with the switch off the commit
  // stays local.
  dialog->findChild<QCheckBox*>(QStringLiteral("gitCommitPushSwitch"))->click();
  dialog->findChild<QPushButton*>(QStringLiteral("gitCommitConfirm"))->click();
  ASSERT_TRUE(waitUntil([&] { return changedCalls == 2 && !bar->busyText(); }, 30000));
  EXPECT_EQ(bar->lastResult()->message,
            "Committet (" + sh(work, "git rev-parse --short HEAD") + ").");
  shows("1 nicht gepusht");
  ASSERT_TRUE(waitUntil([&] { return label("gitCommitPush") == "Push (1)"; }));

  // Cancelling the dialog does nothing.
  writeFile(work / "c.txt", "c\n");
  // c.txt was written after the bar's last reread, when its label still said "Push (1)". The
  // dialog opens all the same, so the choice between pushing and asking rests on the tree at the
  // time of the click.
  control<QAbstractButton>("gitCommitPush")->click();
  ASSERT_TRUE(waitUntil([&] { return bar->commitDialog() && bar->commitDialog()->isVisible(); }));
  bar->commitDialog()->findChild<QPushButton*>(QStringLiteral("gitCommitCancel"))->click();
  // Leaves time for an unwanted action to show up before the checks that nothing has changed.
  spinFor(300);
  EXPECT_EQ(changedCalls, 2);
  EXPECT_FALSE(bar->busyText().has_value());
  EXPECT_EQ(sh(work, "git status --porcelain"), "?? c.txt");
  EXPECT_TRUE(enabled("gitCommitPush"));
}

TEST_F(GitSyncBarTest, ABuildOfTheFolderBlocksTheButtons) {
  makeBar(contextOf(work));
  shows("Synchron mit origin/main");
  // The command runs far longer than the checks need; cancelling the queue below ends it early.
  const std::string runId = startLiveCommands(*live, "demo", "sleep 30");
  ASSERT_TRUE(waitUntil([&] { return !enabled("gitPull"); }, 10000));
  for (const char* name : {"gitPull", "gitCommitPush", "gitFetch"}) EXPECT_FALSE(enabled(name));
  // Only the queue blocks: the comparison stays in view.
  EXPECT_EQ(status(), QStringLiteral("Synchron mit origin/main"));
  EXPECT_FALSE(control<ProgressCircle>("gitSyncSpinner")->isVisible());

  live->request("POST", "/queue/cancel-all");
  ASSERT_TRUE(waitUntil([&] { return enabled("gitPull"); }, 20000));
  for (const char* name : {"gitPull", "gitCommitPush", "gitFetch"}) EXPECT_TRUE(enabled(name));
}

TEST_F(GitSyncBarTest, AnswersForAnotherFolderAreDropped) {
  fs::create_directories(repos / "solo");
  sh(repos / "solo", "git init -q -b main && git commit -q --allow-empty -m Start");
  Project solo = project;
  solo.path = (repos / "solo").string();
  makeBar(contextOf(work));
  shows("Synchron mit origin/main");

  // The fetch of the old folder is still away when the folder changes.
  control<QAbstractButton>("gitFetch")->click();
  // No event loop runs between the click and this call, so the fetch's answer cannot have been
  // handled yet.
  bar->setProject(solo, contextOf(repos / "solo"));
  ASSERT_TRUE(waitUntil([&] { return !bar->busyText() && bar->syncStatus().has_value(); }, 15000));
  // The new folder's comparison is in, but the old fetch may still answer; this gives it time to
  // overwrite the status if the bar let it.
  spinFor(300);
  // A default status is what a repository without an upstream gives, so nothing of the old
  // folder's comparison is left.
  EXPECT_EQ(bar->syncStatus(), GitSyncStatus{});
  EXPECT_EQ(status(), QStringLiteral("Kein Upstream – Push legt den Branch an"));

  // Back on the project, a new commit reads again and keeps the old
  // comparison meanwhile.
  bar->setProject(project, contextOf(work));
  shows("Synchron mit origin/main");
  commitIn(work, "new.txt", "n\n");
  bar->setProject(project, contextOf(work));
  EXPECT_EQ(status(), QStringLiteral("Synchron mit origin/main"));
  shows("1 nicht gepusht");
}

TEST_F(GitSyncBarTest, RequestsWithoutAnswerGiveTheButtonsBack) {
  makeBar(contextOf(work));
  shows("Synchron mit origin/main");
  live->stop();
  // Set right after the stop, so the destructor restarts the backend even if a later ASSERT ends
  // the test.
  stopped = true;

  control<QAbstractButton>("gitFetch")->click();
  ASSERT_TRUE(waitUntil([&] { return !bar->busyText(); }, 15000));
  // A fetch without an answer leaves the last known comparison in place.
  EXPECT_EQ(status(), QStringLiteral("Synchron mit origin/main"));

  // The changed callback runs for a failed pull as well, which is what lets runAction() return
  // here.
  runAction("gitPull");
  ASSERT_TRUE(bar->lastResult().has_value());
  EXPECT_FALSE(bar->lastResult()->ok);
  EXPECT_FALSE(bar->lastResult()->message.empty());
  EXPECT_NE(banner(), nullptr);
  EXPECT_TRUE(enabled("gitPull"));

  control<QAbstractButton>("gitCommitPush")->click();
  ASSERT_TRUE(waitUntil([&] { return enabled("gitCommitPush"); }, 15000));
  // With the backend gone the dialog does not open, and the button still has to come back.
  EXPECT_EQ(bar->commitDialog(), nullptr);
  EXPECT_FALSE(toast().isEmpty());
}

TEST_F(GitSyncBarTest, ABarRemovedBeforeTheAnswerIgnoresIt) {
  remoteCommit("late.txt");
  makeBar(contextOf(work));
  shows("Synchron mit origin/main");
  control<QAbstractButton>("gitPull")->click();
  // Deleting the bar also sets the QPointer to null, so the helpers that go through `bar` must not
  // be called from here on.
  delete bar;
  // The pull still runs in the backend; its answer finds nobody.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(work / "late.txt"); }, 30000));
  // The file can appear before the backend has sent its answer, so the test waits a little longer
  // for the answer to arrive.
  spinFor(300);
  EXPECT_EQ(changedCalls, 0);
  // The toast host is still there, so an empty toast shows that the late result was not reported.
  EXPECT_TRUE(toast().isEmpty());
}

}  // namespace
}  // namespace anvilo::test
