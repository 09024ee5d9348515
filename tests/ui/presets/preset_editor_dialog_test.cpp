// The preset editor against a real backend: its checks and dry run are the
// editor rules as the backend judges the disk, its preview is the backend's
// preview answer (with secret values masked), and a changed id renames the
// stored preset.
#include "ui/presets/preset_editor_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "core/secret_keys.h"
#include "data/editor_rules.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"
#include "ui/files/file_pickers.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Baseline for the tests: an Android app bundle with one pre-step. Each test overrides only the
// fields it is about.
BuildPreset preset(std::string id, std::string name) {
  BuildPreset made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.platform = BuildPlatform::android;
  made.outputType = OutputType::appbundle;
  made.preSteps = {PreStep::pubGet};
  return made;
}

// A project folder on disk, stored in the live backend's configuration, and
// the editor opened over a shown window.
class PresetEditorTest : public ::testing::Test {
 protected:
  // The order matters: the files exist before the project naming their folder is stored, and the
  // client state loads the configuration only after the backend has accepted it. These files are
  // also the whole project the path checks and suggestions see, so a name not written here, such
  // as missing.json, counts as absent.
  void SetUp() override {
    folder.write("pubspec.yaml", "name: demo\nversion: 1.2.3+4\n");
    folder.write("lib/main.dart", "void main() {}\n");
    folder.write("lib/main_dev.dart", "void main() {}\n");
    folder.write("tools/build_android.sh", "#!/bin/sh\n");
    folder.write("defines.json", "{}\n");
    project.id = "demo";
    project.name = "Demo";
    project.path = folder.path().string();
    // A value that must not show up in a preview. Defines set on the project reach the command
    // line of its presets, so masking has to cover them too.
    project.defaultDartDefines.set("API_KEY", "projectsecretvalue");
    project.defaultDartDefines.set("STAGE", "prod");
    BuildPreset release = preset("release", "Release");
    release.flavor = "live";
    // Tests pick these by index: 0 is the release preset with flavor "live", 1 is the plain debug
    // preset.
    project.presets = {release, preset("debug", "Debug")};
    const ClientResponse stored =
        live.request("PUT", "/config/projects/demo", dumpJson(project.toJson()));
    ASSERT_EQ(stored.status, 200) << stored.body;
    settledValue(state.config().load());
    window.resize(1000, 900);
    // Qt reports a child widget as visible only when its ancestors are shown too, so the
    // isVisible() checks in the tests need this.
    window.show();
  }

  // Answers still on their way (hints, previews, file checks) land before the
  // backend goes, so no request is left hanging.
  void TearDown() override {
    // The QPointer is null once the dialog has been destroyed, so a dialog that closed itself
    // during the test is not touched again.
    if (dialog) dialog->reject();
    spinFor(400);
  }

  // Passing nullopt opens the editor for a new preset, a value opens it on that preset. The
  // callback writes into the fixture, which is why TearDown closes a dialog still open while the
  // members are alive.
  void open(std::optional<BuildPreset> edited) {
    dialog = showPresetEditor(
        &window, state, project,
        [this](std::optional<PresetEditorResult> result) {
          // Set apart from the result because cancelling also calls back, with an empty one;
          // outcome alone could not tell "cancelled" from "not answered yet".
          finished = true;
          outcome = std::move(result);
        },
        std::move(edited));
  }

