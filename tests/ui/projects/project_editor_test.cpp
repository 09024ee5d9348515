// The project editor against a real backend: a project folder that is a real
// git repository, the configuration stored in the backend, the editor rules
// answered from the backend's disk, and the result stored the way its callers
// store it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "data/editor_rules.h"
#include "models/config_state.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/files/file_pickers.h"
#include "ui/presets/preset_editor_dialog.h"
#include "ui/projects/codemagic_section.h"
#include "ui/projects/preset_section.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Gives the tests a small Android preset with everything else left at its default. Callers rely on
// those defaults: the subtitle test expects release mode from an untouched preset, and flavor or
// command mode are set on the returned value.
BuildPreset preset(std::string id, std::string name) {
  BuildPreset made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.platform = BuildPlatform::android;
  made.outputType = OutputType::appbundle;
  made.preSteps = {PreStep::pubGet};
  return made;
}

// Keeps the order of the presets, so comparing the result checks the place of each preset as well
// as its presence.
std::vector<std::string> idsOf(const std::vector<BuildPreset>& presets) {
  std::vector<std::string> ids;
  for (const BuildPreset& each : presets) ids.push_back(each.id);
  return ids;
}

// Used for failure output only: a failed wait then prints which messages the rules gave instead.
std::vector<std::string> messagesOf(const std::vector<ConfigIssue>& issues) {
  std::vector<std::string> messages;
  for (const ConfigIssue& issue : issues) messages.push_back(issue.message);
  return messages;
}

// Matches severity and the beginning of the message together, so the right text at the wrong
// severity does not count. An empty start would match every issue of that severity.
bool hasMessage(const std::vector<ConfigIssue>& issues, IssueSeverity severity,
                const std::string& start) {
  return std::any_of(issues.begin(), issues.end(), [&](const ConfigIssue& issue) {
    return issue.severity == severity && issue.message.starts_with(start);
  });
}

// The project "demo" on a git repository with three local branches, stored in
// the live backend, and the editor opened over a shown window.
class ProjectEditorTest : public ::testing::Test {
 protected:
  // The folder and its repository exist before the project that points at them is stored, and the
  // project is stored before a test opens the editor. A failed assertion directly in here keeps
  // the test body from running.
  void SetUp() override {
    folder.write("pubspec.yaml", "name: demo\nversion: 1.2.3+4\n");
    folder.write("lib/main.dart", "void main() {}\n");
    // The branches need a commit to point at, hence the empty one; the two files stay untracked.
    // The identity is passed on the command line so that the commit works on a machine without a
    // git configuration.
    sh(folder.path(),
       "git init -q -b main . && git -c user.name=Test -c user.email=test@example.com "
       "commit -q --allow-empty -m Start && git branch kunde-a && git branch kunde-b");
    // The settings are read, changed in one field and sent back whole, so the other values stay as
    // the backend gave them.
    Json settings = live.request("GET", "/settings").json();
    settings["shellMode"] = "direct";
    ASSERT_EQ(live.request("PUT", "/settings", settings.dump()).status, 200);

    project.id = "demo";
    project.name = "Demo";
    project.path = folder.path().string();
    project.packageName = "com.example.demo";
    // The only entry of the table; the defaults test removes row 0 and then expects the table to
    // be empty.
    project.defaultEnv.set("JAVA_HOME", "/opt/java");
    // No test edits this or the checklist below. They are set so that comparing whole projects
    // after saving shows it if the form loses a value it was given.
    project.autoFlutterHotfix = true;
    project.checklistTemplate = std::vector<std::string>{"Screenshots prüfen"};
    CodemagicLink link;
    link.appId = "app-1";
    link.appName = "Demo App";
    link.yamlPath = "ci/codemagic.yaml";
    link.defaultWorkflowId = "release";
    project.codemagic = link;
    BuildPreset release = preset("release", "Release");
    release.flavor = "live";
    // The id "release-kopie" is taken on purpose: duplicating "release" then has to move on to
    // "release-kopie-2".
    project.presets = {release, preset("release-kopie", "Release (Kopie)"),
                       preset("debug", "Debug")};
    store(project);
    // The window must be shown, because isVisible() on a child widget is only true when its
    // ancestors are visible too, and many checks here rest on isVisible().
    window.resize(1000, 900);
    window.show();
  }

