/*
 * Drives the history tab through its widgets against a live backend and checks what a user would
 * see: rows, counter, filters, open details and the hand-over of a run to the build tab. The
 * fixture finds widgets by object name, while the runs come from builds and shell commands started
 * from another client. Projects and runs come first, then loadState(), then open(), because the
 * tab is built on the state that loadState() creates. Later changes reach the rows through the Qt
 * loop, so tests spin or wait before they look again.
 */
#include "ui/history/history_tab.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/common/snapshot.h"
#include "ui/history/history_live.h"
#include "ui/history/run_row.h"
#include "ui/history/status_icon.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

// show() puts the tab into the base's window, which then owns it. The base declares window after
// state, so the window and its tab are destroyed before the state they were built on.
class HistoryTabTest : public HistoryLive {
 protected:
  // Needs loadState() first, as state is null until then. A second call does not remove the
  // earlier tab, so the caller has to delete that one.
  void open() {
    tab = new HistoryTab(*state);
    show(tab);
  }

  // The rows shown, top to bottom.
  std::vector<RunRow*> rows() const {
    std::vector<RunRow*> shown;
    auto* list = tab->findChild<QWidget*>(QStringLiteral("historyRows"));
    // children() follows the order of the child list, not the position on screen, hence the sort
    // by y. Rows a filter has hidden are still children and are skipped.
    for (QObject* child : list->children()) {
      auto* row = qobject_cast<RunRow*>(child);
      if (row != nullptr && !row->isHidden()) shown.push_back(row);
    }
    std::sort(shown.begin(), shown.end(), [](RunRow* a, RunRow* b) { return a->y() < b->y(); });
    return shown;
  }

  // Null when no shown row has the id, which includes a row that is filtered away. Callers ask
  // again after spinning the loop instead of keeping the pointer.
  RunRow* row(const std::string& runId) const {
    for (RunRow* shown : rows()) {
      if (shown->property("runId").toString().toStdString() == runId) return shown;
    }
    return nullptr;
  }

  static QString column(RunRow* row, const char* name) {
    auto* label = row->findChild<ElidedLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QString();
  }

  // Accepts a null row so that a wait can pass row(id) straight in: a row that is not there yet
  // gives nullopt, which equals no status, and the wait goes on.
  static std::optional<RunStatus> statusOf(RunRow* row) {
    auto* icon = row != nullptr ? row->findChild<StatusIcon*>() : nullptr;
    if (icon == nullptr) return std::nullopt;
    return icon->status();
  }

  QString counter() const {
    return tab->findChild<QLabel*>(QStringLiteral("historyCounter"))->text();
  }
  QAbstractButton* chip() const {
    return tab->findChild<QAbstractButton*>(QStringLiteral("historyOnlyProject"));
  }
  QLabel* emptyText() const { return tab->findChild<QLabel*>(QStringLiteral("historyEmpty")); }

  // The label must match the entry's text: findText() gives -1 for an unknown one, and that would
  // clear the selection instead of choosing a status.
  void filterStatus(const QString& label) {
    auto* combo = tab->findChild<QComboBox*>(QStringLiteral("historyStatusFilter"));
    combo->setCurrentIndex(combo->findText(label));
  }

  HistoryTab* tab = nullptr;
};

TEST_F(HistoryTabTest, AnEmptyHistoryWithoutProjects) {
  loadState();
  open();
  EXPECT_EQ(chip()->text(), "Nur aktuelles Projekt");
  // The chip starts checked, which is why tests that need the runs of all projects click it once.
  EXPECT_TRUE(chip()->isChecked());
  EXPECT_TRUE(emptyText()->isVisible());
  EXPECT_EQ(emptyText()->text(), "Noch keine Builds gelaufen.");
  EXPECT_EQ(counter(), "0 von 0");
  EXPECT_EQ(tab->findChild<QComboBox*>(QStringLiteral("historyStatusFilter"))->currentText(),
            "Alle Status");
}

