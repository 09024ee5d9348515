/*
 * Drives the upload widgets of a finished run with clicks and compares what they show with what a
 * live backend stores. The fixture's tests seed the run and project, call loadState, and then
 * build widgets; later storeProject or storePlaySecret calls act as changes made while a view is
 * open. Backend answers arrive through the event loop, so the checks poll widgets by object name
 * instead of reading them once, and a check that something is absent settles the backend first.
 * The last two tests need no backend and call text and drag-data functions directly.
 */
#include "ui/upload/upload_section.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

#include "ui/common/layout_check.h"
#include "ui/common/snapshot.h"
#include "ui/common/visuals.h"
#include "ui/history/history_tab.h"
#include "ui/setup/store_setup_dialog.h"
#include "ui/upload/direct_upload.h"
#include "ui/upload/drag_handle.h"
#include "ui/upload/upload_card.h"
#include "ui/upload/upload_confirm_dialog.h"
#include "ui/upload/upload_live.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// Has the shape of HistoryTab's uploadSection hook, so a run's detail in the history holds the
// real section. The widget is returned without a parent, so the receiver has to place it in a
// widget tree or delete it.
QWidget* uploadSectionOf(client::ClientState& state, const BuildRun& run,
                         const std::optional<Project>& project, bool compact) {
  return new UploadSection(state, run, project, compact);
}

// The helpers look a widget up again on each poll instead of keeping a pointer, because the widget
// shown after a new check need not be the one found before it.
class UploadSectionTest : public UploadLive {
 protected:
  // The history of the project with the fixture run's detail open.
  QWidget* openHistory() {
    // The project is selected before the tab is built, so the tab finds its selection when it is
    // constructed.
    state->selection().setSelectedProjectId("demo");
    auto* history = new HistoryTab(*state, {.uploadSection = uploadSectionOf});
    show(history);
    QWidget* line = nullptr;
    // The lambda both tests for the row and stores it in `line`. After a timeout the failure is
    // recorded and the history is still returned, which is why the click below is guarded.
    EXPECT_TRUE(waitUntil([&] { return (line = visible(history, "runRowLine")) != nullptr; }));
    if (line != nullptr) clickOn(line);
    return history;
  }

  // The enabled upload button below `root`, waiting for the check.
  QPushButton* uploadButton(QWidget* root, bool enabled = true) {
    // With `enabled` false this waits for a button that is shown but disabled, the state after a
    // check that found issues. After a timeout the returned pointer is what the last poll saw, so
    // a non-null result alone does not prove the state; the EXPECT has reported it.
    QPushButton* button = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      button = visible<QPushButton>(root, "directUploadButton");
      return button != nullptr && button->isEnabled() == enabled;
    }));
    return button;
  }

  // Pictures of the fixture run's section made afresh in each scheme (a view
  // keeps the colours it was made with), once `ready` shows.
  void sectionSnapshots(const QString& name, bool compact = false,
                        const char* ready = "directUploadButton") {
    inEachScheme([&](const QString& scheme) {
      // The frame lives for one pass of the lambda and takes the section with it through the
      // layout, so no widget from one scheme reaches the next.
      QWidget frame;
      auto* column = new QVBoxLayout(&frame);
      auto* section = new UploadSection(*state, run(), project(), compact);
      column->addWidget(section);
      column->addStretch(1);
      frame.resize(900, 320);
      frame.show();
      waitUntil([&] { return visible(section, ready) != nullptr; }, 10000);
      // Gives layout and painting some turns of the event loop after the awaited widget appears,
      // so the picture is not taken halfway.
      spinFor(100);
      saveSnapshot(frame, name + scheme);
    });
  }

  // The plan of the fixture run's artifact as the backend answers it.
  std::optional<UploadPlanInfo> dialogPlan() {
    // Blocks until the asynchronous answer is in. Callers dereference the result, so the run and
    // project must be stored before this is used.
    return settledValue(state->uploadApi().planFor(run().artifacts[0], project()));
  }

  bool waitForText(QWidget* root, const char* name, const QString& text) {
    return waitUntil([&] {
      auto* label = visible<QLabel>(root, name);
      return label != nullptr && label->text() == text;
    });
  }
};

