/*
 * Seeds a running backend with hand-made runs and checks that the pending tab lists the builds
 * whose checklists still have open steps, and that ticking, grouping, collapsing and scrolling
 * behave. The widget tests call seed() first, which writes the run list, restarts the backend and
 * loads the client state, and then open(), which builds the tab on that state with recording
 * callbacks. From there a tick travels from the widget through the client's mirror to the backend,
 * and the tests poll both ends because answers and events arrive later. The static text and
 * grouping functions are tested without any backend.
 */
#include "ui/pending/pending_tab.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "ui/common/formatting.h"
#include "ui/common/snapshot.h"
#include "ui/history/history_live.h"
#include "ui/pending/pending_card.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// `done` defaults to false, so a bare label in braces such as {"Upload"} is an open item and
// {"Getestet", true} a ticked one.
struct Item {
  std::string label;
  bool done = false;
};

// A finished run kept in the history; the items' keys are "k1", "k2", ….
BuildRun keptRun(std::string id, std::string projectId, std::optional<std::string> projectName,
                 std::vector<Item> items, int hour, RunStatus status = RunStatus::success,
                 RunKind kind = RunKind::build) {
  BuildRun run;
  run.id = std::move(id);
  run.projectId = std::move(projectId);
  // Without a name, the tab has to fall back on the project id.
  run.projectName = std::move(projectName);
  run.presetId = "apk";
  run.presetName = "Android APK";
  run.status = status;
  run.kind = kind;
  run.versionName = "1.2.3";
  run.buildNumber = 4;
  const std::string start = "2025-03-05T" + std::to_string(hour) + ":07:00.000";
  run.startedAt = *parseIsoDateTime(start);
  // Set before the checklist is filled, because ticked items take this time as the moment they
  // were ticked.
  run.finishedAt = run.startedAt + 2min;
  int index = 0;
  for (Item& item : items) {
    const std::string key = "k" + std::to_string(++index);
    // A ticked item gets a tick time and an open one none, so flag and time agree in the seeded
    // data.
    run.checklist.push_back(
        ChecklistItem{key, std::move(item.label), item.done,
                      item.done ? std::optional<TimePoint>(run.finishedAt) : std::nullopt});
  }
  return run;
}

// The builds "a1" (Kunde, newest), "b" (Zwei) and "a2" (Kunde, oldest).
std::vector<BuildRun> threeBuilds() {
  // "b" lies between the two builds of "kunde", so the two groupings give different orders: a1, b,
  // a2 by time and a1, a2, b by project.
  return {keptRun("a1", "kunde", "Kunde", {{"Getestet"}, {"Upload"}}, 12),
          keptRun("b", "zwei", "Zwei", {{"Getestet", true}, {"Upload"}}, 11),
          keptRun("a2", "kunde", "Kunde", {{"Store geprüft"}}, 10)};
}

// One record per call of the upload section callback, in order of the calls, so tests can tell how
// often a section was made and whether a project came with it.
struct UploadCall {
  std::string runId;
  bool withProject = false;
  bool compact = false;
};

class PendingTabTest : public HistoryLive {
 protected:
  // Rewrites the backend's run list with `runs`, restarts the backend on it
  // and loads the client state once the event socket is back.
  void seed(const std::vector<BuildRun>& runs) {
    // The projects are added while the backend still runs, and the run list is replaced
    // afterwards, just before the restart.
    addProjects();
    Json list = Json::array();
    for (const BuildRun& run : runs) list.push_back(run.toJson());
    std::ofstream file(live.paths().runsFile(), std::ios::trunc);
    file << Json{{"schemaVersion", 1}, {"runs", list}}.dump();
    // Closed by hand because the stream would otherwise live until the end of the function, and
    // the restarted backend could read a file that is not flushed yet.
    file.close();
    live.restart();
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    loadState();
  }

  void open() {
    // Both callbacks capture the fixture and write into its members, which lets a test check what
    // the tab asked for without the real history or upload widgets.
    tab = new PendingTab(
        *state, [this] { ++historyCalls; },
        [this](client::ClientState&, const BuildRun& run, const std::optional<Project>& project,
               bool compact) -> QWidget* {
          // The project is empty when the run's project is not in the configuration; the label
          // made below then shows a dash in place of the name.
          uploadCalls.push_back(UploadCall{run.id, project.has_value(), compact});
          auto* section = new QLabel(QStringLiteral("Uploads von ") +
                                     QString::fromStdString(project ? project->name : "–"));
          section->setObjectName(QStringLiteral("fakeUploadSection"));
          return section;
        });
    show(tab);
  }