  // Answers still on their way (branches, file checks) land before the
  // backend goes, so no request is left hanging.
  void TearDown() override {
    // The pointer is null when the test has already closed the dialog and it was deleted.
    // Rejecting here runs the callback while the fixture members it writes to still exist.
    if (dialog) dialog->reject();
    spinFor(400);
  }

  // Writes to the backend directly and then loads the configuration into the client state, so an
  // editor opened afterwards sees the same projects as the backend.
  void store(const Project& stored) {
    const ClientResponse answer =
        live.request("PUT", "/config/projects/" + stored.id, dumpJson(stored.toJson()));
    ASSERT_EQ(answer.status, 200) << answer.body;
    settledValue(state.config().load());
  }

  // Asks the backend for its configuration instead of reading the client state, so a match proves
  // that the project was really stored. Empty when no project has the id.
  std::optional<Project> storedProject(const std::string& id) {
    const AppConfig config = ConfigState::fromJson(live.request("GET", "/config").json()).config;
    for (const Project& each : config.projects) {
      if (each.id == id) return each;
    }
    return std::nullopt;
  }

  // The callback reports both ways of closing: a project after saving, nothing after cancelling.
  // It writes into the fixture, and finished is not reset here, so a test that waits for finished
  // should open the editor only once.
  void open(const Project& edited) {
    dialog = showProjectEditor(&window, state, edited, [this](std::optional<Project> result) {
      finished = true;
      outcome = std::move(result);
    });
  }

  // Stores the result as the build tab and the sidebar store it.
  void storeOutcome() {
    // Checked first because dereferencing an empty optional is undefined. Unlike store(), the
    // result goes through the client state, which passes it on to the backend.
    ASSERT_TRUE(outcome);
    settledValue(state.config().upsertProject(*outcome));
  }

  // Searches all descendants of the dialog by object name and type. The failure is recorded with
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  template <typename T = QWidget>
  T* control(const char* name) const {
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // The shown card of the preset (a rebuilt card shows on the next turn of
  // the loop).
  QWidget* card(const std::string& id) const {
    // Cards that are hidden are passed over, so a card being replaced is not mistaken for the
    // current one. The search runs again on each turn of the wait until a visible card carries the
    // id.
    QWidget* found = nullptr;
    waitUntil([&] {
      for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("presetCard"))) {
        if (each->isVisible() && each->property("presetId").toString().toStdString() == id) {
          found = each;
        }
      }
      return found != nullptr;
    });
    EXPECT_NE(found, nullptr) << "no card " << id;
    return found;
  }
  // The search starts at the card, since the button names are the same on each card and a search
  // from the dialog could hit another preset's button.
  void clickOnCard(const std::string& id, const char* button) {
    card(id)->findChild<QAbstractButton*>(QString::fromLatin1(button))->click();
  }
  // Lists the ids in the order findChildren returns the cards. Tests compare this with the presets
  // of the form, so a wrong order fails as well as a missing card.
  std::vector<std::string> shownCards() const {
    std::vector<std::string> ids;
    for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("presetCard"))) {
      if (each->isVisible()) ids.push_back(each->property("presetId").toString().toStdString());
    }
    return ids;
  }

  // setText() emits textChanged but not textEdited. That is enough for the fields set through
  // here; the entry tables need the extra signal that the defaults test sends.
  void type(const char* field, const QString& text) { control<QLineEdit>(field)->setText(text); }
  void click(const char* button) { control<QAbstractButton>(button)->click(); }
  bool saveEnabled() const { return control<QPushButton>("saveButton")->isEnabled(); }

  // The editor rules as the backend judges them on its disk, once the
  // editor's folder answers are in.
  bool checksMatchTheDisk() {
    // Runs the rules in the test itself, on the same files the backend sees. The expected value is
    // worked out anew on each turn, from the form and the projects the client knows at that
    // moment, so changes arriving during the wait are included. The whole list must be equal, and
    // the result is false if that does not happen within ten seconds.
    const EditorValidation disk;
    return waitUntil(
        [&] {
          return dialog->checks() == disk.validateProject(dialog->current(),
                                                          state.config().state().config.projects,
                                                          std::string_view("demo"));
        },
        10000);
  }

  // Declared first and therefore destroyed last: members go in reverse order, so the window and
  // the client state are gone before the backend whose client they use.
  LiveBackend live;
  TempDir folder;
  Project project;
  client::ClientState state{live.sharedClient()};
  QWidget window;
  // Becomes null by itself when the dialog is deleted, which TearDown and the snapshot test rely
  // on.
  QPointer<ProjectEditorDialog> dialog;
  // Needed beside outcome, because an empty outcome can mean either that the editor was cancelled
  // or that it is still open.
  bool finished = false;
  std::optional<Project> outcome;
};