// Follows one upload from the button through dialog, queue and run to the history row and the
// upload record. The id read from the queue entry ties these stations together.
TEST_F(UploadSectionTest, AConfirmedUploadWithNotesIsQueuedOnlyOnTheAnswerAndEndsInTheHistory) {
  seedRun();
  storeProject();
  storePlaySecret();
  // Without this key the suggestion button stays disabled, and the suggestion steps below could
  // not run.
  storeAiKey();
  loadState();
  QWidget* history = openHistory();
  QPushButton* upload = uploadButton(history);
  ASSERT_NE(upload, nullptr);
  // The label carries the channel from the backend's plan, so this text also shows that the check
  // has finished. A check without issues shows the steps and no review.
  EXPECT_EQ(upload->text(), "Jetzt hochladen · Google Play (internal)");
  ASSERT_NE(visible<QLabel>(history, "directUploadSteps"), nullptr);
  EXPECT_FALSE(visible(history, "directUploadReview"));
  upload->click();

  auto* dialog = openDialog<UploadConfirmDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Hochladen nach Google Play (internal)?");
  EXPECT_EQ(visible<QLabel>(dialog, "uploadConfirmFile")->text(), "app-release.aab · 1.2.3+4");
  EXPECT_EQ(visible<QLabel>(dialog, "uploadNotesHelp")->text(),
            "Geht als „Neu in dieser Version\" an den Track (de-DE).");
  auto* notes = visible<QPlainTextEdit>(dialog, "uploadNotes");
  auto* suggest = visible<QPushButton>(dialog, "uploadSuggest");
  ASSERT_TRUE(notes && suggest);
  EXPECT_TRUE(notes->isEnabled());
  // The status of the AI key arrives after the dialog has opened. Waiting for this text makes sure
  // the suggestion button is usable before it is clicked.
  ASSERT_TRUE(waitForText(dialog, "uploadSuggestStatus",
                          QStringLiteral("Schickt nur die Commit-Betreffzeilen.")));
  inEachScheme([&](const QString& scheme) {
    // This is a second dialog beside the open one, built from a freshly fetched plan. It is
    // rejected and the backend settled before it leaves scope, so its requests do not run on into
    // the next pass.
    UploadConfirmDialog fresh(*state, project(), run().artifacts[0], *dialogPlan(), run(),
                              std::string("1.2.3+4"), &window);
    fresh.open();
    waitForText(&fresh, "uploadSuggestStatus",
                QStringLiteral("Schickt nur die Commit-Betreffzeilen."));
    spinFor(100);
    saveSnapshot(fresh, QStringLiteral("upload_bestaetigung_") + scheme);
    fresh.reject();
    live->settle();
  });

  // Typed notes survive the suggestion as one step of undo.
  notes->setFocus();
  // One key event with key 0 carries the whole note as its text, which the editor inserts as if
  // typed. Unlike setPlainText, which resets the undo history, this leaves an edit that undo can
  // return to.
  QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("Eigene Notiz"));
  QApplication::sendEvent(notes, &typed);
  ASSERT_EQ(notes->toPlainText(), "Eigene Notiz");
  // The answer is put in place before the click, since the click sends the request that consumes
  // it.
  ai.push(FakeAiServer::message({FakeAiServer::text("• Neue Startseite")}));
  suggest->click();
  // The text has no "seit" part because there is no earlier version to count from; suggestionInfo
  // builds it as it does for (3, nullopt), here with 2 commits.
  ASSERT_TRUE(
      waitForText(dialog, "uploadSuggestStatus", QStringLiteral("Aus 2 Commits – bitte prüfen.")));
  EXPECT_EQ(notes->toPlainText(), "• Neue Startseite");
  // One click must cause one request, and the size is asserted before element 0 is read. The
  // search then looks for a commit subject in what was sent.
  ASSERT_EQ(ai.bodies().size(), 1u);
  EXPECT_NE(ai.bodies()[0].dump().find("Neue Startseite"), std::string::npos);
  // A single undo has to bring back the typed note, so the suggestion must replace the text as one
  // edit on the same undo stack. Replacing it with setPlainText would lose the note.
  QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
  QApplication::sendEvent(notes, &undo);
  EXPECT_EQ(notes->toPlainText(), "Eigene Notiz");

  // The toast waits for the backend, which has the run by then.
  playHeld = true;
  // The hold is already on when the click happens. Otherwise the upload could end before the queue
  // and the running entry are looked at.
  visible<QPushButton>(dialog, "uploadConfirmAccept")->click();
  EXPECT_EQ(toastText(), "Upload eingereiht – Fortschritt im Tab „Warteschlange\".");
  // Asks the backend directly, so the entry is proven to exist there and not just in the client's
  // state. The size is asserted before element 0 is used.
  const Json queue = live->request("GET", "/queue").json();
  ASSERT_EQ(queue.size(), 1u) << queue.dump();
  EXPECT_EQ(queue[0]["kind"], "upload");
  const std::string uploadId = jsonStringOr(jsonAt(queue[0]["run"], "id"), "");
  // The client learns of the running entry later than the backend knows it, hence the wait after
  // the direct query.
  EXPECT_TRUE(waitUntil([&] {
    std::optional<QueueEntryInfo> running = state->buildQueue().currentlyRunning();
    return running && running->run.id == uploadId;
  }));
  // While the project has work in the queue, the button says so.
  EXPECT_TRUE(waitUntil([&] {
    auto* button = visible<QPushButton>(history, "directUploadButton");
    return button != nullptr && button->text() == "Upload zur Warteschlange";
  }));
  playHeld = false;
  // Polls the client's list of runs: an id not yet listed counts as not finished, and a listed one
  // must have status success. Since the run really executes, the limit is higher than the default,
  // and a failure prints the run's status.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const BuildRun& run : state->runs().state()) {
          if (run.id == uploadId) return run.status == RunStatus::success;
        }
        return false;
      },
      20000))
      << liveRunStatus(*live, uploadId);
  EXPECT_TRUE(waitUntil([&] {
    for (QWidget* row : history->findChildren<QWidget*>(QStringLiteral("runRow"))) {
      if (row->property("runId").toString().toStdString() == uploadId) return true;
    }
    return false;
  }));
  // The record must hold the typed note and not the suggestion, because the undo put the typed
  // text back before the dialog was accepted.
  const Json records = live->request("GET", "/uploads").json();
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0]["releaseNotes"], "Eigene Notiz");
  EXPECT_EQ(records[0]["runId"], uploadId);
}

