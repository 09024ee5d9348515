/*
 * Checks the detail panel of a single run against a live backend: artifacts, command line,
 * checklist, notes, log, hints and a deleted project. Runs come from builds and shell commands, or
 * are written into the backend's run file by seedRuns(). After loadState(), open() makes a panel
 * from the mirror's record of the run; it stands outside a history row, so follow() must pass
 * later changes on to it. Edited notes are followed from the field to the mirror, to the backend
 * and to its file, and back after a restart.
 */
#include "ui/history/run_detail.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/history/history_live.h"
#include "ui/history/history_tab.h"
#include "ui/history/notes_field.h"
#include "ui/history/run_row.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

class RunDetailTest : public HistoryLive {
 protected:
  // ASSERT macros only work in functions that return void, so a missing run is reported with
  // EXPECT and a null result that the callers assert on. Tests that open a second panel delete the
  // first one themselves.
  RunDetail* open(const std::string& runId) {
    const BuildRun* run = mirrorRun(runId);
    EXPECT_NE(run, nullptr);
    if (run == nullptr) return nullptr;
    detail = new RunDetail(*state, *run, [this] { ++reruns; });
    show(detail);
    return detail;
  }

  // Connects the open panel to the mirror, as the history row does.
  void follow(const std::string& runId) {
    // The panel is the context object, so the connection ends when it is deleted. Call this after
    // open(), and again for a new panel that should follow. A run the mirror no longer has leaves
    // the panel as it is.
    QObject::connect(&state->runs(), &client::RunsNotifier::changed, detail, [this, runId] {
      if (const BuildRun* run = mirrorRun(runId)) detail->setRun(*run);
    });
  }

  // The control of that name the panel shows (a redraw leaves the old one
  // hidden until it is deleted), else the first one.
  template <typename T = QWidget>
  T* control(const char* name) const {
    // isVisibleTo() looks only at the widgets between the control and the panel, so the answer
    // does not depend on the window being on screen.
    const auto found = detail->findChildren<T*>(QString::fromLatin1(name));
    for (T* candidate : found) {
      if (candidate->isVisibleTo(detail)) return candidate;
    }
    return found.isEmpty() ? nullptr : found.first();
  }
  // control() may fall back to a hidden widget, so visibility is asked again here; false covers
  // both hidden and absent.
  bool shown(const char* name) const {
    QWidget* widget = control(name);
    return widget != nullptr && widget->isVisibleTo(detail);
  }
  // A label that does not exist gives an empty text, so a check that some text is absent proves
  // little without one for text that is present.
  QString labelText(const char* name) const {
    auto* label = control<QLabel>(name);
    return label != nullptr ? label->text() : QString();
  }

  // Rewrites the backend's run list with `runs` and restarts the backend on it.
  void seedRuns(const std::vector<BuildRun>& runs) {
    Json list = Json::array();
    for (const BuildRun& run : runs) list.push_back(run.toJson());
    // Truncating replaces the whole stored history. The file is closed before the restart, so the
    // backend finds the complete list when it reads it; loadState() comes after that.
    std::ofstream file(live.paths().runsFile(), std::ios::trunc);
    file << Json{{"schemaVersion", 1}, {"runs", list}}.dump();
    file.close();
    live.restart();
  }

  RunDetail* detail = nullptr;
  // Counts the calls of the callback that open() hands to the panel.
  int reruns = 0;
};