TEST_F(ProjectEditorTest, SaveReturnsTheTrimmedFormAndTheCallerStoresIt) {
  open(project);
  ASSERT_TRUE(checksMatchTheDisk());
  EXPECT_EQ(control<QLabel>("projectIdLabel")->text(), QStringLiteral("demo"));
  EXPECT_EQ(control<QLineEdit>("packageName")->text(), QStringLiteral("com.example.demo"));

  type("projectName", QStringLiteral("  Demo Neu  "));
  type("flutterVersion", QStringLiteral(" 3.24.0 "));
  // Only blanks: after trimming nothing is left, and the project must then have no package name at
  // all instead of an empty one.
  type("packageName", QStringLiteral("   "));
  type("bundleId", QStringLiteral(" com.example.ios "));
  type("projectBranch", QStringLiteral(" kunde-a "));
  type("playConsoleUrl", QStringLiteral(" https://play.google.com/console "));
  control<QCheckBox>("commitWebBuild")->setChecked(true);
  // Waits again because the typing has changed what is judged; the save button is only looked at
  // once the findings fit the new form.
  ASSERT_TRUE(checksMatchTheDisk());
  ASSERT_TRUE(saveEnabled());
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  ASSERT_TRUE(outcome);

  // Starts from the stored project and changes only what was typed, so the comparison also covers
  // the fields that had to stay the same, such as presets and the Codemagic link.
  Project expected = project;
  expected.name = "Demo Neu";
  expected.flutterVersion = "3.24.0";
  expected.packageName.reset();
  expected.bundleId = "com.example.ios";
  expected.gitBranch = "kunde-a";
  expected.playConsoleUrl = "https://play.google.com/console";
  expected.commitWebBuild = true;
  EXPECT_EQ(*outcome, expected);
  storeOutcome();
  EXPECT_EQ(storedProject("demo"), expected);
}

TEST_F(ProjectEditorTest, CancelDiscardsADeletedPreset) {
  open(project);
  clickOnCard("debug", "deletePreset");
  QWidget* question = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    question = dialog->findChild<QWidget*>(QStringLiteral("confirmDialog"));
    return question != nullptr && question->isVisible();
  }));
  EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
            QStringLiteral("Preset \"Debug\" löschen?"));
  EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(),
            QStringLiteral("Bereits gelaufene Builds bleiben in der Historie erhalten."));
  question->findChild<QAbstractButton*>(QStringLiteral("confirmAccept"))->click();
  // The working copy and the shown cards are awaited separately, since the cards may follow a turn
  // of the loop later.
  ASSERT_TRUE(waitUntil([&] { return dialog->current().presets.size() == 2; }));
  EXPECT_TRUE(waitUntil([&] {
    return shownCards() == std::vector<std::string>{"release", "release-kopie"};
  }));
  EXPECT_EQ(control<QLabel>("presetsTitle")->text(), QStringLiteral("Presets (2)"));

  click("cancelButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
  // The backend still holds all three presets, "debug" included: deletion had only touched the
  // editor's working copy.
  EXPECT_EQ(storedProject("demo"), project);
}

