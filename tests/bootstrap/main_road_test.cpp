// The main road through the window against a real backend worker: a project
// picked, a build started from the build tab and run by a fake flutter, its
// log followed, the build cancelled from the queue, found in the history, a
// second build's artifacts, checklist and notes kept over a backend restart.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/load_client_state.h"
#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/build/build_tab.h"
#include "ui/history/notes_field.h"
#include "ui/history/run_detail.h"
#include "ui/log/log_view.h"
#include "ui/shell/shell_harness.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Builds an APK; waits half a minute first while the project folder holds a
// file "langsam", so the build can be cancelled while it runs.
constexpr std::string_view kRoadFlutter = R"(if [ "$1" = build ]; then
  echo "Zeile eins"
  echo "Zeile zwei"
  if [ -f langsam ]; then sleep 30; fi
  mkdir -p build/app/outputs/flutter-apk
  echo apk > build/app/outputs/flutter-apk/app-release.apk
  echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
fi
exit 0
)";

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client learns of the backend's changes through events, so the connection for them has to
    // stand before the test changes anything.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    tools.add("flutter", kRoadFlutter);
    prepareLiveBuilds(live, tools, Json{{"analyzeOnProjectSelect", false}});
    // The version is split at the plus sign: the build form later has to show "1.2.3" as version
    // and "4" as build number.
    live.home().write("projekte/kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    live.home().write("projekte/kunde/langsam", "");
    // The three template entries become the three checklist boxes of a run, of which the test
    // ticks the second, "Getestet". The value of API_TOKEN is the secret that preview and log must
    // mask but flutter must receive.
    Json kunde = {
        {"id", "kunde"},
        {"name", "Kunde"},
        {"path", (live.home() / "projekte/kunde").string()},
        {"checklistTemplate", Json::array({"Build erfolgreich", "Getestet", "Kunde informiert"})},
        {"presets", Json::array({Json{{"id", "apk"},
                                      {"name", "Android APK"},
                                      {"platform", "android"},
                                      {"outputType", "apk"},
                                      {"dartDefines", Json{{"API_TOKEN", "geheim-123"}}}}})},
    };
    ClientResponse stored = live.request("PUT", "/config/projects/kunde", kunde.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();

    // Created only after the project is stored, so that loading the state already finds it.
    state = std::make_unique<client::ClientState>(live.sharedClient());
    state->setHomeDirectory(live.home().path().string());
    settledValue(loadClientState(*state));
  }

  // Runs after a failed assertion too, when the slow build may still be sleeping. The queue is
  // emptied while backend and window are alive, and the event loop then gets 300 ms to deal with
  // what follows from it.
  void TearDown() override {
    emptyLiveQueue(live);
    spinFor(300);
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return ui->find<T>(name);
  }

  // Looks in the client's copy of the runs, not in the backend. Callers ask again on each pass of
  // a wait instead of keeping the pointer, since events may change the list in between.
  const BuildRun* mirrorRun(const std::string& runId) const {
    for (const BuildRun& run : state->runs().state()) {
      if (run.id == runId) return &run;
    }
    return nullptr;
  }

  // A missing view, a missing buffer and a hidden view all count as "not there". False therefore
  // proves that a text is absent only when another text has just been found in the same visible
  // log.
  bool logHas(BuildTab* tab, const std::string& text) const {
    auto* view = tab->findChild<LogView*>(QStringLiteral("buildLog"));
    if (view == nullptr || view->buffer() == nullptr || !view->isVisible()) return false;
    return view->buffer()->asText().find(text) != std::string::npos;
  }

  // Members are destroyed from the bottom up: the window goes before the client state it was built
  // on, and the backend goes last.
  LiveBackend live;
  FakeTools tools;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<ShellWindow> ui;
};