  // The shown children of the card list of that type, top to bottom.
  template <typename T>
  std::vector<T*> listed() const {
    // Looks at direct children only, so listed<QWidget>() gives cards and group headers but not
    // the widgets inside them. The cast also drops children that are not widgets, such as a
    // layout.
    std::vector<T*> shown;
    auto* list = tab->findChild<QWidget*>(QStringLiteral("pendingCards"));
    for (QObject* child : list->children()) {
      auto* widget = qobject_cast<T*>(child);
      // isHidden() tells whether the widget itself was hidden, regardless of whether its window is
      // on screen.
      if (widget != nullptr && !widget->isHidden()) shown.push_back(widget);
    }
    // The order of children is that of their insertion, not of the layout, so the position on
    // screen decides.
    std::sort(shown.begin(), shown.end(), [](T* a, T* b) { return a->y() < b->y(); });
    return shown;
  }

  std::vector<std::string> cardIds() const {
    std::vector<std::string> ids;
    for (PendingCard* card : listed<PendingCard>()) ids.push_back(card->runId());
    return ids;
  }

  // Searches anew on each call and gives nullptr for a run without a shown card. Code that
  // dereferences the result has to wait for the card first.
  PendingCard* card(const std::string& runId) const {
    for (PendingCard* shown : listed<PendingCard>()) {
      if (shown->runId() == runId) return shown;
    }
    return nullptr;
  }

  // The control of that name the widget shows (a redraw leaves the old one
  // hidden until it is deleted), or nullptr.
  template <typename T = QWidget>
  static T* shownIn(QWidget* parent, const char* name) {
    // Accepting nullptr allows calls such as shownIn(card("a"), …) inside a waiting condition
    // while the card is gone for a moment.
    if (parent == nullptr) return nullptr;
    for (T* candidate : parent->findChildren<T*>(QString::fromLatin1(name))) {
      // Visible relative to the parent: a part inside a collapsed body does not count, but the
      // parent itself need not be on screen.
      if (candidate->isVisibleTo(parent)) return candidate;
    }
    return nullptr;
  }