// Each case changes the backend, if at all, after the dialog has opened, so the answer is given on
// a plan that may be out of date. In none of the three may a run or a queue entry come into being.
TEST_F(UploadSectionTest, ARefusedOrEmptyAnswerIsToldAsItIsAndCancellingSendsNothing) {
  seedRun();
  storeProject();
  storePlaySecret();
  loadState();
  struct Case {
    const char* name;
    std::function<void()> before;  // after the dialog opened
    bool cancel;
    QString toast;
  };
  // The order matters, as changes stay in the backend from case to case. The second takes away the
  // Android upload way and the third deletes the run, so a case placed after it would meet a
  // backend without lauf-1.
  const Case cases[] = {
      {"abgebrochen", [] {}, true, {}},
      {"ohne Weg",
       [&] {
         storeProject(Json{{"androidMode", "none"}});
       },
       false, QString::fromUtf8(kNothingQueued)},
      {"Lauf gelöscht", [&] { ASSERT_EQ(live->request("DELETE", "/runs/lauf-1").status, 204); },
       false, QStringLiteral("Lauf lauf-1 gibt es nicht.")},
  };
  // The section as built for the project of the moment; later changes of the
  // backend do not reach it, as while a dialog is open.
  const Project before = project();
  const BuildRun source = run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* section = new UploadSection(*state, source, before, false);
    show(section);
    QPushButton* upload = uploadButton(section);
    ASSERT_NE(upload, nullptr);
    upload->click();
    auto* dialog = openDialog<UploadConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    c.before();
    visible<QPushButton>(dialog, c.cancel ? "uploadConfirmCancel" : "uploadConfirmAccept")->click();
    if (c.cancel) {
      // The absence of a toast cannot be waited for. The backend is settled and the event loop
      // runs a little longer, so that a late toast would have had time to appear.
      live->settle();
      spinFor(200);
      EXPECT_EQ(toasts->currentToast(), nullptr);
    } else {
      EXPECT_EQ(toastText(), c.toast);
    }
    EXPECT_TRUE(runsOfKind("upload").empty());
    EXPECT_TRUE(live->request("GET", "/queue").json().empty());
    // Section and toast go before the next case, which would otherwise find this case's widgets or
    // read its old toast as its own.
    delete section;
    if (QWidget* toast = toasts->currentToast()) delete toast;
  }
}