  // Looks a control up by its object name anywhere below the dialog, so open() must have run. The
  // default type serves checks that need no more than a QWidget, such as visibility.
  template <typename T = QWidget>
  T* control(const char* name) const {
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    // EXPECT and not ASSERT, because the fatal gtest macros work only in functions that return
    // void.
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Replaces the whole text in one step, which emits textChanged once and not textEdited.
  void type(const char* field, const QString& text) { control<QLineEdit>(field)->setText(text); }
  // QAbstractButton::click() does nothing on a disabled button, so a test should know that saving
  // is enabled before it clicks and waits for the result.
  void click(const char* button) { control<QAbstractButton>(button)->click(); }
  bool saveEnabled() const { return control<QPushButton>("saveButton")->isEnabled(); }

  // The backend's preview of the request the editor shows.
  std::string backendPreview() const {
    // Built from the form as it is at this moment. After changing a field, call this again, since
    // an earlier answer describes the earlier form. The git values are spelled out here because
    // the fixture's folder is not set up as a repository.
    const Json body{{"request", dialog->previewRequest().toJson()},
                    {"git", Json{{"branch", "main"},
                                 {"commit", "a1b2c3d"},
                                 {"dirty", false},
                                 {"changedFiles", 0},
                                 {"isRepository", true}}}};
    const ClientResponse answer = live.request("POST", "/builds/preview", dumpJson(body));
    EXPECT_EQ(answer.status, 200) << answer.body;
    // A reply without "text" becomes an empty string, so the comparison in the test fails instead
    // of the lookup throwing.
    return Json::parse(answer.body).value("text", std::string());
  }

  bool previewIs(const std::string& expected) {
    // The dialog fetches its preview asynchronously, so the old text may stand for a while;
    // polling for the exact text covers both the wait and the comparison.
    return waitUntil([&] { return dialog->previewText().toStdString() == expected; }, 10000);
  }

  // The editor rules as the backend judges them on the disk, once the
  // editor's file answers are in.
  bool checksMatchTheDisk(const std::vector<BuildPreset>& others) {
    // Runs the same rules in the test process, directly on the project folder, as the yardstick
    // for what the dialog worked out through the backend. The others must leave out the preset
    // being edited, or its own id would count as a duplicate.
    const EditorValidation disk;
    return waitUntil(
        [&] {
          // Both sides are worked out anew on each poll, so the findings are compared with the
          // form as it is then.
          return dialog->checks() == disk.validatePreset(dialog->current(), project.path, others);
        },
        10000);
  }

  // Mutable so that the const backendPreview() can send requests. It is declared first because
  // state is built from its client, and because members are destroyed in reverse order: window,
  // state and then the backend.
  mutable LiveBackend live;
  TempDir folder;
  Project project;
  client::ClientState state{live.sharedClient()};
  QWidget window;
  // Does not own the dialog; it turns null when the dialog is deleted, which Snapshots uses to
  // wait for the end of one.
  QPointer<PresetEditorDialog> dialog;
  bool finished = false;
  std::optional<PresetEditorResult> outcome;
};

// The id field itself stays empty throughout. The derived id appears as its placeholder, "Android
// Release" giving "android-release", and that is the id the saved preset gets.
TEST_F(PresetEditorTest, ANewPresetTakesItsIdFromTheNameAndNeedsAName) {
  open(std::nullopt);
  EXPECT_EQ(control<QLineEdit>("presetId")->placeholderText(), QStringLiteral("preset"));
  EXPECT_FALSE(saveEnabled());
  // The disabled button tells why, whether or not the findings are in sight.
  const auto firstError = std::find_if(dialog->checks().begin(), dialog->checks().end(),
                                       [](const ConfigIssue& issue) { return issue.isError(); });
  // Fatal, because the iterator is dereferenced in the next check.
  ASSERT_NE(firstError, dialog->checks().end());
  // Compares the heading and the first error only; further findings may follow on later lines of
  // the tooltip.
  EXPECT_EQ(control<QPushButton>("saveButton")->toolTip().split(QLatin1Char('\n')).mid(0, 2),
            (QStringList{QStringLiteral("Vor dem Speichern zu beheben:"),
                         QString::fromStdString(firstError->message)}));
  EXPECT_EQ(control<QComboBox>("presetPlatform")->currentText(),
            QString::fromUtf8(std::string(label(BuildPlatform::android)).c_str()));

  type("presetName", QStringLiteral("Android Release"));
  EXPECT_EQ(control<QLineEdit>("presetId")->placeholderText(), QStringLiteral("android-release"));
  ASSERT_TRUE(waitUntil([&] { return saveEnabled(); }));
  // An empty QString matches a tooltip that was cleared as well as one never set.
  EXPECT_EQ(control<QPushButton>("saveButton")->toolTip(), QString());
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->preset.id, "android-release");
  EXPECT_EQ(outcome->preset.name, "Android Release");
  EXPECT_EQ(outcome->preset.outputType, OutputType::appbundle);
  // The form was given nothing but a name, so output type and pre-steps show the defaults of a new
  // preset.
  EXPECT_EQ(outcome->preset.preSteps, std::vector<PreStep>{PreStep::pubGet});
  // No original id marks the result as new, and withEditedPreset() then has no old entry to look
  // for.
  EXPECT_FALSE(outcome->originalId);
}