  template <typename T = QWidget>
  static std::vector<T*> allShownIn(QWidget* parent, const char* name) {
    std::vector<T*> shown;
    for (T* candidate : parent->findChildren<T*>(QString::fromLatin1(name))) {
      if (candidate->isVisibleTo(parent)) shown.push_back(candidate);
    }
    // Sorts in reading order, row by row and then left to right. Positions are mapped to the
    // common parent, because each widget's own position is relative to whatever directly contains
    // it.
    std::sort(shown.begin(), shown.end(), [parent](T* a, T* b) {
      const QPoint pa = a->mapTo(parent, QPoint());
      const QPoint pb = b->mapTo(parent, QPoint());
      return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    return shown;
  }

  // A missing label reads as an empty text, so a waiting condition simply stays false until the
  // label is there.
  static QString elided(QWidget* parent, const char* name) {
    auto* label = shownIn<ElidedLabel>(parent, name);
    return label != nullptr ? label->text() : QString();
  }
  QString labelText(const char* name) const {
    auto* label = shownIn<QLabel>(tab, name);
    return label != nullptr ? label->text() : QString();
  }
  bool emptyShown() const { return shownIn(tab, "pendingEmpty") != nullptr; }

  // Parts placed into a shown widget appear on the next turn of the loop.
  static void settle() { spinFor(30); }
  // The assertion only leaves this helper on a missing button; the test itself goes on with the
  // failure recorded. A disabled button takes the click without effect.
  static void press(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
  }
  // The line is not a button, so it gets a mouse click from the base class instead of press(). The
  // card must be shown at this point.
  void clickLine(const std::string& runId) {
    click(card(runId)->findChild<QWidget*>(QStringLiteral("pendingCardLine")));
    settle();
  }
  void chooseGrouping(const char* name) {
    press(tab->findChild<QPushButton*>(QString::fromLatin1(name)));
  }

  // The items' done flags of the run as the backend keeps it.
  std::vector<bool> backendTicks(const std::string& runId) {
    // Asks the backend over HTTP and not the client's mirror, so a tick that only reached the
    // screen does not count. The flags come in checklist order.
    std::vector<bool> ticks;
    const Json run = live.request("GET", "/runs/" + runId).json();
    for (const Json& item : jsonAt(run, "checklist")) ticks.push_back(jsonAt(item, "done") == true);
    return ticks;
  }

  PendingTab* tab = nullptr;
  int historyCalls = 0;
  std::vector<UploadCall> uploadCalls;
};

TEST(PendingTabText, SummaryCountsBuildsOpenStepsAndProjects) {
  struct Case {
    const char* name;
    std::vector<BuildRun> runs;
    const char* summary;
    const char* projects;
  };
  // Open steps are summed over all runs: six items with two done leave 4, and in the last case one
  // and two open items make 3. The cases also cover singular and plural of builds and projects.
  const std::vector<Case> cases = {
      {"one build, 6 items, 2 done",
       {keptRun("r", "kunde", "Kunde", {{"a", true}, {"b"}, {"c"}, {"d", true}, {"e"}, {"f"}}, 10)},
       "1 Build · 4 offene Schritte",
       "aus 1 Projekt"},
      {"two builds of one project",
       {keptRun("r", "kunde", "Kunde", {{"a"}}, 11), keptRun("s", "kunde", "Kunde", {{"a"}}, 10)},
       "2 Builds · 2 offene Schritte",
       "aus 1 Projekt"},
      {"two builds of two projects",
       {keptRun("r", "kunde", "Kunde", {{"a"}, {"b", true}}, 11),
        keptRun("s", "zwei", "Zwei", {{"a"}, {"b"}}, 10)},
       "2 Builds · 3 offene Schritte",
       "aus 2 Projekten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PendingTab::summaryText(c.runs), QString::fromUtf8(c.summary));
    EXPECT_EQ(PendingTab::projectsText(c.runs), QString::fromUtf8(c.projects));
  }
  EXPECT_EQ(PendingTab::groupingLabel(PendingTab::Grouping::chronological), "Neueste zuerst");
  EXPECT_EQ(PendingTab::groupingLabel(PendingTab::Grouping::byProject), "Nach Projekt");
}

TEST(PendingTabText, GroupsFollowTheFirstOccurrenceOfTheirProject) {
  std::vector<BuildRun> runs = threeBuilds();
  // Takes the name from "b" alone, so one group is titled by name and the other by id.
  runs[1].projectName.reset();
  const std::vector<PendingTab::Group> groups = PendingTab::groupByProject(runs);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "Kunde (2)");
  ASSERT_EQ(groups[0].runs.size(), 2u);
  // "a2" joins the group that "a1" opened although "b" comes between them, and the runs keep their
  // order within the group.
  EXPECT_EQ(groups[0].runs[0]->id, "a1");
  EXPECT_EQ(groups[0].runs[1]->id, "a2");
  EXPECT_EQ(groups[1].title, "zwei (1)") << "the id stands in for a missing name";
  EXPECT_EQ(groups[1].runs[0]->id, "b");
}

TEST_F(PendingTabTest, ListsSuccessfulBuildsWithOpenStepsAcrossProjects) {
  // Two of the six items are ticked, the first and the fourth, so the next step is the second one,
  // "Upload", and four steps are open. The ticked item after it shows that the next step is the
  // first open one and not the one after the last tick.
  BuildRun kunde = keptRun(
      "ok", "kunde", "Kunde",
      {{"Build erfolgreich", true}, {"Upload"}, {"Getestet"}, {"Notiz", true}, {"X"}, {"Y"}}, 12);
  // A branch without a commit: the detail line has to show "main @ ?".
  kunde.gitBranch = "main";
  kunde.notes = "Ticket 42";
  // The project "weg" is not in the configuration, yet its build must be listed under the name
  // kept in the run.
  BuildRun gone = keptRun("weg-1", "weg", "Weg", {{"Store geprüft"}}, 11);
  gone.gitBranch = "release";
  gone.gitCommit = "a1b2c3d";
  // Each of the four other runs misses the list for one reason: failed, a clean run instead of a
  // build, everything ticked, no checklist at all.
  seed({kunde, keptRun("failed", "kunde", "Kunde", {{"Getestet"}}, 10, RunStatus::failed),
        keptRun("clean", "kunde", "Kunde", {{"Getestet"}}, 9, RunStatus::success, RunKind::clean),
        keptRun("done", "kunde", "Kunde", {{"Getestet", true}}, 8),
        keptRun("none", "zwei", "Zwei", {}, 7), gone});
  open();

  ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 2; }));
  EXPECT_EQ(cardIds(), (std::vector<std::string>{"ok", "weg-1"}));
  EXPECT_FALSE(emptyShown());
  // Four open steps of "ok" and one of "weg-1" make five; the filtered runs add nothing to either
  // number.
  EXPECT_EQ(labelText("pendingSummary"), "2 Builds · 5 offene Schritte");
  EXPECT_EQ(labelText("pendingProjects"), "aus 2 Projekten");
  auto* chronological = tab->findChild<QPushButton*>(QStringLiteral("groupChronological"));
  auto* byProject = tab->findChild<QPushButton*>(QStringLiteral("groupByProject"));
  EXPECT_EQ(chronological->text(), "Neueste zuerst");
  EXPECT_EQ(byProject->text(), "Nach Projekt");
  EXPECT_TRUE(chronological->isChecked());
  EXPECT_FALSE(byProject->isChecked());

  // The line: title, version with start and git, the next step, the count.
  PendingCard* first = card("ok");
  EXPECT_EQ(elided(first, "pendingTitle"), "Kunde · Android APK");
  // The expected time is built from a local 12:07, the same wall clock time the seeded run has,
  // and goes through the tab's own formatting so that the test does not depend on the date format.
  EXPECT_EQ(elided(first, "pendingDetail"),
            QStringLiteral("1.2.3+4 · ") +
                formatDateTime(QDateTime(QDate(2025, 3, 5), QTime(12, 7))) +
                QStringLiteral(" · main @ ?"));
  EXPECT_EQ(elided(first, "pendingNext"), "Als Nächstes: Upload");
  // Ticked items over all items, so two of six.
  EXPECT_EQ(shownIn<QLabel>(first, "pendingCount")->text(), "2/6");
  EXPECT_EQ(elided(card("weg-1"), "pendingDetail"),
            QStringLiteral("1.2.3+4 · ") +
                formatDateTime(QDateTime(QDate(2025, 3, 5), QTime(11, 7))) +
                QStringLiteral(" · release @ a1b2c3d"));
  EXPECT_EQ(shownIn<QLabel>(card("weg-1"), "pendingCount")->text(), "0/1");

  // Open: the compact upload section with the project, none for a deleted one.
  ASSERT_EQ(uploadCalls.size(), 2u);
  for (const UploadCall& call : uploadCalls) {
    SCOPED_TRACE(call.runId);
    EXPECT_TRUE(call.compact);
    // The runs are matched by id, so the order in which the cards were built does not matter.
    EXPECT_EQ(call.withProject, call.runId == "ok");
  }
  EXPECT_EQ(shownIn<QLabel>(first, "fakeUploadSection")->text(), "Uploads von Kunde");
  EXPECT_EQ(shownIn<QLabel>(card("weg-1"), "fakeUploadSection")->text(), "Uploads von –");

  // The checklist: the first open item is named on the button and emphasised.
  EXPECT_EQ(shownIn<QPushButton>(first, "tickNextButton")->text(),
            QStringLiteral("„Upload\" erledigt"));
  EXPECT_EQ(shownIn<QPushButton>(first, "tickAllButton")->text(), "Alles abhaken");
  const auto items = allShownIn(first, "checklistItem");
  ASSERT_EQ(items.size(), 6u);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    QWidget* item = items[i];
    EXPECT_EQ(item->property("itemKey").toString(), QStringLiteral("k%1").arg(i + 1));
    // The fixed width matters for the distance checked below: 300 for the item and 14 for the gap
    // put the second item 314 to the right of the first.
    EXPECT_EQ(item->size(), QSize(300, 30));
    const bool done = i == 0 || i == 3;
    EXPECT_EQ(item->findChild<QCheckBox*>(QStringLiteral("checklistBox"))->isChecked(), done);
    const QFont font = item->findChild<ElidedLabel*>(QStringLiteral("checklistLabel"))->font();
    EXPECT_EQ(font.strikeOut(), done);
    // Compared in both directions: the first open item must be bold and the others must not be.
    EXPECT_EQ(font.weight() == QFont::DemiBold, i == 1);
    EXPECT_EQ(item->property("firstOpen").toBool(), i == 1);
  }
  // Side by side, 14 px apart.
  EXPECT_EQ(items[1]->mapTo(first, QPoint()).x() - items[0]->mapTo(first, QPoint()).x(), 314);
  EXPECT_EQ(items[0]->mapTo(first, QPoint()).y(), items[1]->mapTo(first, QPoint()).y());
  EXPECT_EQ(shownIn<QLabel>(first, "checklistNotes")->text(), "Notiz: Ticket 42");
  EXPECT_EQ(shownIn(card("weg-1"), "checklistNotes"), nullptr);

  // The card follows the configuration: its project deleted, the upload
  // section is made again without it.
  ASSERT_EQ(live.request("DELETE", "/config/projects/kunde").status, 200);
  // (A reload of the configuration may make it once more.)
  ASSERT_TRUE(
      waitUntil([&] { return uploadCalls.size() >= 3 && !uploadCalls.back().withProject; }));
  // Looks at the last call only, because the number of calls after the deletion is not fixed.
  EXPECT_EQ(uploadCalls.back().runId, "ok");
  EXPECT_FALSE(uploadCalls.back().withProject);
  settle();
  EXPECT_EQ(shownIn<QLabel>(card("ok"), "fakeUploadSection")->text(), "Uploads von –");
  // Deleting a project leaves its builds in the history, so both cards stay.
  EXPECT_EQ(cardIds(), (std::vector<std::string>{"ok", "weg-1"}));
}