TEST_F(MainRoad, BuildFollowCancelFindAndKeep) {
  ui = std::make_unique<ShellWindow>(*state, anviloScreens());
  ui->window->resize(1300, 900);
  state->selection().setSelectedProjectId("kunde");
  state->selection().setSelectedTab(AppTab::build);
  auto* tab = find<BuildTab>("buildTab");
  ASSERT_NE(tab, nullptr);
  // The form is compared only after the tab has finished preparing; before that its fields need
  // not hold the values from the pubspec yet.
  ASSERT_TRUE(waitUntil([&] { return !tab->preparing() && tab->gitContext().has_value(); }));
  EXPECT_EQ(tab->form().versionText, "1.2.3");
  EXPECT_EQ(tab->form().buildNumberText, "4");
  // Both the command and the name of the define must be in the preview before the secret is looked
  // for, as an empty preview would pass that check without showing anything.
  ASSERT_TRUE(waitUntil([&] {
    return tab->lastPreview().contains("flutter build apk") &&
           tab->lastPreview().contains("API_TOKEN");
  })) << tab->lastPreview().toStdString();
  EXPECT_FALSE(tab->lastPreview().contains("geheim-123")) << tab->lastPreview().toStdString();

  // Started from the build tab: the log of the new run follows at once.
  find<QPushButton>("buildStart")->click();
  ASSERT_TRUE(waitUntil([&] { return tab->shownRunId().has_value(); }, 10000));
  const std::string first = *tab->shownRunId();
  ASSERT_TRUE(waitUntil([&] { return logHas(tab, "Zeile zwei"); }, 15000));
  // The command line in the log shows the secret masked; flutter got it.
  EXPECT_FALSE(logHas(tab, "geheim-123"));
  EXPECT_TRUE(logHas(tab, "API_TOKEN"));
  ASSERT_FALSE(tools.calls("flutter").empty());
  bool gotSecret = false;
  // Each recorded call is a list of arguments. All calls are searched, since the build need not be
  // the first one, and the define must match as one whole argument with its unmasked value.
  for (const auto& call : tools.calls("flutter")) {
    for (const std::string& arg : call) gotSecret |= arg == "--dart-define=API_TOKEN=geheim-123";
  }
  EXPECT_TRUE(gotSecret);
  // The busy state comes with the queue's event, which may trail the log lines.
  EXPECT_TRUE(waitUntil([&] { return find<QPushButton>("buildCancel")->isVisible(); }))
      << "the project is busy";

  // The queue shows it running; cancelled from there.
  state->selection().setSelectedTab(AppTab::queue);
  ASSERT_TRUE(waitUntil([&] {
    QWidget* card = find("runningCard");
    return card != nullptr && card->isVisible() &&
           card->property("runId").toString().toStdString() == first;
  }));
  find<QPushButton>("runningCancel")->click();
  // A confirmation is answered only if one has opened; the test accepts a cancel with or without
  // it.
  if (ui->openConfirm()) ui->answerConfirm("confirmAccept");
  // Asks the backend itself, so the cancel is known to have arrived there before the client's copy
  // is checked.
  ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, first) == "cancelled"; }, 20000));

  // The history lists it with its status and duration.
  state->selection().setSelectedTab(AppTab::history);
  ASSERT_TRUE(waitUntil([&] {
    const BuildRun* run = mirrorRun(first);
    return run != nullptr && run->status == RunStatus::cancelled && find("runRow") != nullptr;
  }));
  QWidget* row = nullptr;
  // The rows share one object name, so the right one is told by its run id.
  for (QWidget* candidate : ui->window->findChildren<QWidget*>(QStringLiteral("runRow"))) {
    if (candidate->property("runId").toString().toStdString() == first) row = candidate;
  }
  ASSERT_NE(row, nullptr);
  auto* duration = row->findChild<ElidedLabel*>(QStringLiteral("runDuration"));
  ASSERT_NE(duration, nullptr);
  EXPECT_FALSE(duration->text().isEmpty());
  EXPECT_NE(duration->text(), "–");

  // A second build runs through and leaves an artifact.
  std::filesystem::remove(live.home() / "projekte/kunde/langsam");
  state->selection().setSelectedTab(AppTab::build);
  ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("buildStart")->isVisible(); }));
  find<QPushButton>("buildStart")->click();
  // The tab may go on showing the first run for a moment after the click. Waiting for a different
  // id keeps the second run from being mistaken for the first.
  ASSERT_TRUE(waitUntil([&] { return tab->shownRunId() && *tab->shownRunId() != first; }, 10000));
  const std::string second = *tab->shownRunId();
  ASSERT_TRUE(waitUntil(
      [&] {
        const BuildRun* run = mirrorRun(second);
        return run != nullptr && run->status == RunStatus::success;
      },
      20000));
  EXPECT_TRUE(waitUntil(
      [&] { return logHas(tab, "Built build/app/outputs/flutter-apk/app-release.apk"); }));
  EXPECT_TRUE(waitUntil([&] { return !find<QPushButton>("buildCancel")->isVisible(); }));

  // Its detail: artifacts, a checklist tick and notes, kept over a restart.
  state->selection().setSelectedTab(AppTab::history);
  QWidget* secondRow = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* candidate : ui->window->findChildren<QWidget*>(QStringLiteral("runRow"))) {
      if (candidate->property("runId").toString().toStdString() == second) secondRow = candidate;
    }
    return secondRow != nullptr;
  }));
  auto* line = secondRow->findChild<QWidget*>(QStringLiteral("runRowLine"));
  ASSERT_NE(line, nullptr);
  // The row's line is looked up as a plain widget without a click() of its own, so a click is made
  // from a press and a release at the same point. The release carries no held buttons, because the
  // left one is up by then.
  const QPointF at(4, 4);
  QMouseEvent press(QEvent::MouseButtonPress, at, line->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(line, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, line->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(line, &release);
  RunDetail* detail = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    detail = secondRow->findChild<RunDetail*>(QStringLiteral("runDetail"));
    return detail != nullptr && detail->isVisible();
  }));
  auto* artifact = detail->findChild<QLabel*>(QStringLiteral("artifactName"));
  ASSERT_NE(artifact, nullptr);
  EXPECT_TRUE(artifact->text().contains("app-release.apk")) << artifact->text().toStdString();

  auto boxes = detail->findChildren<QCheckBox*>(QStringLiteral("checklistBox"));
  ASSERT_EQ(boxes.size(), 3);
  boxes[1]->click();
  auto* notes = detail->findChild<NotesField*>(QStringLiteral("notesField"));
  ASSERT_NE(notes, nullptr);
  // The field keeps its focus from here on, so the notes have to be saved without the user leaving
  // it.
  notes->setFocus();
  notes->insertPlainText(QStringLiteral("Kunde informiert am Telefon"));
  // Notes and tick are checked in the same answer, so saving one must not undo the other.
  ASSERT_TRUE(waitUntil(
      [&] {
        const Json kept = live.request("GET", "/runs/" + second).json();
        return jsonStringOr(jsonAt(kept, "notes"), "") == "Kunde informiert am Telefon" &&
               jsonAt(jsonAt(kept, "checklist")[1], "done") == true;
      },
      10000));

  // The backend writes its list shortly after the last change.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Opened afresh on each pass; a file that does not exist yet reads as empty text and the
        // wait goes on. Restarting before the notes are in the file could lose them.
        std::ifstream file(live.paths().runsFile());
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        return text.find("Kunde informiert am Telefon") != std::string::npos;
      },
      10000));
  live.restart();
  ASSERT_TRUE(waitUntil(
      [&] {
        const BuildRun* run = mirrorRun(second);
        return run != nullptr && run->notes == "Kunde informiert am Telefon" &&
               run->checklist.size() == 3 && run->checklist[1].done;
      },
      20000));
  // The client's copy may have held these values since before the restart, so the restarted
  // backend is asked as well.
  const Json kept = live.request("GET", "/runs/" + second).json();
  EXPECT_EQ(jsonStringOr(jsonAt(kept, "notes"), ""), "Kunde informiert am Telefon");
  EXPECT_EQ(jsonAt(jsonAt(kept, "checklist")[1], "done"), true);
}

}  // namespace
}  // namespace anvilo::test
