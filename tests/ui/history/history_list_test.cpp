// The history list over a long history: it makes rows only for what is in
// view, so these check what that could break (the end of the list, an open
// row scrolled away and back, a run event while scrolled, the counts).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ui/history/history_live.h"
#include "ui/history/history_tab.h"
#include "ui/history/notes_field.h"
#include "ui/history/run_row.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

constexpr int kRuns = 10'000;

// The id of the run at `position`, newest first.
std::string runId(int position) {
  std::string digits = std::to_string(position);
  return "lauf-" + std::string(5 - digits.size(), '0') + digits;
}

// Every third run of "zwei", the others of "kunde"; every tenth failed,
// every 25th of the others cancelled, the rest successful.
std::string projectOf(int position) { return position % 3 == 0 ? "zwei" : "kunde"; }
RunStatus statusOf(int position) {
  if (position % 10 == 0) return RunStatus::failed;
  if (position % 25 == 0) return RunStatus::cancelled;
  return RunStatus::success;
}

class HistoryListTest : public HistoryLive {
 protected:
  // A history of kRuns runs, newest first, then the state loaded and the tab
  // open with all projects' runs.
  void openLongHistory() {
    addProjects();
    Json list = Json::array();
    const auto newest = std::chrono::system_clock::now() - std::chrono::hours(1);
    for (int position = 0; position < kRuns; ++position) {
      BuildRun run;
      run.id = runId(position);
      run.projectId = projectOf(position);
      run.projectName = run.projectId == "kunde" ? "Kunde" : "Zwei";
      run.presetId = "apk";
      run.presetName = "Android APK";
      run.startedAt = newest - std::chrono::minutes(10 * position);
      run.finishedAt = run.startedAt + std::chrono::seconds(60 + position % 50);
      run.status = statusOf(position);
      run.commandLine = "flutter build apk";
      run.versionName = "1.0." + std::to_string(position);
      run.buildNumber = position;
      list.push_back(run.toJson());
    }
    std::ofstream file(live.paths().runsFile(), std::ios::trunc);
    file << Json{{"schemaVersion", 1}, {"runs", list}}.dump();
    file.close();
    live.restart();
    loadState();
    ASSERT_EQ(state->runs().state().size(), static_cast<size_t>(kRuns));
    tab = new HistoryTab(*state);
    show(tab);
    chip()->click();
    ASSERT_TRUE(waitUntil([&] { return !inView().empty(); }));
  }

  QScrollBar* bar() const {
    return tab->findChild<QScrollArea*>(QStringLiteral("historyList"))->verticalScrollBar();
  }
  QWidget* viewport() const {
    return tab->findChild<QScrollArea*>(QStringLiteral("historyList"))->viewport();
  }
  QAbstractButton* chip() const {
    return tab->findChild<QAbstractButton*>(QStringLiteral("historyOnlyProject"));
  }
  QString counter() const {
    return tab->findChild<QLabel*>(QStringLiteral("historyCounter"))->text();
  }

  // The rows shown at all (in view or not), and those inside the viewport,
  // top to bottom.
  std::vector<RunRow*> shownRows() const {
    std::vector<RunRow*> shown;
    for (RunRow* row : tab->findChildren<RunRow*>()) {
      if (!row->isHidden()) shown.push_back(row);
    }
    std::sort(shown.begin(), shown.end(), [](RunRow* a, RunRow* b) { return a->y() < b->y(); });
    return shown;
  }
  std::vector<RunRow*> inView() const {
    std::vector<RunRow*> shown;
    for (RunRow* row : shownRows()) {
      const QRect where(row->mapTo(viewport(), QPoint(0, 0)), row->size());
      if (where.intersects(viewport()->rect())) shown.push_back(row);
    }
    return shown;
  }
  static std::string idOf(RunRow* row) { return row->property("runId").toString().toStdString(); }
  std::vector<std::string> idsInView() const {
    std::vector<std::string> ids;
    for (RunRow* row : inView()) ids.push_back(idOf(row));
    return ids;
  }
  bool inViewHas(const std::string& id) const {
    const std::vector<std::string> ids = idsInView();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  RunRow* row(const std::string& id) const {
    for (RunRow* shown : shownRows()) {
      if (idOf(shown) == id) return shown;
    }
    return nullptr;
  }

  // Scrolls to `value` and lets the rows be placed.
  void scrollTo(int value) {
    bar()->setValue(value);
    spinFor(50);
  }

  HistoryTab* tab = nullptr;
};

TEST_F(HistoryListTest, ScrollingToTheEndShowsTheLastRunWithRowsOnlyForTheView) {
  openLongHistory();
  EXPECT_EQ(idsInView().front(), runId(0));
  EXPECT_FALSE(row(runId(0))
                   ->findChild<QWidget*>(QStringLiteral("runRowDivider"))
                   ->isVisibleTo(row(runId(0))));
  // A screenful of rows, not one per run.
  EXPECT_LT(tab->findChildren<RunRow*>().size(), 100u);

  scrollTo(bar()->maximum());
  ASSERT_FALSE(inView().empty());
  RunRow* last = inView().back();
  EXPECT_EQ(idOf(last), runId(kRuns - 1));
  EXPECT_EQ(last->findChild<ElidedLabel*>(QStringLiteral("runVersion"))->text(),
            QStringLiteral("1.0.%1+%1").arg(kRuns - 1));
  // The last row ends where the list does, fully in view.
  EXPECT_EQ(last->mapTo(viewport(), QPoint(0, last->height())).y(), viewport()->height());
  EXPECT_TRUE(last->findChild<QWidget*>(QStringLiteral("runRowDivider"))->isVisibleTo(last));
  EXPECT_LT(tab->findChildren<RunRow*>().size(), 100u);

  // Back at the top, the newest run again.
  scrollTo(0);
  EXPECT_EQ(idsInView().front(), runId(0));
  // Rows next to each other, without gaps or overlaps.
  const std::vector<RunRow*> rows = inView();
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height());
    EXPECT_EQ(idOf(rows[i]), runId(static_cast<int>(i)));
  }
}