TEST_F(ProjectEditorTest, DuplicatesGetTheNextFreeKopieIdAtTheEnd) {
  open(project);
  clickOnCard("release", "duplicatePreset");
  ASSERT_TRUE(waitUntil([&] { return dialog->current().presets.size() == 4; }));
  const std::vector<BuildPreset> presets = dialog->current().presets;
  // The copy of "release" goes to the end, not next to its original. Its first choice
  // "release-kopie" is taken, so it becomes "release-kopie-2".
  EXPECT_EQ(idsOf(presets),
            (std::vector<std::string>{"release", "release-kopie", "debug", "release-kopie-2"}));
  // Only the id is made unique. The name gets no number, so two presets are now called "Release
  // (Kopie)".
  EXPECT_EQ(presets[3].name, "Release (Kopie)");
  EXPECT_EQ(presets[3].flavor, "live");
  EXPECT_TRUE(waitUntil([&] { return shownCards() == idsOf(presets); }));

  // The copy's id is free, so saving stays possible.
  ASSERT_TRUE(checksMatchTheDisk());
  EXPECT_TRUE(saveEnabled());
}

TEST(WithDuplicatedPreset, TakesTheFirstFreeId) {
  struct Case {
    std::vector<std::string> existing;
    std::string copied;
  };
  // Numbering starts with the bare suffix and goes on at 2. In the third case "-kopie", "-kopie-2"
  // and "-kopie-3" are taken, which leaves 4; in the last one "a-kopie" itself is free and is used
  // although "a-kopie-2" exists.
  const std::vector<Case> cases{
      {{"a"}, "a-kopie"},
      {{"a", "a-kopie"}, "a-kopie-2"},
      {{"a", "a-kopie", "a-kopie-2", "a-kopie-3"}, "a-kopie-4"},
      {{"a", "a-kopie-2"}, "a-kopie"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.copied);
    std::vector<BuildPreset> presets;
    for (const std::string& id : entry.existing) presets.push_back(preset(id, "A"));
    const std::vector<BuildPreset> result = withDuplicatedPreset(presets, presets[0]);
    ASSERT_EQ(result.size(), presets.size() + 1);
    EXPECT_EQ(result.back().id, entry.copied);
    EXPECT_EQ(result.back().name, "A (Kopie)");
  }
}

// The preset editor works on the form as it stands, and its result takes
// the place of the preset with the returned id, or goes to the end.
TEST_F(ProjectEditorTest, AnEditedPresetKeepsItsPlaceUnlessItsIdChanged) {
  open(project);
  type("flutterVersion", QStringLiteral("3.22.1"));
  // Opens the preset editor from the card, changes one field and saves. The assertions inside
  // leave only this lambda, not the test.
  const auto editPreset = [&](const std::string& id, const char* field, const QString& text) {
    clickOnCard(id, "editPreset");
    PresetEditorDialog* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      editor = dialog->findChild<PresetEditorDialog*>();
      return editor != nullptr && editor->isVisible();
    }));
    // The unsaved form, typed Flutter version included.
    EXPECT_EQ(editor->previewRequest().project, dialog->current());
    EXPECT_EQ(editor->previewRequest().project.flutterVersion, "3.22.1");
    editor->findChild<QLineEdit*>(QString::fromLatin1(field))->setText(text);
    // Looked up from the preset editor, because the project editor around it has a button with the
    // same name.
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }, 10000));
    save->click();
    // The old editor must be gone before the next call, or its search could find the closed one.
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<PresetEditorDialog*>() == nullptr; }));
  };

  // The id stays "release", so the result replaces the preset at index 0.
  editPreset("release", "flavor", QStringLiteral("beta"));
  std::vector<BuildPreset> presets = dialog->current().presets;
  EXPECT_EQ(idsOf(presets), (std::vector<std::string>{"release", "release-kopie", "debug"}));
  EXPECT_EQ(presets[0].flavor, "beta");
  EXPECT_EQ(card("release")->findChild<QLabel*>(QStringLiteral("presetSubtitle"))->text(),
            PresetSection::subtitleOf(presets[0]));

  // With a new id nothing is replaced: "release" stays where it is and "release-neu" is added as
  // the fourth preset. It carries the flavor "beta" from the first edit, as the editor was opened
  // on the changed preset.
  editPreset("release", "presetId", QStringLiteral("release-neu"));
  presets = dialog->current().presets;
  EXPECT_EQ(idsOf(presets),
            (std::vector<std::string>{"release", "release-kopie", "debug", "release-neu"}));
  EXPECT_EQ(presets[3].flavor, "beta");
  EXPECT_TRUE(waitUntil([&] { return shownCards() == idsOf(presets); }));
  EXPECT_EQ(control<QLabel>("presetsTitle")->text(), QStringLiteral("Presets (4)"));
}