TEST_F(HistoryTabTest, RowsShowTheRunAndFollowARunningOneToItsEnd) {
  addProjects();
  const std::string built = buildPreset("kunde");
  loadState();
  open();
  ASSERT_EQ(rows().size(), 1u);
  RunRow* done = rows()[0];
  EXPECT_EQ(statusOf(done), RunStatus::success);
  EXPECT_EQ(column(done, "runProject"), "Kunde");
  EXPECT_EQ(column(done, "runPreset"), "Android APK");
  // The version is the one in the pubspec.yaml that addProjects() writes for "kunde".
  EXPECT_EQ(column(done, "runVersion"), "1.2.3+4");
  EXPECT_NE(column(done, "runDuration"), "–");
  EXPECT_TRUE(column(done, "runDuration").endsWith("s"))
      << column(done, "runDuration").toStdString();
  EXPECT_EQ(column(done, "runStart").size(), 16);  // dd.MM.yyyy hh:mm
  // The automatic tick of a successful build: one of three done, still open.
  EXPECT_EQ(done->findChild<QLabel*>(QStringLiteral("checklistCount"))->text(), "1/3");
  EXPECT_NE(done->findChild<QWidget*>(QStringLiteral("checklistOpenDot")), nullptr);

  // Another client starts a long run: it arrives on top, running, without a
  // duration, and turns cancelled when it is stopped.
  const std::string running = startLiveCommands(live, "kunde", "sleep 30");
  // Waits for the mirror first and for the rows second, so a failure tells which of the two did
  // not get the run.
  ASSERT_TRUE(mirrorHas(running, RunStatus::running));
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
  EXPECT_EQ(rows()[0]->property("runId").toString().toStdString(), running);
  EXPECT_EQ(statusOf(rows()[0]), RunStatus::running);
  EXPECT_EQ(column(rows()[0], "runDuration"), "–");
  EXPECT_EQ(counter(), "2 von 2");
  // The divider separates a row from the one above it, so the top row has none. The older run was
  // alone before and needs one now that the new run sits on top.
  EXPECT_FALSE(
      rows()[0]->findChild<QWidget*>(QStringLiteral("runRowDivider"))->isVisibleTo(rows()[0]));
  EXPECT_TRUE(
      rows()[1]->findChild<QWidget*>(QStringLiteral("runRowDivider"))->isVisibleTo(rows()[1]));

  live.request("POST", "/queue/cancel-all");
  ASSERT_TRUE(mirrorHas(running, RunStatus::cancelled));
  EXPECT_TRUE(waitUntil([&] { return statusOf(row(running)) == RunStatus::cancelled; }));
  EXPECT_EQ(row(running)->findChild<StatusIcon*>()->toolTip(), "Abgebrochen");
  EXPECT_EQ(statusOf(row(built)), RunStatus::success);
}

TEST_F(HistoryTabTest, FiltersByProjectAndStatus) {
  addProjects();
  const std::string kunde = buildPreset("kunde");
  // The fake flutter exits with 1 when it finds this file, so it has to exist before the build of
  // "zwei" starts.
  live.home().write("projekte/zwei/fail", "");
  const std::string zwei = buildPreset("zwei");
  loadState();
  // The last status of a run may reach the client after the load.
  ASSERT_TRUE(mirrorHas(kunde, RunStatus::success));
  ASSERT_TRUE(mirrorHas(zwei, RunStatus::failed));
  open();

  struct Step {
    const char* what;
    std::function<void()> act;
    QString chipText;
    std::vector<std::string> shown;
    QString counter;
  };
  // The steps build on each other, so their order matters: the third click turns the chip off, it
  // stays off through both status filters, and the last step turns it on again with "zwei" still
  // selected. With the chip off, "zwei" comes first because it was built last.
  const std::vector<Step> steps = {
      {"the first project counts as selected", [] {}, "Nur Kunde", {kunde}, "1 von 2"},
      {"another project selected",
       [&] { state->selection().setSelectedProjectId("zwei"); },
       "Nur Zwei",
       {zwei},
       "1 von 2"},
      {"chip off", [&] { chip()->click(); }, "Nur Zwei", {zwei, kunde}, "2 von 2"},
      {"only failed", [&] { filterStatus("Fehlgeschlagen"); }, "Nur Zwei", {zwei}, "1 von 2"},
      {"only cancelled", [&] { filterStatus("Abgebrochen"); }, "Nur Zwei", {}, "0 von 2"},
      {"all statuses, chip on",
       [&] {
         filterStatus("Alle Status");
         chip()->click();
       },
       "Nur Zwei",
       {zwei},
       "1 von 2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    auto shownIds = [&] {
      std::vector<std::string> ids;
      for (RunRow* shown : rows()) ids.push_back(shown->property("runId").toString().toStdString());
      return ids;
    };
    // The list is laid out again on a later turn of the loop.
    waitUntil([&] { return shownIds() == step.shown && counter() == step.counter; });
    // The result of the wait is dropped; after a timeout these expectations fail one by one and
    // show what differs.
    EXPECT_EQ(chip()->text(), step.chipText);
    EXPECT_EQ(shownIds(), step.shown);
    EXPECT_EQ(counter(), step.counter);
    EXPECT_EQ(emptyText()->isVisible(), step.shown.empty());
    // This text is for runs that exist but are filtered out; a history without runs has another
    // one.
    if (step.shown.empty()) {
      EXPECT_EQ(emptyText()->text(), "Kein Build passt zum Filter.");
    }
  }
  // A failed build's checklist is not open: no dot, the plain counter.
  RunRow* failed = row(zwei);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(statusOf(failed), RunStatus::failed);
  EXPECT_EQ(failed->findChild<QWidget*>(QStringLiteral("checklistOpenDot")), nullptr);
  EXPECT_TRUE(
      failed->findChild<QLabel*>(QStringLiteral("checklistCount"))->text().startsWith("0/"));
}