// One open history goes through three states without being rebuilt: no upload way, a way with a
// missing key, and a way that is ready. Each step follows a change saved in the backend.
TEST_F(UploadSectionTest, ASavedChangeOfTheProjectOrItsKeychainRunsTheCheckAgain) {
  seedRun();
  storeProject(Json::object());
  loadState();
  QWidget* history = openHistory();
  // No way yet: the store setup is offered.
  QPushButton* setup = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (setup = visible<QPushButton>(history, "directUploadSetup")) != nullptr; }));
  EXPECT_EQ(setup->text(), "Direkten Upload einrichten …");
  EXPECT_FALSE(visible(history, "directUploadButton"));

  // The project now uploads through the API, but the keychain lacks its key.
  storeProject();
  // Waits for the disabled button, which appears once the saved change has led to a new check.
  QPushButton* upload = uploadButton(history, false);
  ASSERT_NE(upload, nullptr);
  EXPECT_TRUE(visible(history, "directUploadReview"));
  EXPECT_TRUE(visible(history, "directUploadIssues"));
  EXPECT_FALSE(visible(history, "directUploadSteps"));
  spinFor(100);
  // The findings are joined into one string so that a failure prints them; an empty string means
  // there are none.
  EXPECT_EQ(layoutFindings(window).join('\n').toStdString(), "");
  // These sections are built anew and run their own check, so the pictures must be taken before
  // the key is saved below.
  sectionSnapshots(QStringLiteral("upload_abschnitt_fehler_"));

  // Saving the key is enough.
  storePlaySecret();
  upload = uploadButton(history, true);
  ASSERT_NE(upload, nullptr);
  EXPECT_FALSE(visible(history, "directUploadReview"));
  EXPECT_TRUE(visible(history, "directUploadSteps"));
  spinFor(100);
  EXPECT_EQ(layoutFindings(window).join('\n').toStdString(), "");
  sectionSnapshots(QStringLiteral("upload_abschnitt_"));
}

TEST_F(UploadSectionTest, SettingUpTheDirectUploadOpensTheStoreSetupAtTheArtifactsTab) {
  seedRun();
  storeProject(Json::object());
  loadState();
  struct Case {
    ArtifactType type;
    const char* file;
    int tab;
  };
  // Android packages lead to tab 0, an ipa to tab 1, an msix to tab 2 and a macOS app to tab 3.
  // The project has no upload way, so the section offers the setup button instead of an upload.
  for (const Case& c :
       {Case{ArtifactType::aab, "app-release.aab", 0},
        Case{ArtifactType::apk, "app-release.apk", 0}, Case{ArtifactType::ipa, "Runner.ipa", 1},
        Case{ArtifactType::msix, "app.msix", 2}, Case{ArtifactType::app, "Runner.app", 3}}) {
    SCOPED_TRACE(c.file);
    // A copy of the run is altered, so one seeded run serves for five artifact types and the
    // backend's run stays as it was.
    BuildRun built = run();
    built.artifacts[0].type = c.type;
    built.artifacts[0].sourcePath = (folder() / "build" / c.file).string();
    auto* section = new UploadSection(*state, built, project(), false);
    show(section);
    QPushButton* setup = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (setup = visible<QPushButton>(section, "directUploadSetup")) != nullptr; }));
    setup->click();
    auto* dialog = openDialog<StoreSetupDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QTabWidget*>(QStringLiteral("storeTabs"))->currentIndex(), c.tab);
    // The dialog is closed and its requests are settled before the section is deleted, so the next
    // pass starts with no open dialog.
    dialog->reject();
    live->settle();
    spinFor(50);
    delete section;
  }
  // Other artifacts have no store to set up.
  BuildRun web = run();
  web.artifacts[0].type = ArtifactType::webDir;
  auto* section = new UploadSection(*state, web, project(), false);
  show(section);
  // Settling and spinning come first, because a button that is simply not there yet would also
  // pass the two checks below.
  live->settle();
  spinFor(100);
  EXPECT_FALSE(visible(section, "directUploadSetup"));
  EXPECT_FALSE(visible(section, "directUpload"));
}