TEST_F(PresetEditorTest, ChecksAreTheEditorRulesOnTheBackendsDisk) {
  open(project.presets[0]);
  // Every stored preset except the one being edited, so "debug" collides further down while
  // "release" does not.
  const std::vector<BuildPreset> others{project.presets[1]};
  type("flavor", QStringLiteral("staging"));
  ASSERT_TRUE(checksMatchTheDisk(others));
  EXPECT_TRUE(saveEnabled());

  // A file that is not there: reported once the backend has answered.
  type("dartDefineFromFile", QStringLiteral("missing.json"));
  // The wait needs both conditions: the finding has to arrive and it has to be an error that
  // blocks saving.
  ASSERT_TRUE(waitUntil([&] { return !dialog->checks().empty() && !saveEnabled(); }, 10000));
  EXPECT_TRUE(checksMatchTheDisk(others));
  EXPECT_NE(dialog->findChild<QWidget*>(QStringLiteral("checksList")), nullptr);
  type("dartDefineFromFile", QStringLiteral("defines.json"));
  ASSERT_TRUE(checksMatchTheDisk(others));
  EXPECT_TRUE(saveEnabled());

  // Another preset's id collides; the preset's own stored copy does not.
  type("presetId", QStringLiteral("debug"));
  ASSERT_TRUE(checksMatchTheDisk(others));
  EXPECT_FALSE(saveEnabled());
  type("presetId", QStringLiteral("release"));
  ASSERT_TRUE(checksMatchTheDisk(others));
  EXPECT_TRUE(saveEnabled());
}

TEST_F(PresetEditorTest, TimeoutTextsAsTheyAreRead) {
  struct Case {
    const char* text;
    std::optional<int64_t> minutes;
    bool savable;
  };
  // The last entry matters beyond its own row: it leaves the field empty, and that state is saved
  // after the loop. Zero is read as a number and refused, whereas text that is no number counts as
  // no timeout at all and does not block saving.
  const std::vector<Case> cases{
      {"0", 0, false}, {"abc", std::nullopt, true}, {" 15 ", 15, true}, {"", std::nullopt, true}};
  open(project.presets[1]);
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    type("timeout", QString::fromLatin1(entry.text));
    EXPECT_EQ(dialog->current().timeoutMinutes, entry.minutes);
    // Read straight after typing, with no wait, so the verdict on the timeout must not depend on
    // an answer from the backend.
    EXPECT_EQ(saveEnabled(), entry.savable);
  }
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->preset.timeoutMinutes);
}

TEST_F(PresetEditorTest, PreStepsAreStoredInTheirExecutionOrder) {
  open(std::nullopt);
  // A new preset starts with this box ticked. Clearing it first makes the ticking order
  // pubUpgrade, pubGet, clean, which differs from the expected clean, pubGet, pubUpgrade.
  control<QCheckBox>("preStep_pubGet")->setChecked(false);
  control<QCheckBox>("preStep_pubUpgrade")->setChecked(true);
  control<QCheckBox>("preStep_pubGet")->setChecked(true);
  control<QCheckBox>("preStep_clean")->setChecked(true);
  EXPECT_EQ(dialog->current().preSteps,
            (std::vector<PreStep>{PreStep::clean, PreStep::pubGet, PreStep::pubUpgrade}));
}

TEST_F(PresetEditorTest, PreStepBoxesStandOnOneLineWithTheNoteUnderClean) {
  open(std::nullopt);
  // Positions mean something only after the layout has run, hence the wait for the shown dialog.
  ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
  const auto top = [&](const char* name) {
    // Measured in the dialog's coordinates, because y() alone is relative to the parent and the
    // boxes need not share one.
    return control<QCheckBox>(name)->mapTo(dialog, QPoint(0, 0)).y();
  };
  for (const char* name :
       {"preStep_pubGet", "preStep_pubUpgrade", "preStep_buildRunner", "preStep_podInstall"}) {
    EXPECT_EQ(top(name), top("preStep_clean")) << name;
  }
}