TEST(PresetSubtitle, NamesScriptOrPlatformOutputModeAndFlavor) {
  BuildPreset flutter = preset("a", "A");
  BuildPreset flavored = flutter;
  flavored.flavor = "live";
  flavored.buildMode = BuildModeOption::debug;
  // Still has a platform and an output type, but in custom mode the subtitle leaves them out and
  // names the script instead. Without a script path it says "inline".
  BuildPreset inlineScript = flutter;
  inlineScript.commandMode = CommandMode::custom;
  BuildPreset repoScript = inlineScript;
  repoScript.customScriptPath = "tools/build.sh";
  // Builds the expected text from the same label() functions the code offers, so the test fixes
  // the parts and their order, not their wording. The size is passed along because a string_view
  // need not end in a null character.
  const auto labels = [](std::initializer_list<std::string_view> parts) {
    QStringList texts;
    for (std::string_view part : parts) texts << QString::fromUtf8(part.data(), part.size());
    return texts.join(QStringLiteral(" · "));
  };
  struct Case {
    BuildPreset preset;
    QString subtitle;
  };
  const std::vector<Case> cases{
      {flutter, labels({label(BuildPlatform::android), label(OutputType::appbundle),
                        label(BuildModeOption::release)})},
      {flavored, labels({label(BuildPlatform::android), label(OutputType::appbundle),
                         label(BuildModeOption::debug), "live"})},
      {inlineScript, QStringLiteral("Eigenes Script · inline")},
      {repoScript, QStringLiteral("Eigenes Script · tools/build.sh")},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.subtitle.toStdString());
    EXPECT_EQ(PresetSection::subtitleOf(entry.preset), entry.subtitle);
  }
}

TEST_F(ProjectEditorTest, UnlinkingCodemagicIsKeptOnlyBySaving) {
  open(project);
  // Both pointers are used again after unlinking, so the section has to update these widgets in
  // place and not replace them.
  auto* status = control<QLabel>("codemagicStatus");
  auto* link = control<QPushButton>("codemagicLink");
  EXPECT_EQ(status->text(),
            QStringLiteral("Demo App · app-1 · ci/codemagic.yaml · Workflow release"));
  EXPECT_EQ(link->text(), QStringLiteral("Ändern …"));
  // Opened without a link dialog, the button has nothing to open.
  EXPECT_FALSE(link->isEnabled());
  EXPECT_TRUE(control("codemagicUnlink")->isVisible());

  // The section and the working copy are checked right after the click without waiting: unlinking
  // needs no answer from the backend.
  click("codemagicUnlink");
  EXPECT_EQ(status->text(), QStringLiteral("Nicht verknüpft."));
  EXPECT_EQ(link->text(), QStringLiteral("Verknüpfen …"));
  EXPECT_FALSE(control("codemagicUnlink")->isVisible());
  EXPECT_FALSE(dialog->current().codemagic);

  click("cancelButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
  EXPECT_EQ(storedProject("demo")->codemagic, project.codemagic);
}

TEST(CodemagicStatus, JoinsTheKnownParts) {
  CodemagicLink bare;
  bare.appId = "app-1";
  CodemagicLink named = bare;
  named.appName = "Demo";
  CodemagicLink workflow = bare;
  workflow.defaultWorkflowId = "ios";
  struct Case {
    std::optional<CodemagicLink> link;
    QString status;
  };
  // A part that is not set is left out together with its separator, so an app id alone stands
  // without any dots.
  const std::vector<Case> cases{
      {std::nullopt, QStringLiteral("Nicht verknüpft.")},
      {bare, QStringLiteral("app-1")},
      {named, QStringLiteral("Demo · app-1")},
      {workflow, QStringLiteral("app-1 · Workflow ios")},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.status.toStdString());
    EXPECT_EQ(CodemagicSection::statusText(entry.link), entry.status);
  }
}