// Covers the section's forms without a working direct upload: no project, a deleted file in the
// compact form, and a run without artifacts.
TEST_F(UploadSectionTest, ManualWaysAMissingFileAndTheSectionsForms) {
  seedRun();
  storeProject(Json::object());
  loadState();
  const BuildRun source = run();

  // Without a project the cards keep their manual ways only.
  auto* orphan = new UploadSection(*state, source, std::nullopt, false);
  show(orphan);
  spinFor(100);
  EXPECT_TRUE(visible(orphan, "uploadHeader"));
  EXPECT_FALSE(visible(orphan, "directUpload"));
  auto* play = visible<QPushButton>(orphan, "uploadAction");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->text(), "Play Console");
  // The console's URL belongs to the project, so without one the button stays visible but disabled
  // and its tooltip gives the reason.
  EXPECT_FALSE(play->isEnabled());
  EXPECT_EQ(play->toolTip(), "Keine Play-Console-URL im Projekt hinterlegt");
  delete orphan;

  // A file deleted after the build.
  fs::remove(UploadCard::pathOf(source.artifacts[0]));
  auto* compact = new UploadSection(*state, source, project(), true);
  show(compact);
  EXPECT_FALSE(visible(compact, "uploadHeader"));
  // Whether the file exists is found out after the section is built, so the notice has to be
  // waited for. The button and drag handle below are read after that.
  ASSERT_TRUE(waitUntil([&] { return visible(compact, "uploadMissing") != nullptr; }));
  EXPECT_EQ(visible<QLabel>(compact, "uploadMissing")->text(), "Datei fehlt");
  EXPECT_FALSE(visible<QPushButton>(compact, "uploadRevealFinder")->isEnabled());
  auto* handle = visible<DragHandle>(compact, "dragHandle");
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->exists());
  EXPECT_EQ(handle->toolTip(), "Datei existiert nicht mehr");
  // Copying the path still works for a missing file, whereas revealing it is disabled.
  visible<QPushButton>(compact, "uploadCopyPath")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            UploadCard::pathOf(source.artifacts[0]));
  EXPECT_EQ(toastText(), "Pfad kopiert");
  sectionSnapshots(QStringLiteral("upload_karte_fehlt_"), true, "uploadMissing");
  delete compact;

  BuildRun empty = source;
  empty.artifacts.clear();
  auto* none = new UploadSection(*state, empty, project(), false);
  show(none);
  // No wait is needed here: with an empty artifact list the text is there as soon as the section
  // is shown.
  ASSERT_TRUE(visible<QLabel>(none, "uploadNoArtifacts"));
  EXPECT_EQ(visible<QLabel>(none, "uploadNoArtifacts")->text(),
            "Kein Artefakt vorhanden – nichts hochzuladen.");
  EXPECT_FALSE(visible(none, "uploadCard"));
}