TEST_F(PresetEditorTest, TheCommandLineIsTheBackendsPreviewWithoutPreSteps) {
  BuildPreset edited = project.presets[0];
  // A second secret at preset level, inside a larger value, next to the project's API_KEY. Both
  // must be gone from the preview.
  edited.dartDefines.set("SENTRY_DSN", "https://dsnsecretvalue@example.com");
  edited.preSteps = {PreStep::clean, PreStep::pubGet};
  open(edited);
  EXPECT_EQ(control<QLabel>("previewTitle")->text(), QStringLiteral("Kommandozeile"));
  const std::string expected = backendPreview();
  ASSERT_TRUE(previewIs(expected)) << dialog->previewText().toStdString() << "\n---\n" << expected;
  EXPECT_NE(expected.find("flutter build appbundle"), std::string::npos) << expected;
  // The preset does have the clean step, so its absence here shows that pre-steps stay out of the
  // command line.
  EXPECT_EQ(expected.find("clean"), std::string::npos) << expected;
  for (const char* secret : {"projectsecretvalue", "dsnsecretvalue"}) {
    EXPECT_EQ(dialog->previewText().toStdString().find(secret), std::string::npos) << secret;
  }

  // Each change of the form asks again.
  type("flavor", QStringLiteral("beta"));
  // Fetched after the flavor changed. As this text contains "beta", the preview shown before
  // cannot satisfy the wait below by accident.
  const std::string changed = backendPreview();
  EXPECT_NE(changed.find("beta"), std::string::npos);
  EXPECT_TRUE(previewIs(changed));
}