TEST_F(ProjectEditorTest, TheFoldersLocalBranchesAreOfferedAndFillTheField) {
  open(project);
  auto* menuButton = control<QToolButton>("branchMenuButton");
  ASSERT_TRUE(waitUntil([&] { return menuButton->isEnabled(); }, 10000));
  QStringList offered;
  for (QAction* action : menuButton->menu()->actions()) offered << action->text();
  // The branches come in alphabetical order, although "main" was created first. Index 1 below is
  // therefore "kunde-b".
  EXPECT_EQ(offered, (QStringList{"kunde-a", "kunde-b", "main"}));
  EXPECT_FALSE(control("noBranchesNote")->isVisible());

  menuButton->menu()->actions().at(1)->trigger();
  EXPECT_EQ(control<QLineEdit>("projectBranch")->text(), QStringLiteral("kunde-b"));
  EXPECT_EQ(dialog->current().gitBranch, "kunde-b");

  // A folder that is no repository has none.
  TempDir plain;
  type("projectPath", QString::fromStdString(plain.path().string()));
  // A wait is needed here, because only the backend can tell that the new folder is no repository.
  ASSERT_TRUE(waitUntil([&] { return !menuButton->isEnabled(); }, 10000));
  EXPECT_TRUE(control("noBranchesNote")->isVisible());
}

TEST_F(ProjectEditorTest, ClearingTheFolderEmptiesTheBranchesAtOnceAndBlocksSaving) {
  open(project);
  auto* menuButton = control<QToolButton>("branchMenuButton");
  ASSERT_TRUE(waitUntil([&] { return menuButton->isEnabled(); }, 10000));

  type("projectPath", QString());
  // No wait before these checks: an empty path is judged in the dialog itself, and the branches of
  // the old folder must not stay on offer meanwhile.
  EXPECT_FALSE(menuButton->isEnabled());
  EXPECT_TRUE(control("noBranchesNote")->isVisible());
  EXPECT_FALSE(saveEnabled());
  EXPECT_TRUE(
      hasMessage(dialog->checks(), IssueSeverity::error, "Es ist kein Projektordner gewählt."));
  EXPECT_TRUE(control("checksList")->isVisible());
}

// The answer about a folder the field has left is dropped: the repository's
// branches, asked for first, never replace the empty list of the cleared
// field.
TEST_F(ProjectEditorTest, AnAnswerForAFolderNoLongerTypedIsDropped) {
  TempDir other;
  sh(other.path(),
     "git init -q -b main . && git -c user.name=Test -c user.email=test@example.com "
     "commit -q --allow-empty -m Start && git branch spaet");
  open(project);
  auto* menuButton = control<QToolButton>("branchMenuButton");
  ASSERT_TRUE(waitUntil([&] { return menuButton->isEnabled(); }, 10000));

  // Both texts are set without a turn of the event loop between them, so the answer about the
  // first folder can only arrive when the field is already empty.
  type("projectPath", QString::fromStdString(other.path().string()));
  type("projectPath", QString());
  // A later question about the same folder has been answered, so the first
  // one has been too.
  EXPECT_EQ(settledValue(state.git().localBranches(other.path().string())),
            (std::vector<std::string>{"main", "spaet"}));
  // Gives an answer that was wrongly kept some time to reach the menu before the menu is checked.
  spinFor(200);
  EXPECT_FALSE(menuButton->isEnabled());
  EXPECT_TRUE(menuButton->menu()->actions().isEmpty());
  EXPECT_TRUE(control("noBranchesNote")->isVisible());
}