TEST_F(HistoryListTest, AnOpenRowKeepsItsDetailAndNotesWhileScrolledAwayAndBack) {
  openLongHistory();
  scrollTo(bar()->maximum() / 2);
  const std::vector<RunRow*> middle = inView();
  ASSERT_GT(middle.size(), 4u);
  RunRow* opened = middle[2];
  const std::string id = idOf(opened);
  const std::string next = idOf(middle[3]);
  const int lineHeight = middle[0]->height();
  click(opened->findChild<QWidget*>(QStringLiteral("runRowLine")));
  ASSERT_TRUE(waitUntil([&] { return row(id) && row(id)->detail(); }));
  QPointer<RunDetail> detail = row(id)->detail();
  QPointer<NotesField> notes = detail->findChild<NotesField*>(QStringLiteral("notesField"));
  ASSERT_TRUE(notes);
  notes->setFocus();
  notes->insertPlainText(QStringLiteral("Ticket 4711"));
  EXPECT_EQ(notes->toPlainText(), "Ticket 4711");
  // The open row is taller than a line; the next row starts under its detail.
  ASSERT_TRUE(waitUntil([&] {
    RunRow* open = row(id);
    return open->height() > 2 * lineHeight && row(next) != nullptr &&
           row(next)->y() == open->y() + open->height();
  }));
  const int value = bar()->value();

  for (int away : {0, bar()->maximum()}) {
    SCOPED_TRACE(away);
    scrollTo(away);
    EXPECT_FALSE(inViewHas(id));
    scrollTo(value);
    ASSERT_NE(row(id), nullptr);
    EXPECT_EQ(row(id)->detail(), detail.data());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->toPlainText(), "Ticket 4711");
    EXPECT_TRUE(
        row(id)->findChild<QWidget*>(QStringLiteral("runChevron"))->property("expanded").toBool());
    EXPECT_TRUE(inViewHas(id));
  }
  ASSERT_TRUE(waitUntil([&] {
    const BuildRun* run = mirrorRun(id);
    return run != nullptr && run->notes == "Ticket 4711";
  }));

  // Closed, it is one line again.
  click(row(id)->findChild<QWidget*>(QStringLiteral("runRowLine")));
  ASSERT_TRUE(waitUntil([&] { return row(id) && row(id)->detail() == nullptr; }));
  EXPECT_TRUE(waitUntil([&] { return row(id)->height() == lineHeight; }));
}

TEST_F(HistoryListTest, ARunEventWhileScrolledKeepsThePosition) {
  openLongHistory();
  scrollTo(bar()->maximum() / 3);
  const int value = bar()->value();
  const std::vector<std::string> before = idsInView();
  ASSERT_GT(before.size(), 3u);
  const std::string changed = before[1];
  const int y = row(changed)->y();

  // Another client marks a run in view: its "run" event reaches the mirror.
  ClientResponse stored =
      live.request("PUT", "/runs/" + changed + "/notes", Json{{"notes", "Von woanders"}}.dump());
  ASSERT_LT(stored.status, 300) << stored.text();
  ASSERT_TRUE(waitUntil([&] {
    const BuildRun* run = mirrorRun(changed);
    return run != nullptr && run->notes == "Von woanders";
  }));
  spinFor(50);
  EXPECT_EQ(bar()->value(), value);
  EXPECT_EQ(idsInView(), before);
  ASSERT_NE(row(changed), nullptr);
  EXPECT_EQ(row(changed)->y(), y);
}

TEST_F(HistoryListTest, FilterCountsWithTenThousandRuns) {
  openLongHistory();
  int kunde = 0;
  int failed = 0;
  int zweiCancelled = 0;
  for (int position = 0; position < kRuns; ++position) {
    kunde += projectOf(position) == "kunde";
    failed += statusOf(position) == RunStatus::failed;
    zweiCancelled += projectOf(position) == "zwei" && statusOf(position) == RunStatus::cancelled;
  }
  auto* status = tab->findChild<QComboBox*>(QStringLiteral("historyStatusFilter"));
  struct Step {
    const char* what;
    std::function<void()> act;
    int shown;
    std::string first;
  };
  const std::vector<Step> steps = {
      {"all runs", [] {}, kRuns, runId(0)},
      {"only the first project", [&] { chip()->click(); }, kunde, runId(1)},
      {"all projects, only failed",
       [&] {
         chip()->click();
         status->setCurrentIndex(status->findText("Fehlgeschlagen"));
       },
       failed, runId(0)},
      {"only cancelled of the other project",
       [&] {
         state->selection().setSelectedProjectId("zwei");
         chip()->click();
         status->setCurrentIndex(status->findText("Abgebrochen"));
       },
       zweiCancelled, runId(75)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const QString expected = QStringLiteral("%1 von %2").arg(step.shown).arg(kRuns);
    EXPECT_TRUE(waitUntil([&] { return counter() == expected; })) << counter().toStdString();
    scrollTo(0);
    ASSERT_FALSE(inView().empty());
    EXPECT_EQ(idOf(inView().front()), step.first);
    EXPECT_LT(tab->findChildren<RunRow*>().size(), 100u);
  }
}

}  // namespace
}  // namespace anvilo::test
