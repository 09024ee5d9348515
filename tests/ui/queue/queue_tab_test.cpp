// The queue tab against a real backend (sleeping command runs, one build at a
// time) and, for the texts of rare entries, against scripted queue events.
#include "ui/queue/queue_tab.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "client/live_project.h"
#include "client/settle.h"
#include "models/queue_info.h"
#include "support/live_backend.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/log/log_view.h"
#include "ui/queue/batch_build_dialog.h"
#include "ui/queue/queue_texts.h"
#include "ui/shell/shell_harness.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// A shown window holding the tab and a toast host.
struct QueueWindow {
  // Builds the window around a state that must outlive it. Whatever the state already holds, or
  // receives later, is what the tab shows; the tests therefore create it after load() or before
  // publishing events.
  explicit QueueWindow(client::ClientState& state) {
    window = std::make_unique<QWidget>();
    window->resize(1000, 760);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback stands in for switching to the build tab; the tests only count its calls. The
    // window owns the tab through the layout, so the raw pointer is valid as long as the window
    // is.
    tab = new QueueTab(state, [this] { ++buildTabCalls; });
    layout->addWidget(tab);
    new ToastHost(window.get(), std::chrono::seconds(30));
    window->show();
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  // False both for a widget that does not exist and for one that is hidden. A widget is visible
  // only if its parents are too, which is why the constructor shows the window.
  bool shown(const char* name) const {
    QWidget* widget = find(name);
    return widget && widget->isVisible();
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
  // The cards the tab holds now (one it let go has no parent any more),
  // top to bottom.
  std::vector<QWidget*> cards(const char* name) const {
    const QList<QWidget*> found = window->findChildren<QWidget*>(QString::fromLatin1(name));
    return {found.begin(), found.end()};
  }
  // The run ids of the waiting cards, top to bottom.
  std::vector<std::string> waitingIds() const {
    std::vector<std::string> ids;
    for (QWidget* card : cards("waitingCard")) {
      ids.push_back(card->property("runId").toString().toStdString());
    }
    return ids;
  }
  // Null once the entry is no longer waiting. Fetch the card again after each change of the queue
  // instead of keeping the pointer, because the tab may have let the old card go.
  QWidget* waitingCard(const std::string& runId) const {
    for (QWidget* card : cards("waitingCard")) {
      if (card->property("runId").toString().toStdString() == runId) return card;
    }
    return nullptr;
  }

  std::unique_ptr<QWidget> window;
  QueueTab* tab = nullptr;
  int buildTabCalls = 0;
};

// The label has to exist in the card, as its text is read without a check.
QString child(QWidget* card, const char* name) {
  return card->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

QToolButton* button(QWidget* card, const char* name) {
  return card->findChild<QToolButton*>(QString::fromLatin1(name));
}

class QueueTabLive : public ::testing::Test {
 protected:
  // The commands sleep for 30 seconds, so whatever a test leaves running or waiting is cleared
  // here.
  void TearDown() override { emptyLiveQueue(live); }

  void load() {
    // The socket's first connection reloads every mirror; those answers
    // arrive before the loads below.
    ASSERT_TRUE(settledValue(live.transport().waitForEvents(std::chrono::seconds(10))));
    settledValue(state.config().load());
    settledValue(state.buildQueue().load());
  }
  // Looks at the client's mirror, not at the backend. A run that is not in the mirror, because it
  // has not arrived yet or has already left, counts as not having the status.
  bool statusIs(const std::string& runId, RunStatus status) {
    for (const QueueEntryInfo& entry : state.buildQueue().state()) {
      if (entry.run.id == runId) return entry.run.status == status;
    }
    return false;
  }

  // One more round trip, so that the answers of the actions' requests (which
  // nobody awaits) have arrived before the client goes.
  void settleRequests() { settledValue(state.buildQueue().load()); }

  LiveBackend live;
  // Declared after live, whose client it uses, and so destroyed before it.
  client::ClientState state{live.sharedClient()};
};

TEST_F(QueueTabLive, AnEmptyQueueLeadsToTheBuildTabAndTheBatchDialog) {
  load();
  QueueWindow ui(state);
  ASSERT_TRUE(ui.shown("queueEmpty"));
  EXPECT_FALSE(ui.shown("queueList"));
  EXPECT_EQ(ui.text("queueEmptyText"), "Die Warteschlange ist leer.");
  EXPECT_EQ(ui.text("queueEmptyHint"),
            "Im Tab „Build\" lassen sich mit „Zur Warteschlange\" mehrere Builds hintereinander "
            "einreihen – auch über Projekte hinweg.");

  ui.find<QPushButton>("queueToBuildTab")->click();
  EXPECT_EQ(ui.buildTabCalls, 1);
  ui.find<QPushButton>("queueEnqueueAllEmpty")->click();
  // Searched below the window, since the tab opens the dialog as a descendant of it.
  auto* dialog = ui.window->findChild<BatchBuildDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  saveSnapshot(*ui.window, "queue_tab_empty_light");
  dialog->reject();
}

TEST_F(QueueTabLive, RunningCardFollowsTheLogAndWaitingEntriesMoveAndLeave) {
  addLiveProject(live, "demo");
  addLiveProject(live, "other");
  // With one build at a time the first run takes the slot and the next two wait in the order they
  // were started. The two echo lines give the log something to show before the sleep keeps the run
  // alive.
  const std::string running =
      startLiveCommands(live, "demo", "echo 'Zeile eins'; echo 'Zeile zwei'; sleep 30");
  const std::string first = startLiveCommands(live, "demo", "sleep 30");
  // A second project shows that one queue holds entries across projects.
  const std::string second = startLiveCommands(live, "other", "sleep 30");
  load();
  QueueWindow ui(state);
  // Starting and listing reach the client through events, so both the status and the cards are
  // waited for before anything is compared.
  ASSERT_TRUE(waitUntil([&] { return statusIs(running, RunStatus::running); }));
  ASSERT_TRUE(waitUntil([&] { return ui.waitingIds().size() == 2; }));

  EXPECT_TRUE(ui.shown("queueList"));
  EXPECT_EQ(ui.text("queueCounts"), "1 laufend · 2 wartend");
  EXPECT_TRUE(ui.shown("queueCancelWaiting"));
  EXPECT_TRUE(ui.shown("queueCancelAll"));
  EXPECT_TRUE(ui.shown("queueWaitingHeader"));
  EXPECT_EQ(ui.waitingIds(), (std::vector<std::string>{first, second}));

  // The running card and its live log.
  const std::vector<QWidget*> cards = ui.cards("runningCard");
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0]->property("runId").toString().toStdString(), running);
  EXPECT_EQ(child(cards[0], "runningTitle"), "Demo · Eigene Befehle");
  auto* log = cards[0]->findChild<LogView*>(QStringLiteral("runningLog"));
  // Checked here because the wait below reads the buffer without asking again.
  ASSERT_TRUE(log && log->buffer());
  EXPECT_EQ(log->height(), 260);
  // The output arrives while the run goes on. Waiting for the second line shows that the log keeps
  // following and does not stop at its first content.
  ASSERT_TRUE(waitUntil([&] {
    for (const LogLine& line : log->buffer()->lines()) {
      if (line.text() == "Zeile zwei") return true;
    }
    return false;
  }));

  // Positions and move flags: the first cannot go up, the last not down.
  QWidget* firstCard = ui.waitingCard(first);
  QWidget* secondCard = ui.waitingCard(second);
  EXPECT_EQ(child(firstCard, "waitingPosition"), "1.");
  EXPECT_EQ(child(secondCard, "waitingPosition"), "2.");
  EXPECT_FALSE(button(firstCard, "waitingUp")->isEnabled());
  EXPECT_TRUE(button(firstCard, "waitingDown")->isEnabled());
  EXPECT_TRUE(button(secondCard, "waitingUp")->isEnabled());
  EXPECT_FALSE(button(secondCard, "waitingDown")->isEnabled());
  spinFor(50);
  saveSnapshot(*ui.window, "queue_tab_light");
  applyTheme(*ui.window, buildBrandTheme(Brightness::dark));
  spinFor(50);
  saveSnapshot(*ui.window, "queue_tab_dark");
  applyTheme(*ui.window, buildBrandTheme(Brightness::light));

  // Moving asks the backend; the new order comes with its event.
  button(ui.waitingCard(first), "waitingDown")->click();
  // The click alone changes nothing that can be checked at once: the order turns from first,
  // second into second, first only when the backend's event has come in.
  ASSERT_TRUE(waitUntil([&] {
    return ui.waitingIds() == std::vector<std::string>{second, first};
  }));
  EXPECT_EQ(child(ui.waitingCard(second), "waitingPosition"), "1.");

  // Taking one out ends it as cancelled; the single one left cannot move.
  button(ui.waitingCard(second), "waitingRemove")->click();
  ASSERT_TRUE(waitUntil([&] { return ui.waitingIds() == std::vector<std::string>{first}; }));
  // Asked from the backend, because the entry has left the queue and its mirror.
  EXPECT_EQ(liveRunStatus(live, second), "cancelled");
  EXPECT_EQ(ui.text("queueCounts"), "1 laufend · 1 wartend");
  QWidget* last = ui.waitingCard(first);
  // A single entry is first and last at once, so both directions are off.
  EXPECT_FALSE(button(last, "waitingUp")->isEnabled());
  EXPECT_FALSE(button(last, "waitingDown")->isEnabled());
  EXPECT_TRUE(button(last, "waitingRemove")->isEnabled());

  // Cancelling the running build lets the waiting one start: one running,
  // none waiting, no heading, no "Wartende verwerfen".
  ui.cards("runningCard")[0]->findChild<QPushButton*>(QStringLiteral("runningCancel"))->click();
  // The longer limit covers the cancelled command coming to its end before the next one can start.
  ASSERT_TRUE(waitUntil([&] { return statusIs(first, RunStatus::running); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return ui.waitingIds().empty(); }));
  EXPECT_EQ(liveRunStatus(live, running), "cancelled");
  EXPECT_EQ(ui.text("queueCounts"), "1 laufend · 0 wartend");
  EXPECT_TRUE(ui.shown("queueCancelAll"));
  EXPECT_FALSE(ui.shown("queueCancelWaiting"));
  EXPECT_FALSE(ui.shown("queueWaitingHeader"));
  // The card of the cancelled run and that of the new one change over through events, so the count
  // is awaited before the run id is read.
  ASSERT_TRUE(waitUntil([&] { return ui.cards("runningCard").size() == 1; }));
  EXPECT_EQ(ui.cards("runningCard")[0]->property("runId").toString().toStdString(), first);

  // "Alles abbrechen" empties the queue; the view falls back to its note.
  ui.find<QPushButton>("queueCancelAll")->click();
  // The same limit as above, since the running command has to end before the queue is empty.
  ASSERT_TRUE(waitUntil([&] { return ui.shown("queueEmpty"); }, 20000));
  EXPECT_TRUE(ui.cards("runningCard").empty());
  settleRequests();
}

TEST_F(QueueTabLive, DiscardingTheWaitingKeepsTheRunningBuild) {
  addLiveProject(live, "demo");
  const std::string running = startLiveCommands(live, "demo", "sleep 30");
  const std::string waiting = startLiveCommands(live, "demo", "sleep 30");
  load();
  QueueWindow ui(state);
  // One waiting card means that the other run already holds the slot, so the click below has
  // exactly one entry to discard.
  ASSERT_TRUE(waitUntil([&] { return ui.waitingIds().size() == 1; }));
  ui.find<QPushButton>("queueCancelWaiting")->click();
  ASSERT_TRUE(waitUntil([&] { return ui.waitingIds().empty(); }));
  EXPECT_EQ(liveRunStatus(live, waiting), "cancelled");
  // The status comes from the backend, so this proves that the build itself goes on and not merely
  // that its card is still there.
  EXPECT_EQ(liveRunStatus(live, running), "running");
  EXPECT_EQ(ui.cards("runningCard").size(), 1U);
  settleRequests();
}

// Entries the live backend rarely shows, published as queue events.
TEST(QueueTabScripted, OnlyWaitingEntriesAndTheirTexts) {
  // No backend runs here: the events are published by hand through the scripted transport, which
  // allows entries with missing names, version or platform.
  ScriptedClient client;
  QueueWindow ui(client.state);
  BuildRun clean = makeRun("r1", "kunde", RunStatus::queued);
  clean.projectName = "Kunde";
  clean.presetName = "Release";
  clean.platform = BuildPlatform::android;
  clean.versionName = "1.2.0";
  clean.buildNumber = 7;
  // Only ids are set, no names, version or platform, so each text of this card has to use its
  // fallback.
  BuildRun bare = makeRun("r2", "ohne-name", RunStatus::queued);
  bare.presetId = "preset-id";
  QueueEntryInfo cleanEntry{.run = clean, .kind = RunKind::clean, .label = "Aufräumen"};
  // The pre-steps are deliberately out of order: pod install, pub get, clean go in, and the card
  // must list clean, pub get, pod install.
  QueueEntryInfo bareEntry{.run = bare,
                           .kind = RunKind::build,
                           .label = "Build",
                           .preSteps = {PreStep::podInstall, PreStep::pubGet, PreStep::clean}};
  // The event carries the whole queue as an array, and its order gives the positions.
  client.transport->publish("queue", Json::array({cleanEntry.toJson(), bareEntry.toJson()}));
  ASSERT_TRUE(waitUntil([&] { return ui.waitingIds().size() == 2; }));

  EXPECT_EQ(ui.text("queueCounts"), "0 laufend · 2 wartend");
  EXPECT_TRUE(ui.shown("queueCancelWaiting"));
  // Nothing is running, so discarding the waiting entries is the only bulk action on offer.
  EXPECT_FALSE(ui.shown("queueCancelAll"));
  EXPECT_TRUE(ui.cards("runningCard").empty());
  QWidget* first = ui.waitingCard("r1");
  EXPECT_EQ(child(first, "waitingPosition"), "1.");
  EXPECT_EQ(child(first, "waitingTitle"), "Kunde · Release");
  EXPECT_EQ(child(first, "waitingDetail"), "Aufräumen · Android");
  QWidget* second = ui.waitingCard("r2");
  // Without names the title falls back to the project id and the preset id.
  EXPECT_EQ(child(second, "waitingTitle"), "ohne-name · preset-id");
  // "–" stands for the missing version and "Sonstige" for the missing platform.
  EXPECT_EQ(child(second, "waitingDetail"),
            "– · Sonstige · Pre-Steps: clean, pub get, pod install");
}

TEST(QueueTexts, RunLines) {
  BuildRun run;
  run.projectId = "p";
  run.presetId = "s";
  run.platform = BuildPlatform::ios;
  // Each case gives the text of the same run twice, once as a waiting entry and once as a running
  // one. The waiting text knows the kind and the pre-steps; the running text gets only the
  // BuildRun, so a clean run reads "Aufräumen · iOS" while waiting and "– · iOS" while running.
  struct Case {
    const char* name;
    RunKind kind;
    std::optional<std::string> version;
    std::optional<int64_t> number;
    std::vector<PreStep> steps;
    const char* waiting;
    const char* running;
  };
  // Version and number are joined with a plus sign: "2.0.0" and 12 give "2.0.0+12". Without a
  // number the version stands alone, as in "1.0.0", and without a version the dash takes its
  // place, so the number 3 gives "–+3".
  const std::vector<Case> cases = {
      {"build with version", RunKind::build, "2.0.0", 12, {}, "2.0.0+12 · iOS", "2.0.0+12 · iOS"},
      {"build without version", RunKind::build, {}, {}, {}, "– · iOS", "– · iOS"},
      {"clean", RunKind::clean, {}, {}, {}, "Aufräumen · iOS", "– · iOS"},
      {"upload", RunKind::upload, "1.0.0", {}, {}, "Upload · iOS", "1.0.0 · iOS"},
      {"fix with steps",
       RunKind::fix,
       {},
       3,
       {PreStep::pubUpgrade, PreStep::buildRunner, PreStep::clean},
       "Reparatur · iOS · Pre-Steps: clean, pub upgrade, build_runner",
       "–+3 · iOS"},
  };
  for (const Case& c : cases) {
    // Adds the name of the case to a failure message, as all cases share the same two checks.
    SCOPED_TRACE(c.name);
    QueueEntryInfo entry;
    entry.run = run;
    entry.run.versionName = c.version;
    entry.run.buildNumber = c.number;
    entry.kind = c.kind;
    entry.preSteps = c.steps;
    // The entry's label is left unset, so words such as "Aufräumen" or "Reparatur" must come from
    // the kind. fromUtf8 is needed because the expected texts contain characters outside ASCII.
    EXPECT_EQ(waitingRunDetail(entry), QString::fromUtf8(c.waiting));
    EXPECT_EQ(runningRunDetail(entry.run), QString::fromUtf8(c.running));
  }
  // The names are still unset here, so the ids appear; once both names are set below, they take
  // over.
  EXPECT_EQ(queueRunTitle(run), "p · s");
  run.projectName = "Projekt";
  run.presetName = "Preset";
  EXPECT_EQ(queueRunTitle(run), "Projekt · Preset");
}

}  // namespace
}  // namespace anvilo::test