TEST_F(ProjectEditorTest, FindingsOfTheRulesAsTheyBlockOrNot) {
  struct Case {
    const char* field;
    QString text;
    IssueSeverity severity;
    std::string message;
  };
  // Lies inside the test's own temporary folder and is never created, so it is sure to be missing.
  const std::string missing = (folder / "fehlt").string();
  const std::vector<Case> cases{
      {"projectPath", QString::fromStdString(missing), IssueSeverity::error,
       "Der Ordner existiert nicht: " + missing},
      {"projectName", QStringLiteral("   "), IssueSeverity::error,
       "Der Name darf nicht leer sein."},
      {"playConsoleUrl", QStringLiteral("play.google.com"), IssueSeverity::warning,
       "Das sieht nicht nach einer URL aus."},
      {"appStoreConnectUrl", QStringLiteral("appstoreconnect.apple.com/apps"),
       IssueSeverity::warning, "Das sieht nicht nach einer URL aus."},
  };
  open(project);
  ASSERT_TRUE(checksMatchTheDisk());
  EXPECT_TRUE(dialog->checks().empty()) << ::testing::PrintToString(messagesOf(dialog->checks()));
  EXPECT_FALSE(control("checksSection")->isVisible());
  // Each case starts from a form without findings, spoils one field and puts the old text back, so
  // the cases do not influence each other.
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.message);
    const QString before = control<QLineEdit>(entry.field)->text();
    type(entry.field, entry.text);
    // Waits for the expected finding first. The comparison with the disk after it then makes sure
    // that no other finding is missing or left over.
    ASSERT_TRUE(waitUntil(
        [&] { return hasMessage(dialog->checks(), entry.severity, entry.message); }, 10000))
        << ::testing::PrintToString(messagesOf(dialog->checks()));
    EXPECT_TRUE(checksMatchTheDisk());
    // An error blocks saving, a warning does not.
    EXPECT_EQ(saveEnabled(), entry.severity != IssueSeverity::error);
    EXPECT_TRUE(control("checksList")->isVisible());
    type(entry.field, before);
    ASSERT_TRUE(waitUntil([&] { return dialog->checks().empty(); }, 10000));
  }
}

// Another project on the same folder, stored while the editor is open, is
// judged at once; without a branch that is a warning, not a blocker.
TEST_F(ProjectEditorTest, ASecondProjectOnTheSameFolderWarnsWithoutBlocking) {
  open(project);
  ASSERT_TRUE(checksMatchTheDisk());
  Project twin = project;
  twin.id = "zwilling";
  twin.name = "Zwilling";
  twin.codemagic.reset();
  // Goes to the backend directly and not through store(), so the test never asks for a reload: the
  // open editor has to learn of the new project without it.
  ASSERT_EQ(live.request("PUT", "/config/projects/zwilling", dumpJson(twin.toJson())).status, 200);
  ASSERT_TRUE(waitUntil(
      [&] {
        return hasMessage(dialog->checks(), IssueSeverity::warning,
                          "Derselbe Ordner wird schon von „Zwilling\" genutzt.");
      },
      10000))
      << ::testing::PrintToString(messagesOf(dialog->checks()));
  EXPECT_TRUE(checksMatchTheDisk());
  EXPECT_TRUE(saveEnabled());
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_TRUE(outcome);
}

TEST_F(ProjectEditorTest, AProjectWithoutPresetsSaysSoAndCanBeSaved) {
  // Only the editor gets the project without presets; the stored one still has three. The last
  // check thus proves that saving really replaced the list.
  Project bare = project;
  bare.presets.clear();
  open(bare);
  EXPECT_TRUE(control("noPresets")->isVisible());
  EXPECT_EQ(control<QLabel>("noPresets")->text(), QStringLiteral("Noch kein Preset angelegt."));
  EXPECT_EQ(control<QLabel>("presetsTitle")->text(), QStringLiteral("Presets (0)"));
  // This finding is there as soon as the editor opens, without waiting for the backend.
  EXPECT_TRUE(hasMessage(dialog->checks(), IssueSeverity::warning, "Noch kein Preset angelegt."));
  EXPECT_TRUE(control("checksList")->isVisible());
  EXPECT_TRUE(saveEnabled());
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  storeOutcome();
  EXPECT_TRUE(storedProject("demo")->presets.empty());
}

// Typing judges the form again but leaves the fields, their text and caret
// alone; the checks follow the keystroke.
TEST_F(ProjectEditorTest, TypingKeepsTheFieldAndItsCaret) {
  open(project);
  auto* name = control<QLineEdit>("projectName");
  auto* link = control<QLineEdit>("playConsoleUrl");
  link->setText(QStringLiteral("https://play.google.com"));
  link->setCursorPosition(5);
  link->insert(QStringLiteral("X"));
  EXPECT_EQ(link->text(), QStringLiteral("httpsX://play.google.com"));
  EXPECT_EQ(link->cursorPosition(), 6);
  // The same pointers as before typing show that the fields were not built anew.
  EXPECT_EQ(control<QLineEdit>("playConsoleUrl"), link);
  EXPECT_EQ(control<QLineEdit>("projectName"), name);
  EXPECT_EQ(dialog->current().playConsoleUrl, "httpsX://play.google.com");
}

