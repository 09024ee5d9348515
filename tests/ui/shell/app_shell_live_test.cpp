// The shell against a real backend worker: real builds (sleeping commands)
// in the queue, the close sequence cancelling them and saving the history, a
// backend that has gone, and a damaged run history found at start.
#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/live_project.h"
#include "client/settle.h"
#include "support/live_backend.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

// The UI side of a live backend: its client state and queue mirror, loaded.
struct LiveClient {
  explicit LiveClient(LiveBackend& live) : state(live.sharedClient()), queue(state.buildQueue()) {}
  void load() {
    settledValue(state.config().load());
    settledValue(state.runs().load());
    settledValue(queue.load());
  }
  // Must stay declared before queue: members are initialised in declaration order, and queue is
  // bound to what state.buildQueue() returns.
  client::ClientState state;
  client::BuildQueue& queue;
};

class AppShellLive : public ::testing::Test {
 protected:
  // Builds left over from a test are cleared through the backend, which is impossible once a test
  // has stopped it.
  void TearDown() override {
    if (!stopped) emptyLiveQueue(live);
  }
  LiveBackend live;
  // Has to be set by hand by a test that calls live.stop(); nothing else here changes it.
  bool stopped = false;
};

TEST_F(AppShellLive, ClosingCancelsTheRealBuildsAndSavesTheHistory) {
  addLiveProject(live, "demo");
  const std::string running = startLiveCommands(live, "demo", "sleep 30");
  const std::string waiting = startLiveCommands(live, "demo", "sleep 30");
  LiveClient client(live);
  client.load();
  ShellWindow ui(client.state);
  // active() counts the running build too, so two active with one running leaves one queued, which
  // is the number the status label shows next.
  ASSERT_TRUE(waitUntil(
      [&] { return client.queue.currentlyRunning() && client.queue.active().size() == 2; }));
  EXPECT_EQ(ui.find<QLabel>("statusQueued")->text(), "1 in der Warteschlange");

  ui.shell->onWindowClose();
  // The question is there as soon as onWindowClose() returns, so no wait is needed. Its count of 2
  // covers the running and the queued build. Closing goes on only after the answer.
  ASSERT_TRUE(ui.openConfirm());
  EXPECT_EQ(ui.confirmText("confirmMessage"),
            "Es laufen noch 2 Builds. Beim Schließen wird er abgebrochen. Trotzdem beenden?");
  ui.answerConfirm("confirmAccept");
  ASSERT_TRUE(waitUntil([&] { return ui.closeCalls == 1; }, 20000));

  // The queued build is already cancelled when the window may close, so it is checked at once. The
  // running one has a process to end and may take longer, hence the wait.
  EXPECT_EQ(liveRunStatus(live, waiting), "cancelled");
  ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, running) == "cancelled"; }, 20000));
  // The history was written when the shell let the window close.
  std::ifstream file(live.paths().runsFile());
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(written.find(waiting), std::string::npos);
}

TEST_F(AppShellLive, CancelShortcutStopsAnotherProjectsRunningBuild) {
  addLiveProject(live, "demo");
  addLiveProject(live, "other");
  const std::string running = startLiveCommands(live, "other", "sleep 30");
  LiveClient client(live);
  client.load();
  ShellWindow ui(client.state);
  // The selected project has no builds, so the shortcut must find the running build of the other
  // project and not go by the selection.
  client.state.selection().setSelectedProjectId("demo");
  ASSERT_TRUE(waitUntil([&] { return client.queue.currentlyRunning().has_value(); }));

  ui.press("cancelActiveShortcut");
  EXPECT_TRUE(waitUntil([&] { return liveRunStatus(live, running) == "cancelled"; }, 20000));
  // The backend's status and the client's mirror change separately. The ready label is checked
  // only after the mirror shows no active builds.
  EXPECT_TRUE(waitUntil([&] { return !client.queue.hasActiveBuilds(); }));
  EXPECT_TRUE(ui.find("statusReady")->isVisible());
}

TEST_F(AppShellLive, WhenTheBackendIsGoneItAsksWhetherToCloseAnyway) {
  LiveClient client(live);
  client.load();
  ShellWindow ui(client.state);
  // Stopped only after the client has loaded and the window exists, so the failure first shows
  // when closing tries to save the history.
  live.stop();
  stopped = true;

  ui.shell->onWindowClose();
  // With no builds active there is no cancel question; this dialog comes from the failed save and
  // therefore needs a wait, unlike the one about running builds.
  ASSERT_TRUE(waitUntil([&] { return ui.openConfirm() != nullptr; }, 20000));
  EXPECT_EQ(ui.confirmText("confirmTitle"), "Trotzdem schließen?");
  // Only the start is compared, because the reason after the colon depends on how the connection
  // failed.
  EXPECT_TRUE(
      ui.confirmText("confirmMessage").startsWith("Die Build-Historie ließ sich nicht sichern: "))
      << ui.confirmText("confirmMessage").toStdString();
  EXPECT_EQ(ui.closeCalls, 0);
  ui.answerConfirm("confirmAccept");
  EXPECT_EQ(ui.closeCalls, 1);
}

TEST_F(AppShellLive, ADamagedRunHistoryIsReportedForTheWholeRun) {
  {
    // The inner scope closes the stream, so the cut-off JSON is on disk before the restart makes
    // the backend read the file.
    std::ofstream damaged(live.paths().runsFile(), std::ios::trunc);
    damaged << "[{\"id\": ";
  }
  live.restart();
  LiveClient client(live);
  client.load();
  ShellWindow ui(client.state);

  auto* banner = ui.find("bannerRunsBackup");
  // Stops the test here if the banner is absent, since the pointer is dereferenced below.
  ASSERT_TRUE(banner);
  const std::string backup = client.state.runs().corruptBackupPath().value_or("");
  EXPECT_TRUE(std::filesystem::exists(backup)) << backup;
  EXPECT_EQ(banner->findChild<QLabel*>("bannerMessage")->text().toStdString(),
            "runs.json war beschädigt und wurde gesichert nach " + backup +
                ". Die Historie startet leer.");
}

}  // namespace
}  // namespace anvilo::test