TEST_F(HistoryTabTest, RowsOpenIndependentlyAndStayOpenWhileFilteredAway) {
  addProjects();
  // Both builds belong to the first project, so the checked chip lets both rows through.
  const std::string first = buildPreset("kunde");
  const std::string second = buildPreset("kunde");
  loadState();
  open();
  ASSERT_EQ(rows().size(), 2u);
  click(row(first)->findChild<QWidget*>(QStringLiteral("runRowLine")));
  click(row(second)->findChild<QWidget*>(QStringLiteral("runRowLine")));
  spinFor(20);
  EXPECT_NE(row(first)->detail(), nullptr);
  EXPECT_NE(row(second)->detail(), nullptr);
  EXPECT_TRUE(
      row(first)->findChild<QWidget*>(QStringLiteral("runChevron"))->property("expanded").toBool());

  click(row(second)->findChild<QWidget*>(QStringLiteral("runRowLine")));
  spinFor(20);
  EXPECT_EQ(row(second)->detail(), nullptr);
  ASSERT_NE(row(first)->detail(), nullptr);
  EXPECT_EQ(row(first)->detail()->run().id, first);

  // Hidden by a filter and shown again, the row comes back open.
  filterStatus("Fehlgeschlagen");
  // Both builds succeeded, so the filter for failed ones leaves no row.
  spinFor(20);
  EXPECT_TRUE(rows().empty());
  filterStatus("Alle Status");
  spinFor(20);
  ASSERT_NE(row(first), nullptr);
  EXPECT_NE(row(first)->detail(), nullptr);
  EXPECT_EQ(row(second)->detail(), nullptr);
}

TEST_F(HistoryTabTest, ADeletedProjectKeepsItsRows) {
  addProjects();
  const std::string run = buildPreset("zwei");
  loadState();
  open();
  // "zwei" is not the first project, so its run shows only with the chip off.
  chip()->click();
  spinFor(20);
  ASSERT_NE(row(run), nullptr);
  EXPECT_EQ(column(row(run), "runProject"), "Zwei");
  ASSERT_EQ(live.request("DELETE", "/config/projects/zwei").status, 200);
  // The row may be gone for a moment while the list changes, so it is tested for null on each try.
  EXPECT_TRUE(
      waitUntil([&] { return row(run) && column(row(run), "runProject") == "Zwei (gelöscht)"; }));
}

TEST_F(HistoryTabTest, RerunSelectsTheProjectAndHandsTheRunToTheBuildTab) {
  addProjects();
  const std::string run = buildPreset("zwei");
  loadState();
  // Starts on the history tab, so that the move to the build tab is a real change and tabChanged
  // has a reason to fire.
  state->selection().setSelectedTab(AppTab::history);
  open();
  chip()->click();
  spinFor(20);
  ASSERT_NE(row(run), nullptr);
  click(row(run)->findChild<QWidget*>(QStringLiteral("runRowLine")));
  spinFor(20);
  ASSERT_NE(row(run)->detail(), nullptr);
  int tabChanges = 0;
  QObject::connect(&state->selection(), &client::Selection::tabChanged, tab, [&] {
    // The project and the template are in place when the tab switches.
    EXPECT_EQ(state->selection().selectedProjectId(), std::optional<std::string>("zwei"));
    EXPECT_TRUE(state->selection().repeatRunRequest().has_value());
    ++tabChanges;
  });
  row(run)->detail()->findChild<QPushButton*>(QStringLiteral("rerunButton"))->click();
  // The click runs its handlers before it returns, so no wait is needed. The count also proves
  // that the expectations inside the handler ran.
  EXPECT_EQ(tabChanges, 1);
  EXPECT_EQ(state->selection().selectedTab(), AppTab::build);
  ASSERT_TRUE(state->selection().repeatRunRequest().has_value());
  EXPECT_EQ(state->selection().repeatRunRequest()->id, run);
}

TEST_F(HistoryTabTest, Snapshots) {
  addProjects();
  const std::string first = buildPreset("kunde");
  live.home().write("projekte/kunde/fail", "");
  buildPreset("kunde");
  const std::string running = startLiveCommands(live, "kunde", "sleep 30");
  loadState();
  ASSERT_TRUE(mirrorHas(running, RunStatus::running));

  inEachScheme([&](const QString& suffix) {
    // Null on the first pass, which delete accepts; later it removes the previous scheme's tab, so
    // the window holds one tab at a time.
    delete tab;
    open();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }));
    click(row(first)->findChild<QWidget*>(QStringLiteral("runRowLine")));
    spinFor(300);
    EXPECT_TRUE(saveSnapshot(window, "history_tab_" + suffix));
    EXPECT_TRUE(saveSnapshot(*row(first)->detail(), "run_detail_" + suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