// "Ändern …" offers the folder picker at the typed folder; a chosen folder
// replaces the text, cancelling keeps it.
TEST_F(ProjectEditorTest, TheFolderPickerReplacesTheFolderText) {
  // The test has to find and drive the picker as a Qt widget, which it cannot do with the dialog
  // of the platform.
  setFilePickerOptions(QFileDialog::DontUseNativeDialog);
  TempDir chosen;
  open(project);
  struct Case {
    std::optional<std::string> chosen;
    std::string path;
  };
  // The order matters: the second case cancels and expects the folder that the first one chose.
  const std::vector<Case> cases{{chosen.path().string(), chosen.path().string()},
                                {std::nullopt, chosen.path().string()}};
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.chosen.value_or("abgebrochen"));
    click("pickProjectFolder");
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      picker = dialog->findChild<QFileDialog*>();
      return picker != nullptr && picker->isVisible();
    }));
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Projektordner wählen"));
    if (entry.chosen) {
      picker->selectFile(QString::fromStdString(*entry.chosen));
      // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
      // through the base class still runs the picker's own version.
      static_cast<QDialog*>(picker)->accept();
    } else {
      static_cast<QDialog*>(picker)->reject();
    }
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QFileDialog*>() == nullptr; }));
    EXPECT_EQ(dialog->current().path, entry.path);
  }
  // Put back so that the option does not carry over to tests that run later in the same process.
  setFilePickerOptions({});
}

// The default tables and the web-build switch change the working copy at
// once; "Abbrechen" forgets them like everything else.
TEST_F(ProjectEditorTest, DefaultsAndTheSwitchChangeTheWorkingCopy) {
  open(project);
  auto* defines = control("defaultDartDefines");
  // Adds the row whose fields are then found as entryKey0 and entryValue0; the project starts
  // without any default defines.
  defines->findChild<QAbstractButton*>(QStringLiteral("addEntry"))->click();
  // As typed: the table follows edits by the user only.
  const auto typeInto = [&](const char* name, const QString& text) {
    auto* field = defines->findChild<QLineEdit*>(QString::fromLatin1(name));
    field->setText(text);
    emit field->textEdited(text);
  };
  typeInto("entryKey0", QStringLiteral("STAGE"));
  typeInto("entryValue0", QStringLiteral("prod"));
  auto* env = control("defaultEnv");
  // Row 0 is JAVA_HOME, the only default variable of the project.
  env->findChild<QAbstractButton*>(QStringLiteral("entryRemove0"))->click();
  control<QCheckBox>("commitWebBuild")->setChecked(true);

  const Project edited = dialog->current();
  EXPECT_EQ(edited.defaultDartDefines, (StringMap{{"STAGE", "prod"}}));
  EXPECT_TRUE(edited.defaultEnv.empty());
  EXPECT_TRUE(edited.commitWebBuild);
  click("cancelButton");
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
  EXPECT_EQ(storedProject("demo"), project);
}

TEST_F(ProjectEditorTest, Snapshots) {
  // An address without a scheme brings a warning, so the picture shows the section with the
  // findings too.
  project.playConsoleUrl = "play.google.com";
  // Made anew in each scheme: a dialog takes its colours when it is made.
  inEachScheme([&](const QString& suffix) {
    open(project);
    ASSERT_TRUE(
        waitUntil([&] { return control<QToolButton>("branchMenuButton")->isEnabled(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !dialog->checks().empty(); }, 10000));
    spinFor(100);
    EXPECT_TRUE(saveSnapshot(*dialog, QStringLiteral("editor_") + suffix));
    dialog->reject();
    // Waits until the dialog is deleted, not just closed, so the next scheme starts with a new
    // one.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  });
}

}  // namespace
}  // namespace anvilo::test