// Opens the dialog directly with two configurations. No AI key is stored, so where the suggestion
// row appears it must be disabled and name the missing key.
TEST_F(UploadSectionTest, TheNotesFieldFollowsTheUploadWayAndTheKeyStatus) {
  seedRun();
  storeProject();
  loadState();
  struct Case {
    const char* name;
    Json upload;
    bool notes;
    QString help;
    QString status;  // empty without the suggestion row
  };
  const Case cases[] = {
      {"supply",
       Json{{"androidMode", "supply"}, {"playJsonKeyPath", "/tmp/key.json"}},
       false,
       QStringLiteral("Dieser Upload-Weg überträgt keine Release Notes."),
       {}},
      {"api ohne KI-Schlüssel", Json{{"androidMode", "api"}}, true,
       QStringLiteral("Geht als „Neu in dieser Version\" an den Track (de-DE)."),
       QStringLiteral("Braucht einen Claude-API-Schlüssel (Einstellungen).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project changed = project();
    // Fields left out of the JSON take their defaults; the help text of the second case shows
    // de-DE although the case names no language.
    changed.uploadConfig = UploadConfig::fromJson(c.upload);
    // The plan is made by hand and is the same in both cases, so the differences in the dialog
    // come from the upload configuration alone.
    UploadPlanInfo plan;
    plan.artifact = run().artifacts[0];
    plan.channel = "Google Play (internal)";
    plan.commands = {{"Hochladen", "fastlane supply"}};
    auto* dialog = new UploadConfirmDialog(*state, changed, plan.artifact, plan, run(),
                                           std::string("1.2.3+4"), &window);
    dialog->open();
    auto* notes = visible<QPlainTextEdit>(dialog, "uploadNotes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->isEnabled(), c.notes);
    EXPECT_EQ(visible<QLabel>(dialog, "uploadNotesHelp")->text(), c.help);
    EXPECT_EQ(visible(dialog, "uploadSuggest") != nullptr, !c.status.isEmpty());
    if (!c.status.isEmpty()) {
      EXPECT_TRUE(waitForText(dialog, "uploadSuggestStatus", c.status));
      EXPECT_FALSE(visible<QPushButton>(dialog, "uploadSuggest")->isEnabled());
    }
    // Blank notes are none, others are trimmed.
    notes->setPlainText(QStringLiteral("   \n "));
    EXPECT_EQ(dialog->currentDecision().releaseNotes, std::nullopt);
    // setPlainText also fills a disabled field. With "api" the decision holds "Fehler behoben",
    // with "supply" it holds nothing although the field has text, so the upload way decides and
    // not the content.
    notes->setPlainText(QStringLiteral("  Fehler behoben \n"));
    EXPECT_EQ(dialog->currentDecision().releaseNotes,
              c.notes ? std::optional<std::string>("Fehler behoben") : std::nullopt);
    // At most 500 characters.
    notes->setPlainText(QString(600, QLatin1Char('x')));
    EXPECT_EQ(notes->toPlainText().size(), 500);
    EXPECT_EQ(visible<QLabel>(dialog, "uploadNotesCounter")->text(), "500/500");
    live->settle();
    delete dialog;
  }
}

TEST(UploadTexts, DialogTextsByArtifactAndSuggestion) {
  Project project;
  project.uploadConfig.releaseNotesLanguage = "en-US";
  Artifact ipa;
  ipa.type = ArtifactType::ipa;
  Artifact aab;
  aab.type = ArtifactType::aab;
  // The last argument says whether the upload way carries notes. If so, the text names the
  // project's language, here en-US; if not, an ipa gets an extra hint on which ids would make
  // notes possible.
  EXPECT_EQ(UploadConfirmDialog::notesHelp(ipa, project, true),
            "Geht als „Was ist zu testen\" an TestFlight (en-US).");
  EXPECT_EQ(UploadConfirmDialog::notesHelp(ipa, project, false),
            "Dieser Upload-Weg überträgt keine Release Notes (für TestFlight Bundle-ID und "
            "Issuer-ID eintragen).");
  EXPECT_EQ(UploadConfirmDialog::notesHelp(aab, project, false),
            "Dieser Upload-Weg überträgt keine Release Notes.");
  EXPECT_TRUE(UploadConfirmDialog::closingText(ArtifactType::ipa).startsWith("Das lädt wirklich"));
  EXPECT_TRUE(UploadConfirmDialog::closingText(ArtifactType::msix).startsWith("Das legt eine"));
  EXPECT_EQ(UploadConfirmDialog::closingText(ArtifactType::app),
            "Das lädt wirklich hoch und weist den Build dem Track zu.");
  // A count of 1 takes the singular "Commit" and 3 the plural; the "seit" part appears when a
  // previous version is given.
  EXPECT_EQ(UploadConfirmDialog::suggestionInfo(1, std::string("1.2.0+7")),
            "Aus 1 Commit seit 1.2.0+7 – bitte prüfen.");
  EXPECT_EQ(UploadConfirmDialog::suggestionInfo(3, std::nullopt), "Aus 3 Commits – bitte prüfen.");
  EXPECT_EQ(DirectUpload::stepsText(1), "ein Befehl");
  EXPECT_EQ(DirectUpload::stepsText(3), "3 Schritte");

  struct Way {
    ArtifactType type;
    IosUploadMode ios;
    AndroidUploadMode android;
    bool fastlane;
  };
  // The mode that counts is the one of the artifact's own platform, so the rows set the other
  // platform to a contrary value. An aab with iOS on lane and Android on api gives false, and an
  // msix gives false even with both on lane.
  for (const Way& way :
       {Way{ArtifactType::ipa, IosUploadMode::lane, AndroidUploadMode::api, true},
        Way{ArtifactType::ipa, IosUploadMode::altool, AndroidUploadMode::lane, false},
        Way{ArtifactType::aab, IosUploadMode::lane, AndroidUploadMode::api, false},
        Way{ArtifactType::apk, IosUploadMode::none, AndroidUploadMode::supply, true},
        Way{ArtifactType::msix, IosUploadMode::lane, AndroidUploadMode::lane, false}}) {
    Artifact artifact;
    artifact.type = way.type;
    Project chosen;
    chosen.uploadConfig.iosMode = way.ios;
    chosen.uploadConfig.androidMode = way.android;
    EXPECT_EQ(DirectUpload::usesFastlane(artifact, chosen), way.fastlane) << wire(way.type);
  }
}

// The source and stored paths share a file name but not a folder, which shows that the URL comes
// from the path handed in. The spaces in "lauf 1" and "Kunden App.ipa" must become %20 in the
// encoded URL, while the text keeps the plain name.
TEST(DragHandleData, OffersTheFileUrlAndTheArtifactsName) {
  Artifact artifact;
  artifact.type = ArtifactType::ipa;
  artifact.sourcePath = "/builds/ios/ipa/Kunden App.ipa";
  artifact.storedPath = "/ablage/lauf 1/Kunden App.ipa";
  const std::unique_ptr<QMimeData> data = DragHandle::dragData(*artifact.storedPath, artifact);
  ASSERT_EQ(data->urls().size(), 1);
  EXPECT_TRUE(data->urls()[0].isLocalFile());
  EXPECT_EQ(data->urls()[0].toLocalFile(), "/ablage/lauf 1/Kunden App.ipa");
  EXPECT_EQ(data->urls()[0].toString(QUrl::FullyEncoded),
            "file:///ablage/lauf%201/Kunden%20App.ipa");
  EXPECT_EQ(data->text(), "Kunden App.ipa");

  // Until the existence is known the handle may be dragged.
  DragHandle handle(themeOfApplication(), *artifact.storedPath, true, artifact);
  EXPECT_EQ(handle.toolTip(), "Datei herausziehen – z.B. direkt ins Transporter-Fenster");
  EXPECT_EQ(handle.size(), QSize(40, 46));
  // Once the file is known to be missing, the tooltip changes from the dragging hint to the
  // reason.
  handle.setExists(false);
  EXPECT_EQ(handle.toolTip(), "Datei existiert nicht mehr");
}

}  // namespace
}  // namespace anvilo::test