TEST_F(RunDetailTest, ASuccessfulBuildShowsItsArtifactsCommandAndActions) {
  addProjects();
  const std::string runId = buildPreset("kunde");
  loadState();
  ASSERT_NE(open(runId), nullptr);
  // A copy, so the reference to its artifact stays valid whatever happens to the panel.
  const BuildRun run = detail->run();
  ASSERT_EQ(run.artifacts.size(), 1u);
  const Artifact& artifact = run.artifacts[0];

  EXPECT_EQ(labelText("artifactName"), "app-release.apk");
  EXPECT_TRUE(labelText("artifactInfo").startsWith("APK · "))
      << labelText("artifactInfo").toStdString();
  EXPECT_TRUE(labelText("artifactInfo").contains(" · erkannt "))
      << labelText("artifactInfo").toStdString();
  // The "~" stands for the backend's home folder, which loadState() gave to the client state.
  EXPECT_TRUE(labelText("artifactPath").startsWith("~/"))
      << labelText("artifactPath").toStdString();
  ASSERT_TRUE(artifact.sha256.has_value());
  // The first 16 characters and an ellipsis; keptFailedRun() has a checksum shorter than that,
  // shown whole.
  EXPECT_EQ(
      labelText("artifactChecksum"),
      QStringLiteral("sha256 %1…").arg(QString::fromStdString(artifact.sha256->substr(0, 16))));
  ASSERT_TRUE(run.artifactDir.has_value());
  // The path is taken relative to the home folder: for a home /h and a folder /h/a/b the button
  // ends in "~/a/b".
  EXPECT_EQ(
      control<QPushButton>("openArtifactDir")->text(),
      QStringLiteral("Sammelordner öffnen · ~/") +
          QString::fromStdString(fs::relative(*run.artifactDir, live.home().path()).string()));
  EXPECT_TRUE(labelText("codeText").contains("flutter build apk"))
      << labelText("codeText").toStdString();
  EXPECT_FALSE(shown("noArtifacts"));
  EXPECT_FALSE(shown("projectDeletedBanner"));
  EXPECT_FALSE(shown("errorSummaryToggle"));
  for (const char* button : {"logToConsole", "logCopy", "openPlayConsole", "rerunButton"}) {
    SCOPED_TRACE(button);
    EXPECT_TRUE(shown(button));
  }
  // "kunde" is set up with a Play Console address only, so just that one of the two store buttons
  // shows.
  EXPECT_FALSE(shown("openAppStoreConnect"));
  EXPECT_EQ(control<QPushButton>("rerunButton")->text(), "Erneut bauen (⌘R)");
  control<QPushButton>("rerunButton")->click();
  EXPECT_EQ(reruns, 1);

  // The file is there, so nothing is said about it ...
  spinFor(200);
  // A label that must stay away cannot be waited for; spinning for 200 ms first gives a wrong one
  // time to appear.
  EXPECT_FALSE(shown("artifactMissing"));
  // ... until it is deleted and the panel asks again.
  fs::remove(artifact.storedPath.value_or(artifact.sourcePath));
  delete detail;
  ASSERT_NE(open(runId), nullptr);
  EXPECT_TRUE(waitUntil([&] { return shown("artifactMissing"); }, 15000));
  EXPECT_EQ(labelText("artifactMissing"), "Datei fehlt");
}

TEST_F(RunDetailTest, RunsWithoutArtifactsAndTheMaskedCommand) {
  addProjects();
  const std::string passed = startLiveCommands(live, "kunde", "true");
  const std::string failed = startLiveCommands(live, "kunde", "exit 3");
  const std::string secret = startLiveCommands(live, "kunde", "API_TOKEN=geheim123 echo ok");
  // Starting commands does not wait for them, so all three must end before the state is loaded.
  for (const std::string& id : {passed, failed, secret}) waitForEnd(id);
  loadState();
  struct Case {
    std::string runId;
    QString noArtifacts;
  };
  // Both runs lack artifacts; the wording depends on whether the run succeeded.
  for (const Case& c : {Case{passed, "Kein Artefakt erkannt."},
                        Case{failed, "Kein Artefakt – der Build war nicht erfolgreich."}}) {
    SCOPED_TRACE(c.noArtifacts.toStdString());
    ASSERT_NE(open(c.runId), nullptr);
    EXPECT_EQ(labelText("noArtifacts"), c.noArtifacts);
    EXPECT_EQ(detail->findChildren<QWidget*>(QStringLiteral("artifactRow")).size(), 0);
    // A failed run whose summary is empty shows no summary section.
    if (detail->run().errorSummary.empty()) {
      EXPECT_FALSE(shown("errorSummaryToggle"));
    }
    EXPECT_FALSE(shown("openAppStoreConnect"));
    delete detail;
  }
  ASSERT_NE(open(secret), nullptr);
  // An absent label would pass this check too, so the next one makes sure that the variable is
  // still there with its value masked.
  EXPECT_FALSE(labelText("codeText").contains("geheim123")) << labelText("codeText").toStdString();
  EXPECT_TRUE(labelText("codeText").contains("API_TOKEN='***'"))
      << labelText("codeText").toStdString();
}