TEST_F(PresetEditorTest, AnInlineScriptIsResolvedMaskedAndNotesUnknownPlaceholders) {
  BuildPreset scripted = preset("script", "Script");
  scripted.commandMode = CommandMode::custom;
  scripted.env.set("UPLOAD_TOKEN", "tokensecretvalue");
  // Three cases in one script: a known placeholder, which becomes "vorschau" in the preview, an
  // unknown one, which stays as written, and the literal value of a variable from env, which must
  // be masked.
  scripted.customCommand = "echo {{AV_RUN_ID}} {{FOO}}\necho tokensecretvalue";
  open(scripted);
  EXPECT_EQ(control<QLabel>("previewTitle")->text(), QStringLiteral("Script (aufgelöst)"));
  EXPECT_TRUE(control("inlineScript")->isVisible());
  EXPECT_FALSE(control("repoScriptRow")->isVisible());

  const std::string answer = backendPreview();
  // The backend shows the literal value; the editor never does.
  ASSERT_NE(answer.find("tokensecretvalue"), std::string::npos) << answer;
  const std::string note = "# Unbekannter Platzhalter {{FOO}} – bleibt unverändert stehen";
  // The editor's text is the backend's answer with the value masked, so "echo tokensecretvalue"
  // becomes "echo ***", then a blank line and the note on {{FOO}}.
  const std::string expected = maskSecrets(answer, {"tokensecretvalue"}) + "\n\n" + note;
  ASSERT_TRUE(previewIs(expected)) << dialog->previewText().toStdString();
  const std::string shown = dialog->previewText().toStdString();
  EXPECT_TRUE(shown.starts_with("#!"));
  EXPECT_NE(shown.find("echo vorschau {{FOO}}"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("tokensecretvalue"), std::string::npos);
  EXPECT_NE(shown.find("echo ***"), std::string::npos) << shown;
}

TEST_F(PresetEditorTest, RepositoryScriptPathComesAndGoesWithTheSwitch) {
  BuildPreset scripted = preset("script", "Script");
  scripted.commandMode = CommandMode::custom;
  open(scripted);
  click("scriptRepo");
  EXPECT_TRUE(control("repoScriptRow")->isVisible());
  EXPECT_FALSE(control("inlineScript")->isVisible());
  // With no path there is no script to show, and the editor puts this fixed text in place of a
  // preview.
  ASSERT_TRUE(previewIs("(kein Script-Pfad gesetzt)"));

  type("scriptPath", QStringLiteral("tools/build_android.sh"));
  const std::string answer = backendPreview();
  // The stored path is relative; the preview joins it to the project folder.
  EXPECT_TRUE(answer.ends_with(project.path + "/tools/build_android.sh")) << answer;
  ASSERT_TRUE(previewIs(answer + "\n\n# wird direkt aus dem Repo ausgeführt (nicht kopiert)"));
  EXPECT_EQ(dialog->current().customScriptPath, "tools/build_android.sh");

  // Only inline scripts take variables.
  ASSERT_TRUE(waitUntil([&] { return control<QToolButton>("variablesToggle") != nullptr; }));
  EXPECT_FALSE(control<QPushButton>("variable_AV_RUN_ID")->isEnabled());

  click("scriptInline");
  // Switching to inline takes the path out of the preset but leaves the text in its field, so
  // switching back restores it without typing.
  EXPECT_FALSE(dialog->current().customScriptPath);
  click("scriptRepo");
  EXPECT_EQ(control<QLineEdit>("scriptPath")->text(), QStringLiteral("tools/build_android.sh"));
  EXPECT_EQ(dialog->current().customScriptPath, "tools/build_android.sh");
}

TEST_F(PresetEditorTest, AVariableReplacesTheSelectionAndTheCursorFollowsIt) {
  BuildPreset scripted = preset("script", "Script");
  scripted.commandMode = CommandMode::custom;
  scripted.customCommand = "echo XXX done";
  open(scripted);
  auto* script = control<QPlainTextEdit>("inlineScript");
  QTextCursor cursor = script->textCursor();
  // Characters 5 up to 8 are the "XXX" of "echo XXX done". The second call keeps the anchor at 5
  // and so makes a selection.
  cursor.setPosition(5);
  cursor.setPosition(8, QTextCursor::KeepAnchor);
  script->setTextCursor(cursor);
  click("variable_AV_BUILD_NAME");
  EXPECT_EQ(script->toPlainText(), QStringLiteral("echo $AV_BUILD_NAME done"));
  // "$AV_BUILD_NAME" has 14 characters, so the cursor lands at 19, right behind the inserted text.
  EXPECT_EQ(script->textCursor().position(), 5 + 14);
  EXPECT_EQ(dialog->current().customCommand, "echo $AV_BUILD_NAME done");
}

TEST_F(PresetEditorTest, TheExportOptionsFieldFollowsTheOutputTypeAndKeepsItsText) {
  open(project.presets[1]);
  auto* types = control<QComboBox>("outputType");
  EXPECT_FALSE(control("exportOptionsRow")->isVisible());
  types->setCurrentIndex(
      types->findText(QString::fromUtf8(std::string(label(OutputType::ipa)).c_str())));
  // QComboBox emits activated() only for a choice made by the user, not for setCurrentIndex(), so
  // the test sends it itself. The same goes for the other combo box changes in this file.
  emit types->activated(types->currentIndex());
  EXPECT_TRUE(control("exportOptionsRow")->isVisible());
  type("exportOptionsPlist", QStringLiteral("ios/ExportOptions.plist"));
  types->setCurrentIndex(
      types->findText(QString::fromUtf8(std::string(label(OutputType::apk)).c_str())));
  emit types->activated(types->currentIndex());
  EXPECT_FALSE(control("exportOptionsRow")->isVisible());
  EXPECT_EQ(dialog->current().outputType, OutputType::apk);
  // Hiding the row does not clear the value: it stays in the preset although apk does not show the
  // field.
  EXPECT_EQ(dialog->current().exportOptionsPlist, "ios/ExportOptions.plist");
}

TEST_F(PresetEditorTest, AStoredCustomOutputTypeIsNoChoiceAndBlocksSaving) {
  BuildPreset odd = project.presets[1];
  odd.outputType = OutputType::custom;
  open(odd);
  // The list has no entry for custom, so nothing is selected, and saving stays blocked until a
  // listed type is chosen.
  EXPECT_EQ(control<QComboBox>("outputType")->currentIndex(), -1);
  EXPECT_FALSE(saveEnabled());
  EXPECT_NE(dialog->findChild<QWidget*>(QStringLiteral("checksList")), nullptr);
  auto* types = control<QComboBox>("outputType");
  types->setCurrentIndex(0);
  emit types->activated(0);
  ASSERT_TRUE(waitUntil([&] { return saveEnabled(); }));
}

TEST_F(PresetEditorTest, TheDryRunShowsItsVerdictAndKeepsItsListUntilTheNextOne) {
  BuildPreset pods = project.presets[1];
  pods.preSteps = {PreStep::podInstall};
  open(pods);
  // The backend's answers about the files come first.
  const EditorValidation disk;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Clicked again on each poll, because a dry run reports what the editor knows at that
        // moment; a run before the file answers are in may give another list.
        click("dryRunButton");
        return dialog->dryRunIssues() == disk.dryRun(dialog->current(), project.path);
      },
      10000));
  // The steps below need a list with content, otherwise "kept" and "cleared" would look alike.
  ASSERT_FALSE(dialog->dryRunIssues().empty());
  EXPECT_TRUE(control("dryRunSection")->isVisible());
  auto* host = dialog->findChild<ToastHost*>();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(host->currentToast(), nullptr);
  EXPECT_EQ(host->currentToast()->findChild<QLabel*>(QStringLiteral("toastMessage"))->text(),
            QStringLiteral("Trockenlauf: Es gibt Blocker – nichts wurde ausgeführt."));

  const std::vector<ConfigIssue> kept = dialog->dryRunIssues();
  // Removes the only pre-step. The list from the last run must survive this change of the form,
  // and only the next click may empty it and hide the section.
  control<QCheckBox>("preStep_podInstall")->setChecked(false);
  EXPECT_EQ(dialog->dryRunIssues(), kept);
  click("dryRunButton");
  EXPECT_TRUE(dialog->dryRunIssues().empty());
  EXPECT_FALSE(control("dryRunSection")->isVisible());
  EXPECT_EQ(host->currentToast()->findChild<QLabel*>(QStringLiteral("toastMessage"))->text(),
            QStringLiteral("Trockenlauf ohne Blocker – nichts wurde ausgeführt."));
}