TEST_F(PendingTabTest, EveryWayOfTickingGoesToTheBackendAndTheLastTickEmptiesTheTab) {
  // Two open steps in each build, four in all; the summaries further down count from there.
  seed({keptRun("a", "kunde", "Kunde", {{"Build erfolgreich", true}, {"Upload"}, {"Getestet"}}, 12),
        keptRun("b", "zwei", "Zwei",
                {{"Upload", true}, {"Getestet"}, {"Store geprüft", true}, {"Freigabe"}}, 11)});
  open();
  ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 2; }));

  // The button ticks the first open item; the next one takes its place.
  // Answers and events of the backend may overtake each other for a moment;
  // what counts is where the tab ends.
  QWidget* upload = shownIn(card("a"), "fakeUploadSection");
  ASSERT_NE(upload, nullptr);
  press(shownIn<QPushButton>(card("a"), "tickNextButton"));
  // Waits until backend, mirror and card agree, since each of them can be ahead of the others.
  ASSERT_TRUE(waitUntil([&] {
    return backendTicks("a") == std::vector<bool>{true, true, false} &&
           mirrorRun("a")->checklist[1].done &&
           elided(card("a"), "pendingNext") == "Als Nächstes: Getestet";
  }));
  EXPECT_EQ(shownIn<QPushButton>(card("a"), "tickNextButton")->text(),
            QStringLiteral("„Getestet\" erledigt"));
  EXPECT_EQ(labelText("pendingSummary"), "2 Builds · 3 offene Schritte");
  EXPECT_EQ(shownIn(card("a"), "fakeUploadSection"), upload)
      << "a tick leaves the upload section as it is";

  // A box ticks its item; the last open item of "a" takes the card away.
  auto items = allShownIn(card("a"), "checklistItem");
  ASSERT_EQ(items.size(), 3u);
  // The third item is the last open one of "a", so with it the build has nothing left to show.
  press(items[2]->findChild<QCheckBox*>(QStringLiteral("checklistBox")));
  ASSERT_TRUE(waitUntilSteady([&] {
    return backendTicks("a") == std::vector<bool>{true, true, true} &&
           cardIds() == std::vector<std::string>{"b"} &&
           labelText("pendingSummary") == "1 Build · 2 offene Schritte";
  }));
  EXPECT_EQ(labelText("pendingSummary"), "1 Build · 2 offene Schritte");
  EXPECT_EQ(labelText("pendingProjects"), "aus 1 Projekt");

  // "Alles abhaken" sends one toggle per open item and leaves the done ones.
  // The mirror changes at once (the backend's answers may still bring back
  // a step of the way for a moment).
  shownIn<QPushButton>(card("b"), "tickAllButton")->click();
  // The button was clicked directly and not through press(), which would run the event loop and
  // let the backend's answers in before these checks.
  EXPECT_TRUE(cardIds().empty());
  EXPECT_TRUE(emptyShown());
  EXPECT_EQ(shownIn(tab, "pendingContent"), nullptr);
  EXPECT_EQ(labelText("pendingEmptyTitle"), "Nichts offen.");
  EXPECT_EQ(labelText("pendingEmptyText"),
            "Alle erfolgreichen Builds sind vollständig abgehakt – über alle Projekte hinweg.");
  // The first and third items of "b" were ticked from the start. Had they been toggled as well,
  // they would come back as false here.
  ASSERT_TRUE(waitUntil([&] {
    return backendTicks("a") == std::vector<bool>{true, true, true} &&
           backendTicks("b") == std::vector<bool>{true, true, true, true};
  }));
  // Waits once more on the tab itself, because late answers may have brought the card back after
  // the check above.
  ASSERT_TRUE(waitUntil([&] { return cardIds().empty() && emptyShown(); }));
  live.restart();
  // Read from a restarted backend, so the ticks must have been stored and not only held in memory.
  EXPECT_EQ(backendTicks("a"), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(backendTicks("b"), (std::vector<bool>{true, true, true, true}));
  // The mirror reloads after the reconnect and the tab stays empty.
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
  // There is no event to wait for when nothing should happen, so a card that comes back wrongly is
  // given some time to appear.
  spinFor(300);
  EXPECT_TRUE(emptyShown());

  press(shownIn<QPushButton>(tab, "pendingToHistory"));
  EXPECT_EQ(historyCalls, 1);
}