TEST_F(RunDetailTest, ChecklistTicksAndNotesSurviveARestart) {
  addProjects();
  const std::string runId = buildPreset("kunde");
  loadState();
  ASSERT_NE(open(runId), nullptr);
  // Without this the tick would reach the mirror but the panel would not redraw.
  follow(runId);
  auto boxes = detail->findChildren<QCheckBox*>(QStringLiteral("checklistBox"));
  ASSERT_EQ(boxes.size(), 3);
  EXPECT_TRUE(boxes[0]->isChecked());  // ticked by the successful build
  EXPECT_FALSE(boxes[1]->isChecked());
  boxes[1]->click();
  ASSERT_TRUE(waitUntil([&] {
    // The boxes are looked up anew because a redraw replaces them. The old ones stay as hidden
    // children until deleted, so there can be six for a moment; a count of three means that index
    // 1 is the new box.
    auto now = detail->findChildren<QCheckBox*>(QStringLiteral("checklistBox"));
    return now.size() == 3 && now[1]->isChecked();
  }));
  EXPECT_TRUE(mirrorRun(runId)->checklist[1].done);
  EXPECT_TRUE(mirrorRun(runId)->checklist[1].doneAt.has_value());
  auto labels = detail->findChildren<QLabel*>(QStringLiteral("checklistLabel"));
  EXPECT_TRUE(labels[1]->font().strikeOut());
  EXPECT_FALSE(labels[2]->font().strikeOut());

  // Every edit goes to the mirror at once.
  auto* notes = control<NotesField>("notesField");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->placeholderText(), "Ticketnummer, Kundenkontakt, Besonderheiten …");
  int changes = 0;
  // The window is the context here, not the panel, so counting goes on after the panel is deleted;
  // the wait for the reload below needs that.
  QObject::connect(&state->runs(), &client::RunsNotifier::changed, &window, [&] { ++changes; });
  // Asks the backend past the mirror. Missing notes and empty ones both give "".
  const auto backendNotes = [&] {
    return jsonStringOr(jsonAt(live.request("GET", "/runs/" + runId).json(), "notes"), "");
  };
  notes->insertPlainText(QStringLiteral("TICKET-"));
  // Checked without a wait: the field updates the mirror before insertPlainText() returns.
  EXPECT_EQ(mirrorRun(runId)->notes, "TICKET-");
  // Each edit is its own request; the next one waits for it, since requests
  // on parallel connections may overtake each other.
  ASSERT_TRUE(waitUntil([&] { return backendNotes() == "TICKET-"; }));
  notes->insertPlainText(QStringLiteral("42"));
  // The second text lands behind the first only if the redraws in between left the cursor where it
  // was.
  EXPECT_EQ(mirrorRun(runId)->notes, "TICKET-42");
  ASSERT_TRUE(waitUntil([&] { return backendNotes() == "TICKET-42"; }));
  // A lower bound, since events from the backend may notify as well.
  EXPECT_GE(changes, 2);
  // The field stays the same one while the panel redraws.
  EXPECT_EQ(control<NotesField>("notesField"), notes);

  // The backend writes the list shortly after the last change.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Opened afresh on each try. The restarted backend knows only what is in this file, so the
        // restart has to wait until the text is there.
        std::ifstream file(live.paths().runsFile());
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        return text.find("TICKET-42") != std::string::npos;
      },
      10000))
      << "mirror: " << mirrorRun(runId)->notes
      << " backend: " << live.request("GET", "/runs/" + runId).json().dump();
  delete detail;
  live.restart();
  // The restarted backend read the list back from its file ...
  const Json kept = live.request("GET", "/runs/" + runId).json();
  EXPECT_EQ(jsonStringOr(jsonAt(kept, "notes"), ""), "TICKET-42");
  EXPECT_EQ(jsonAt(jsonAt(kept, "checklist")[1], "done"), true);
  // ... and the mirror reloads it once the event socket is back.
  const int loadsBefore = changes;
  // The mirror held the same notes before the restart, so their text could not show that it has
  // reloaded; a further notification does.
  ASSERT_TRUE(waitUntil([&] { return changes > loadsBefore; }, 15000));
  ASSERT_NE(open(runId), nullptr);
  EXPECT_EQ(control<NotesField>("notesField")->toPlainText(), "TICKET-42");
  boxes = detail->findChildren<QCheckBox*>(QStringLiteral("checklistBox"));
  ASSERT_EQ(boxes.size(), 3);
  EXPECT_TRUE(boxes[1]->isChecked());
  EXPECT_FALSE(boxes[2]->isChecked());

  // Clearing the field removes the notes from the record.
  control<NotesField>("notesField")->clear();
  EXPECT_EQ(mirrorRun(runId)->notes, "");
  // Looks for the key itself, because backendNotes() gives "" both for a removed field and for an
  // empty one.
  ASSERT_TRUE(waitUntil(
      [&] { return !live.request("GET", "/runs/" + runId).json().contains("notes"); }, 10000));
}