TEST_F(PresetEditorTest, TheProjectsEntryPointsAndScriptsAreOffered) {
  open(project.presets[1]);
  auto* targets = control<QToolButton>("targetSuggestions");
  // The button shows up only once the project's files have been listed, so its menu is read after
  // this wait.
  ASSERT_TRUE(waitUntil([&] { return targets->isVisible(); }, 10000));
  QStringList offered;
  for (QAction* action : targets->menu()->actions()) offered << action->text();
  EXPECT_EQ(offered, (QStringList{"lib/main.dart", "lib/main_dev.dart"}));
  // Index 1 is lib/main_dev.dart, as the order checked above guarantees. Triggering the entry
  // writes it into the target.
  targets->menu()->actions().at(1)->trigger();
  EXPECT_EQ(dialog->current().target, "lib/main_dev.dart");

  auto* scripts = control<QToolButton>("scriptSuggestions");
  // Fatal, because the first entry is read next.
  ASSERT_EQ(scripts->menu()->actions().size(), 1);
  EXPECT_EQ(scripts->menu()->actions().at(0)->text(), QStringLiteral("tools/build_android.sh"));
}

// Files picked inside the project are stored relative to it, others as they
// are; cancelling keeps the field.
TEST_F(PresetEditorTest, PickedFilesAreRelativeInsideTheProjectAndAbsoluteOutside) {
  // Qt's own dialog is a widget below the editor that findChild() can reach and the test can
  // drive; a native one is not.
  setFilePickerOptions(QFileDialog::DontUseNativeDialog);
  TempDir elsewhere;
  const std::filesystem::path outside = elsewhere.write("shared/defines.json", "{}\n");
  struct Case {
    QString chosen;
    std::optional<std::string> stored;
  };
  // The order counts: an empty choice stands for cancelling, and its expected value is the outside
  // path left by the case before it.
  const std::vector<Case> cases{
      {QString::fromStdString((folder / "defines.json").string()), "defines.json"},
      {QString::fromStdString(outside.string()), outside.string()},
      {QString(), outside.string()},
  };
  open(project.presets[1]);
  type("dartDefineFromFile", QStringLiteral("defines.json"));
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.chosen.toStdString());
    click("pickDartDefineFile");
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      picker = dialog->findChild<QFileDialog*>();
      return picker != nullptr && picker->isVisible();
    }));
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Datei im Projekt wählen"));
    if (entry.chosen.isEmpty()) {
      static_cast<QDialog*>(picker)->reject();
    } else {
      picker->selectFile(entry.chosen);
      // QFileDialog makes accept() protected, so it is called through QDialog, where it is public.
      // It is virtual, so the file dialog's own version still runs.
      static_cast<QDialog*>(picker)->accept();
    }
    // The old picker must be gone before the next round, or findChild() could return it instead of
    // the new one.
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QFileDialog*>() == nullptr; }));
    EXPECT_EQ(dialog->current().dartDefineFromFile, entry.stored);
  }
  // The options are set outside the fixture, so they are put back for whatever runs afterwards.
  setFilePickerOptions({});
}