TEST_F(PendingTabTest, GroupingAndCollapsedCardsLastAsLongAsTheTab) {
  seed(threeBuilds());
  open();
  ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 3; }));
  EXPECT_EQ(cardIds(), (std::vector<std::string>{"a1", "b", "a2"}));
  // Counts widgets of any type in the list, so a group header would make it more than three.
  EXPECT_TRUE(listed<QWidget>().size() == 3) << "no group headers newest first";
  for (const std::string& id : cardIds()) {
    SCOPED_TRACE(id);
    EXPECT_NE(shownIn(card(id), "pendingBody"), nullptr) << "every card starts open";
    EXPECT_FALSE(card(id)
                     ->findChild<QWidget*>(QStringLiteral("pendingChevron"))
                     ->property("collapsed")
                     .toBool());
  }

  // A click on the line collapses the card and another opens it again.
  PendingCard* oldest = card("a2");
  clickLine("a2");
  EXPECT_TRUE(oldest->collapsed());
  EXPECT_EQ(shownIn(oldest, "pendingBody"), nullptr);
  EXPECT_TRUE(shownIn(oldest, "pendingChevron")->property("collapsed").toBool());
  // Two clicks bring "b" back to where it was, which leaves "a2" as the only collapsed card.
  clickLine("b");
  clickLine("b");
  EXPECT_FALSE(card("b")->collapsed());
  EXPECT_NE(shownIn(card("b"), "pendingBody"), nullptr);

  // By project: groups in the order their project first occurs, the cards
  // the same ones, the collapsed one still collapsed.
  chooseGrouping("groupByProject");
  EXPECT_EQ(tab->grouping(), PendingTab::Grouping::byProject);
  EXPECT_TRUE(tab->findChild<QPushButton*>(QStringLiteral("groupByProject"))->isChecked());
  EXPECT_FALSE(tab->findChild<QPushButton*>(QStringLiteral("groupChronological"))->isChecked());
  // Collects headers by title and cards by run id into one list, top to bottom, so the check
  // covers both the order of the groups and which cards stand under which header.
  std::vector<QString> order;
  for (QWidget* shown : listed<QWidget>()) {
    if (auto* grouped = qobject_cast<PendingCard*>(shown)) {
      order.push_back(QString::fromStdString(grouped->runId()));
    } else if (shown->objectName() == "pendingGroupHeader") {
      order.push_back(shown->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text());
    }
  }
  EXPECT_EQ(order, (std::vector<QString>{"Kunde (2)", "a1", "a2", "Zwei (1)", "b"}));
  EXPECT_EQ(card("a2"), oldest);
  EXPECT_TRUE(oldest->collapsed());

  chooseGrouping("groupChronological");
  EXPECT_EQ(cardIds(), (std::vector<std::string>{"a1", "b", "a2"}));
  EXPECT_EQ(listed<QWidget>().size(), 3u);
  EXPECT_TRUE(card("a2")->collapsed());

  // Ticked off in the run detail the build leaves; unticked there it comes
  // back as it was shown.
  state->runs().toggleChecklistItem("a2", "k1");
  ASSERT_TRUE(waitUntil([&] {
    return backendTicks("a2") == std::vector<bool>{true} &&
           cardIds() == std::vector<std::string>{"a1", "b"};
  }));
  state->runs().toggleChecklistItem("a2", "k1");
  ASSERT_TRUE(waitUntil([&] {
    return backendTicks("a2") == std::vector<bool>{false} &&
           cardIds() == std::vector<std::string>{"a1", "b", "a2"};
  }));
  // The collapsed state has to outlive the card's absence. The card is looked up again, as the
  // earlier pointer may belong to a widget that is gone.
  EXPECT_TRUE(card("a2")->collapsed());
  EXPECT_EQ(shownIn(card("a2"), "pendingBody"), nullptr);
}