TEST_F(RunDetailTest, CopyingTheLogAndALogThatIsGone) {
  addProjects();
  const std::string runId = buildPreset("kunde");
  loadState();
  ASSERT_NE(open(runId), nullptr);
  // Emptied first, so that text left from earlier cannot satisfy the check below.
  QGuiApplication::clipboard()->clear();
  control<QPushButton>("logCopy")->click();
  EXPECT_EQ(toastText(), "Log kopiert");
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Built build/app/outputs"))
      << QGuiApplication::clipboard()->text().toStdString();

  // The first toast may still be showing, and toastText() could then return its text instead of
  // the new one.
  delete toasts->currentToast();
  // The panel stays open, so the button is still there and the loss of the file comes to light
  // only on the click.
  fs::remove(*detail->run().logPath);
  control<QPushButton>("logCopy")->click();
  EXPECT_EQ(toastText(), "Logdatei existiert nicht mehr.");
}

// A failed build of a deleted project with hints and an error summary, no log
// and a short checksum, written into the backend's run list.
BuildRun keptFailedRun() {
  BuildRun run;
  run.id = "alt-1";
  // addProjects() creates no project with this id, so the run counts as one of a deleted project.
  run.projectId = "weg";
  run.projectName = "Weg";
  run.presetId = "apk";
  run.presetName = "Android APK";
  run.startedAt = std::chrono::system_clock::now() - std::chrono::minutes(5);
  // 75 seconds, which the row shows as "1m 15s".
  run.finishedAt = run.startedAt + std::chrono::seconds(75);
  run.status = RunStatus::failed;
  run.commandLine = "flutter build apk --dart-define=SENTRY_DSN=https://k@s.io/1";
  run.versionName = "2.0.0";
  run.buildNumber = 7;
  // A branch without a commit; the row puts "?" in its place: "release/2.0 @ ?".
  run.gitBranch = "release/2.0";
  run.gitDirty = true;
  run.warnings = {"Java 21 ist neuer als empfohlen.", "Kein Keystore gesetzt."};
  run.errorSummary = {"FAILURE: Build failed with an exception.", "* What went wrong: Gradle"};
  Artifact artifact;
  artifact.type = ArtifactType::apk;
  // No file lies at this path and no stored copy is set, so the panel reports the artifact as
  // missing.
  artifact.sourcePath = "/nirgends/app-release.apk";
  artifact.sha256 = "abc123";
  artifact.source = ArtifactSource::expectedPath;
  run.artifacts = {artifact};
  run.checklist = {ChecklistItem{"getestet", "Getestet", false, std::nullopt}};
  return run;
}