TEST_F(PresetEditorTest, CancelReturnsNothing) {
  open(project.presets[0]);
  type("flavor", QStringLiteral("other"));
  click("cancelButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
}

// A changed id renames the stored preset: the saved project holds it in the
// old one's place, and no preset under the old id is left.
TEST_F(PresetEditorTest, ChangingTheIdRenamesTheStoredPreset) {
  open(project.presets[0]);
  type("presetId", QStringLiteral("release-neu"));
  ASSERT_TRUE(waitUntil([&] { return saveEnabled(); }));
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  ASSERT_TRUE(outcome);
  // The old id travels with the result; without it the renamed preset could not be matched to its
  // place in the project.
  EXPECT_EQ(outcome->originalId, "release");
  EXPECT_EQ(outcome->preset.id, "release-neu");

  settledValue(state.config().upsertProject(withEditedPreset(project, *outcome)));
  // Read back from the backend and not from the client state, so the check covers what was really
  // stored.
  const ClientResponse stored = live.request("GET", "/config");
  const Json config = Json::parse(stored.body);
  const AppConfig saved = ConfigState::fromJson(config).config;
  ASSERT_EQ(saved.projects.size(), 1u);
  std::vector<std::string> ids;
  for (const BuildPreset& kept : saved.projects[0].presets) ids.push_back(kept.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"release-neu", "debug"}));
  // Untouched fields survive the rename: this flavor comes from the original preset.
  EXPECT_EQ(saved.projects[0].presets[0].flavor, "live");
}

// Needs no backend or dialog, as withEditedPreset() works on plain lists here.
TEST(WithEditedPreset, PlacesTheResult) {
  const std::vector<BuildPreset> presets{preset("a", "A"), preset("b", "B")};
  struct Case {
    const char* what;
    PresetEditorResult result;
    std::vector<std::string> ids;
  };
  // Together the rows fix the order of the search: the entry with the original id is replaced in
  // place, a new preset replaces an entry that already has its id, and a result matching neither
  // goes to the end. Renaming "a" to "c" therefore gives c, b, while the vanished "x" gives a, b,
  // e.
  const std::vector<Case> cases{
      {"edited in place", {preset("b", "B2"), std::string("b")}, {"a", "b"}},
      {"renamed in place", {preset("c", "C"), std::string("a")}, {"c", "b"}},
      {"new appended", {preset("d", "D"), std::nullopt}, {"a", "b", "d"}},
      {"new with a taken id replaces it", {preset("a", "A2"), std::nullopt}, {"a", "b"}},
      {"original gone meanwhile", {preset("e", "E"), std::string("x")}, {"a", "b", "e"}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    std::vector<std::string> ids;
    for (const BuildPreset& placed : withEditedPreset(presets, entry.result))
      ids.push_back(placed.id);
    EXPECT_EQ(ids, entry.ids);
  }
}

TEST_F(PresetEditorTest, Snapshots) {
  BuildPreset scripted = preset("script", "Script");
  scripted.commandMode = CommandMode::custom;
  scripted.customCommand = "set -euo pipefail\necho {{AV_RUN_ID}}";
  for (const auto& [edited, name] : {std::pair{project.presets[0], "preset_editor_flutter"},
                                     std::pair{scripted, "preset_editor_script"}}) {
    // Made anew in each scheme: a dialog takes its colours when it is made.
    inEachScheme([&](const QString& suffix) {
      open(edited);
      dialog->resize(940, 820);
      // Waits for the preview so that the picture does not show an empty field.
      ASSERT_TRUE(waitUntil([&] { return !dialog->previewText().isEmpty(); }, 10000));
      spinFor(100);
      saveSnapshot(*dialog, QString::fromLatin1(name) + QStringLiteral("_") + suffix);
      dialog->reject();
      // open() overwrites the pointer, so the old dialog must be gone first; otherwise nothing
      // would track it any more and TearDown would close only the latest one.
      ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    });
  }
}

}  // namespace
}  // namespace anvilo::test