TEST_F(PendingTabTest, TheScrollPositionSurvivesTicksAndCollapsing) {
  std::vector<BuildRun> runs;
  for (int i = 0; i < 10; ++i) {
    // The hours run from 20 down to 11, so r0 is the newest and the cards appear in the order of
    // their numbers. The projects alternate, which makes grouping by project move the cards.
    runs.push_back(keptRun("r" + std::to_string(i), i % 2 == 0 ? "kunde" : "zwei", std::nullopt,
                           {{"Getestet"}, {"Upload"}, {"Store geprüft"}}, 20 - i));
  }
  seed(runs);
  open();
  ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 10; }));
  EXPECT_EQ(elided(card("r1"), "pendingTitle"), "zwei · Android APK")
      << "the id stands in for a missing project name";
  auto* bar = tab->findChild<QScrollArea*>(QStringLiteral("pendingList"))->verticalScrollBar();
  // Without anything to scroll, the position would stay at 0 and the checks below would prove
  // nothing.
  ASSERT_GT(bar->maximum(), 0);
  const int middle = bar->maximum() / 2;
  bar->setValue(middle);

  // The tick redraws a card in the middle of the list; a rebuild of the whole list would throw the
  // bar back.
  press(shownIn<QPushButton>(card("r5"), "tickNextButton"));
  EXPECT_EQ(bar->value(), middle);
  // Collapsing the topmost card shortens the list. The value holds only while it is still within
  // the bar's new range, which the middle leaves room for.
  clickLine("r0");
  EXPECT_EQ(bar->value(), middle);
  // Switches there and back, which moves the cards twice; afterwards the collapsed card and the
  // open one must be as before.
  chooseGrouping("groupByProject");
  chooseGrouping("groupChronological");
  EXPECT_TRUE(card("r0")->collapsed());
  EXPECT_FALSE(card("r5")->collapsed());
  // The first item was ticked above, so "Upload" comes next; the wait allows for answers still on
  // their way.
  EXPECT_TRUE(
      waitUntil([&] { return elided(card("r5"), "pendingNext") == "Als Nächstes: Upload"; }));
}

TEST_F(PendingTabTest, Snapshots) {
  seed({keptRun("a", "kunde", "Kunde",
                {{"Build erfolgreich", true}, {"Upload"}, {"Getestet"}, {"Store geprüft"}}, 12),
        keptRun("b", "zwei", "Zwei", {{"Getestet"}}, 11)});
  inEachScheme([&](const QString& suffix) {
    // On the first round the pointer is null and the delete does nothing; later it removes the tab
    // of the previous scheme before open() sets a new one.
    delete tab;
    open();
    ASSERT_TRUE(waitUntil([&] { return cardIds().size() == 2; }));
    // A new tab starts with its cards open, so this one click collapses "b" in each round and the
    // picture shows an open card beside a collapsed one.
    clickLine("b");
    spinFor(300);
    EXPECT_TRUE(saveSnapshot(window, "pending_tab_" + suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