TEST_F(RunDetailTest, HintsErrorSummaryAndADeletedProject) {
  addProjects();
  seedRuns({keptFailedRun()});
  loadState();
  ASSERT_NE(open("alt-1"), nullptr);
  follow("alt-1");

  EXPECT_TRUE(shown("projectDeletedBanner"));
  // Both banners hold a label of this name, so it is searched inside the banner and not in the
  // whole panel.
  auto* deleted =
      control("projectDeletedBanner")->findChild<QLabel*>(QStringLiteral("bannerMessage"));
  EXPECT_EQ(
      deleted->text(),
      "Projekt gelöscht – Build-Aktionen sind deaktiviert. Artefakte und Log bleiben erhalten.");
  auto* hints = control("warningsBanner");
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->findChild<QLabel*>(QStringLiteral("bannerMessage"))->text(),
            "Hinweise zu diesem Build");
  EXPECT_EQ(hints->findChildren<QLabel*>(QStringLiteral("bannerDetail")).size(), 2);

  auto* toggle = control<QAbstractButton>("errorSummaryToggle");
  ASSERT_NE(toggle, nullptr);
  // The count is the number of entries in errorSummary; opened, they are joined with line breaks.
  EXPECT_EQ(toggle->text(), "Fehler-Zusammenfassung (2 Zeilen)");
  EXPECT_FALSE(shown("errorSummaryText"));
  toggle->click();
  EXPECT_TRUE(shown("errorSummaryText"));
  EXPECT_EQ(labelText("errorSummaryText"),
            "FAILURE: Build failed with an exception.\n* What went wrong: Gradle");

  EXPECT_FALSE(labelText("codeText").contains("k@s.io")) << labelText("codeText").toStdString();
  EXPECT_EQ(labelText("artifactChecksum"), "sha256 abc123");
  EXPECT_TRUE(waitUntil([&] { return shown("artifactMissing"); }, 15000));
  // The run has no log path and its project is gone, which leaves neither log nor build actions.
  for (const char* absent : {"logToConsole", "logCopy", "openPlayConsole", "rerunButton"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(shown(absent));
  }
  // The checklist stays usable; ticking redraws the panel but keeps the
  // opened summary.
  auto* box = control<QCheckBox>("checklistBox");
  ASSERT_TRUE(box->isEnabled());
  box->click();
  ASSERT_TRUE(waitUntil([&] { return mirrorRun("alt-1")->checklist[0].done; }));
  // One box left means that the redraw is complete and the old box deleted, so the summary is seen
  // open in the new state and not in the one before the tick.
  EXPECT_TRUE(waitUntil([&] {
    return control<QCheckBox>("checklistBox")->isChecked() && shown("errorSummaryText") &&
           detail->findChildren<QCheckBox*>(QStringLiteral("checklistBox")).size() == 1;
  }));
}

TEST_F(RunDetailTest, TheRowOfAKeptRunShowsGitAndADeletedProject) {
  addProjects();
  seedRuns({keptFailedRun()});
  loadState();
  // Uses the whole tab, so detail stays null and the fixture's control(), shown() and labelText()
  // cannot be used here.
  auto* tab = new HistoryTab(*state);
  show(tab);
  // The first project counts as selected; the kept run belongs to none.
  tab->findChild<QAbstractButton*>(QStringLiteral("historyOnlyProject"))->click();
  spinFor(20);
  // The seeded list holds a single run, so the first row found is the right one.
  auto* row = tab->findChild<RunRow*>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<ElidedLabel*>(QStringLiteral("runProject"))->text(), "Weg (gelöscht)");
  EXPECT_EQ(row->findChild<ElidedLabel*>(QStringLiteral("runGit"))->text(), "release/2.0 @ ?");
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("runDirty"))->toolTip(),
            "Working Tree war nicht sauber");
  EXPECT_EQ(row->findChild<ElidedLabel*>(QStringLiteral("runDuration"))->text(), "1m 15s");
  EXPECT_EQ(row->findChild<ElidedLabel*>(QStringLiteral("runVersion"))->text(), "2.0.0+7");
}

}  // namespace
}  // namespace anvilo::test
