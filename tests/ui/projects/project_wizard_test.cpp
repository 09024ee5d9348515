// The project wizard against a real backend: detection of a Flutter project
// folder on disk, the settings file "anvilo.json" read from it, ids kept free
// of the configured projects, and the project handed back on "Projekt anlegen".

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "client/client_state.h"
#include "client/settle.h"
#include "models/project_settings.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/editors/editor_input.h"
#include "ui/editors/key_value_table.h"
#include "ui/files/file_pickers.h"
#include "ui/projects/detected_grid.h"
#include "ui/projects/project_wizard_dialog.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// A Flutter project as the detector reads it: pubspec with a flutter block,
// Android and iOS identifiers, one flavor, an fvm pin, two entry points and a
// build script.
void writeFlutterProject(const TempDir& dir, const std::string& folder) {
  // Paths are relative to the folder argument, so the same project tree can be written under
  // whatever folder name a test needs.
  const auto write = [&](const std::string& relative, std::string_view content) {
    dir.write(folder + "/" + relative, content);
  };
  // The app name has an underscore while the fixture's folder has a hyphen. That lets the tests
  // tell the display name "meine_app" apart from the id "meine-app".
  write("pubspec.yaml",
        "name: meine_app\nversion: 2.1.0+7\n\ndependencies:\n  flutter:\n    sdk: flutter\n\n"
        "flutter:\n  uses-material-design: true\n");
  write(
      "android/app/build.gradle",
      "android {\n    defaultConfig {\n        applicationId \"de.beispiel.meineapp\"\n    }\n"
      "    productFlavors {\n        prod {\n            dimension \"env\"\n        }\n    }\n}\n");
  // The bundle id differs from the Android applicationId in one capital letter only, so mixing up
  // the two fields makes a test fail.
  write("ios/Runner.xcodeproj/project.pbxproj",
        "PRODUCT_BUNDLE_IDENTIFIER = de.beispiel.meineApp;\n");
  // This version must stay different from the 3.22.0 in exportedProject(), because the adoption
  // test reads from it whether the field came from the folder or from the settings file.
  write(".fvmrc", R"({"flutter": "3.24.3"})");
  write("lib/main.dart", "void main() {}\n");
  write("lib/main_dev.dart", "void main() {}\n");
  // The script leads to a third proposal, "script-build", which starts unticked, unlike the
  // Android and iOS ones.
  write("scripts/build.sh", "#!/bin/sh\n");
}

// Gives a complete Android app bundle preset, so a test only overrides the fields it is about. The
// two strings are taken by value and moved into the preset.
BuildPreset flutterPreset(std::string id, std::string name) {
  BuildPreset preset;
  preset.id = std::move(id);
  preset.name = std::move(name);
  preset.platform = BuildPlatform::android;
  preset.outputType = OutputType::appbundle;
  preset.preSteps = {PreStep::pubGet};
  return preset;
}

// A QDateTime built without a time zone is in local time, and its epoch milliseconds become the
// TimePoint. Noon lies far from midnight and from the usual clock changes, so formatting the value
// in local time gives back the same calendar day.
TimePoint localNoon(int year, int month, int day) {
  const QDateTime noon(QDate(year, month, day), QTime(12, 0));
  return TimePoint(std::chrono::milliseconds(noon.toMSecsSinceEpoch()));
}

// The project of a settings file that runs nothing of its own.
Project exportedProject() {
  // Name, id, version and package differ from what detection finds in the Flutter folder, so each
  // checked field reveals its source. Neither path nor bundle id is set: the path has to come from
  // the chosen folder, and the bundle id has to stay empty after adoption.
  Project project;
  project.id = "kunden-app";
  project.name = "Kunden App";
  project.flutterVersion = "3.22.0";
  project.packageName = "de.kunde.app";
  project.playConsoleUrl = "https://play.google.com/console/app";
  project.defaultEnv.set("JAVA_HOME", "/opt/jdk");
  project.defaultDartDefines.set("STAGE", "prod");
  project.presets = {flutterPreset("play", "Play Store")};
  // An upload mode is enough for the adoption summary to mention "Store-Upload", and the Codemagic
  // link below adds its own part.
  project.uploadConfig.androidMode = AndroidUploadMode::api;
  project.codemagic = CodemagicLink{.appId = "cm-1"};
  project.gitBranch = "main";
  return project;
}

// The same with a script preset and an upload lane: commands this Mac would
// run.
Project exportedProjectWithCommands() {
  Project project = exportedProject();
  // The harmless preset stays first and this one is appended, so the summary counts 2 presets
  // while the command list names only "Deploy" and the iOS lane.
  BuildPreset deploy = flutterPreset("deploy", "Deploy");
  deploy.commandMode = CommandMode::custom;
  deploy.outputType = OutputType::custom;
  deploy.customScriptPath = "scripts/deploy.sh";
  project.presets.push_back(deploy);
  project.uploadConfig.iosLane = "beta";
  return project;
}

// Runs the wizard in a visible window against a live backend. A test calls open(), waits with
// detected(), moves on with next() and finishes with create(), reject() or the cancel button. The
// answer arrives through the callback in `finished` and `outcome`, and the helpers find controls
// by their object names.
class ProjectWizardTest : public ::testing::Test {
 protected:
  ProjectWizardTest() {
    writeFlutterProject(dir, "meine-app");
    state = std::make_unique<client::ClientState>(live.sharedClient());
    // The event connection has to stand before a test starts, since one test relies on a change
    // made by another client reaching the open dialog. Waiting this way keeps the Qt event loop
    // running.
    EXPECT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    // The configured projects are loaded before a dialog opens, because free ids are chosen
    // against them.
    settledValue(state->config().load());
    window = std::make_unique<QWidget>();
    window->resize(1000, 900);
    window->show();
  }

  ~ProjectWizardTest() override {
    // A test may end with its dialog still open, for example after a failed assertion. Rejecting
    // it and spinning the event loop lets the callback and the deferred deletion run while the
    // fixture's members still exist. The QPointer is already null if the dialog is gone.
    if (dialog) dialog->reject();
    spinFor(200);
    window.reset();
  }

  std::string app() const { return (dir / "meine-app").string(); }

  // Stores a project through a plain backend request and then reloads the state, so the id counts
  // as taken as soon as this returns. Calling it again with the same id stores the same project
  // once more and also expects 200.
  void configure(const std::string& id) {
    Project project;
    project.id = id;
    project.name = id;
    project.path = (dir / id).string();
    EXPECT_EQ(live.request("PUT", "/config/projects/" + id, dumpJson(project.toJson())).status,
              200);
    settledValue(state->config().load());
  }

  // The export date is fixed to 3 July 2025, which the adoption box has to show as "vom 3.7.2025".
  void writeSettingsFile(const std::string& folder, const Project& project) {
    dir.write(folder + "/anvilo.json",
              ProjectSettingsFile().encode(project, {}, localNoon(2025, 7, 3)));
  }

  void open(std::optional<std::string> initialPath = std::nullopt) {
    // Both results are cleared first, so a test that opens several dialogs in a row cannot mistake
    // an earlier answer for the new one.
    finished = false;
    outcome.reset();
    dialog = showProjectWizard(window.get(), *state, std::move(initialPath),
                               [this](std::optional<Project> project) {
                                 // The callback also runs on cancel, then with an empty optional.
                                 // It captures the fixture, which therefore has to outlive the
                                 // dialog.
                                 finished = true;
                                 outcome = std::move(project);
                               });
  }

  // Detects `path` and waits for the result.
  void detect(const std::string& path) {
    // A fatal assertion inside this void helper leaves the helper only, and the calling test goes
    // on with its next line.
    dialog->detectFolder(path);
    ASSERT_TRUE(detected());
  }
  // Returns a bool instead of asserting, so that ASSERT_TRUE(detected()) in the test body ends the
  // test itself when detection takes longer than 15 seconds. It also returns true after a failed
  // detection, since it only waits for the work to end.
  bool detected() {
    if (!waitUntil([&] { return !dialog->isDetecting(); }, 15000)) return false;
    // The result's new parts show on the event loop's next turn.
    spinFor(20);
    return true;
  }

  // Searches the dialog's whole widget tree by object name and type. A child that is missing or of
  // another type is recorded as a test failure and comes back as null.
  template <typename T = QWidget>
  T* control(const QString& name) const {
    T* found = dialog->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  template <typename T = QWidget>
  T* control(const char* name) const {
    return control<T>(QString::fromLatin1(name));
  }
  // Asks whether the widget exists at all and records no failure, which suits checks that a part
  // was never built. A hidden widget still counts as present.
  bool has(const char* name) const {
    return dialog->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr;
  }
  // A widget is visible in Qt only if its parents are too, so a control on a hidden page counts as
  // not shown although has() would find it.
  bool shown(const char* name) const {
    auto* found = dialog->findChild<QWidget*>(QString::fromLatin1(name));
    return found != nullptr && found->isVisible();
  }
  std::string text(const char* field) const {
    return control<QLineEdit>(field)->text().toStdString();
  }
  // Replaces the whole content at once. setText emits textChanged but not textEdited, so the
  // dialog has to react to the former.
  void type(const char* field, const QString& value) { control<QLineEdit>(field)->setText(value); }
  QPushButton* primary() const { return control<QPushButton>("primaryButton"); }
  // Goes from the first step to the second. The button text is checked first because the same
  // button reads "Projekt anlegen" on the second step, where a click would finish the dialog.
  void next() {
    ASSERT_EQ(primary()->text(), QStringLiteral("Weiter"));
    ASSERT_TRUE(primary()->isEnabled());
    primary()->click();
    ASSERT_EQ(dialog->step(), 1);
  }
  // Must be called on the second step. Fatal assertions need a void function, so this one uses
  // EXPECT and falls back to an empty Project when nothing was handed back; the caller's
  // comparisons then fail instead of reading an empty optional.
  Project create() {
    EXPECT_EQ(primary()->text(), QStringLiteral("Projekt anlegen"));
    EXPECT_TRUE(primary()->isEnabled());
    primary()->click();
    EXPECT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(Project{});
  }

  // Members are destroyed in reverse order, so the client state goes before the backend it talks
  // to, and the folder on disk goes last.
  TempDir dir;
  LiveBackend live;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  // Turns null by itself when the dialog is deleted, which is how the tests wait for a closed
  // dialog to be really gone.
  QPointer<ProjectWizardDialog> dialog;
  // Separates "not answered yet" from "cancelled": after a cancel this is true while `outcome`
  // stays empty.
  bool finished = false;
  std::optional<Project> outcome;
};

TEST_F(ProjectWizardTest, AnInitialFolderIsDetectedAtOnceAndFillsTheFirstStep) {
  open(app());
  // The event loop has not run since open() returned, so these checks see the dialog while the
  // detection is still under way. The path label keeps its placeholder until the result is there.
  EXPECT_TRUE(dialog->isDetecting());
  EXPECT_TRUE(shown("detectingBar"));
  EXPECT_FALSE(control<QPushButton>("pickFolderButton")->isEnabled());
  EXPECT_FALSE(primary()->isEnabled());
  EXPECT_EQ(control<QLabel>("folderPath")->text(), QStringLiteral("Noch kein Ordner gewählt"));
  ASSERT_TRUE(detected());

  EXPECT_FALSE(shown("detectingBar"));
  EXPECT_TRUE(control<QPushButton>("pickFolderButton")->isEnabled());
  EXPECT_EQ(control<QLabel>("folderPath")->text().toStdString(), app());
  EXPECT_TRUE(control("stepChip0")->property("current").toBool());
  EXPECT_FALSE(control("stepChip1")->property("current").toBool());
  EXPECT_FALSE(shown("backButton"));
  EXPECT_TRUE(primary()->isEnabled());
  EXPECT_FALSE(has("pubspecBanner"));
  EXPECT_FALSE(has("adoptBox"));

  // Rows are looked up by index, so the table fixes their order as well as their texts.
  const std::vector<std::pair<const char*, const char*>> grid{
      {"App-Name", "meine_app"},
      {"Version", "2.1.0+7"},
      {"Flutter (fvm)", "3.24.3"},
      {"applicationId", "de.beispiel.meineapp"},
      {"Bundle-ID", "de.beispiel.meineApp"},
      {"Plattformen", "Android, iOS"},
      {"Flavors", "prod"},
      {"Entry-Points", "lib/main.dart, lib/main_dev.dart"},
      {"Build-Scripts", "scripts/build.sh"},
  };
  for (size_t row = 0; row < grid.size(); ++row) {
    SCOPED_TRACE(grid[row].first);
    EXPECT_EQ(control<QLabel>(QStringLiteral("detectedLabel_%1").arg(row))->text(),
              QString::fromUtf8(grid[row].first));
    EXPECT_EQ(control<QLabel>(QStringLiteral("detectedValue_%1").arg(row))->text(),
              QString::fromUtf8(grid[row].second));
  }

  EXPECT_EQ(text("displayName"), "meine_app");
  // The id is a cleaned form: the underscore of "meine_app" does not appear in it.
  EXPECT_EQ(text("projectId"), "meine-app");
  EXPECT_EQ(text("flutterVersion"), "3.24.3");
  EXPECT_EQ(text("packageName"), "de.beispiel.meineapp");
  EXPECT_EQ(text("bundleId"), "de.beispiel.meineApp");

  // Proposals in the detector's order; the script one waits to be ticked.
  struct Suggestion {
    const char* id;
    bool ticked;
    const char* subtitle;
  };
  const std::vector<Suggestion> suggestions{
      {"android-release", true, "Android · App Bundle (.aab) · Flavor prod"},
      {"ios-release", true, "iOS · IPA (.ipa) · Flavor prod"},
      {"script-build", false, "Eigenes Script: scripts/build.sh"},
  };
  ASSERT_TRUE(shown("suggestionsSection"));
  ASSERT_EQ(dialog->suggestions().size(), suggestions.size());
  for (size_t index = 0; index < suggestions.size(); ++index) {
    const Suggestion& expected = suggestions[index];
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(dialog->suggestions()[index].id, expected.id);
    const QString id = QString::fromLatin1(expected.id);
    EXPECT_EQ(control<QCheckBox>(QStringLiteral("suggestion_") + id)->isChecked(), expected.ticked);
    EXPECT_EQ(control<QLabel>(QStringLiteral("suggestionSubtitle_") + id)->text(),
              QString::fromUtf8(expected.subtitle));
  }

  // Ticking and unticking decide which proposals the project gets.
  control<QCheckBox>("suggestion_script-build")->click();
  // A click toggles, so the script proposal becomes ticked and the iOS one unticked. Of the three,
  // "android-release" and "script-build" remain, in the order of the proposals.
  control<QCheckBox>("suggestion_ios-release")->click();
  next();
  EXPECT_TRUE(control("stepChip1")->property("current").toBool());
  EXPECT_TRUE(shown("backButton"));
  const Project project = create();
  Texts ids;
  for (const BuildPreset& preset : project.presets) ids.push_back(preset.id);
  EXPECT_EQ(ids, (Texts{"android-release", "script-build"}));
  EXPECT_EQ(project.presets[0].flavor, "prod");
  EXPECT_EQ(project.presets[1].customScriptPath, "scripts/build.sh");
}

// What a folder holds decides name and warning; the folder is chosen through
// the folder picker.
TEST_F(ProjectWizardTest, TheFolderNameStandsInForAMissingAppNameAndWarningsTellWhatIsMissing) {
  struct Case {
    const char* folder;
    std::optional<const char*> pubspec;
    const char* name;
    const char* id;
    std::optional<const char*> warning;
  };
  // Without pubspec text no file is written, which does not mean the folder has none: "meine-app"
  // already got its own from the fixture. It comes last to show that the banner of the earlier
  // cases disappears again. "Kunden App" shows the id rule: lower case, with a hyphen for the
  // space.
  const std::vector<Case> cases{
      {"Kunden App", std::nullopt, "Kunden App", "kunden-app",
       "Keine pubspec.yaml gefunden. Liegt das Flutter-Projekt in einem Unterordner? Anlegen ist "
       "trotzdem möglich."},
      {"dart-tool", "version: 1.0.0\n", "dart-tool", "dart-tool",
       "Die pubspec.yaml enthält keinen flutter:-Block. Anlegen ist trotzdem möglich."},
      {"meine-app", std::nullopt, "meine_app", "meine-app", std::nullopt},
  };
  // Qt's own dialog is a widget that findChild can reach and the test can operate, which a native
  // picker is not. The option applies beyond this dialog, so the test resets it at the end.
  setFilePickerOptions(QFileDialog::DontUseNativeDialog);
  open();
  EXPECT_EQ(control<QLabel>("folderPath")->text(), QStringLiteral("Noch kein Ordner gewählt"));
  EXPECT_FALSE(primary()->isEnabled());
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.folder);
    fs::create_directories(dir / entry.folder);
    if (entry.pubspec) dir.write(std::string(entry.folder) + "/pubspec.yaml", *entry.pubspec);

    control<QPushButton>("pickFolderButton")->click();
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      picker = dialog->findChild<QFileDialog*>();
      return picker != nullptr && picker->isVisible();
    }));
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Flutter-Projektordner wählen"));
    picker->selectFile(QString::fromStdString((dir / entry.folder).string()));
    // QFileDialog declares accept() as protected while it is public in QDialog, hence the cast.
    // The call is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(picker)->accept();
    // Waiting for isDetecting() to turn false is not enough here: it may be false before the new
    // detection has begun, and the previous case's result is still present. Comparing the path
    // makes sure the result belongs to this folder.
    ASSERT_TRUE(waitUntil(
        [&] {
          return dialog->detected().has_value() &&
                 dialog->detected()->path == (dir / entry.folder).string() &&
                 !dialog->isDetecting();
        },
        15000));

    EXPECT_EQ(text("displayName"), entry.name);
    EXPECT_EQ(text("projectId"), entry.id);
    if (entry.warning) {
      ASSERT_TRUE(has("pubspecBanner"));
      EXPECT_EQ(control("pubspecBanner")->findChild<QLabel*>("bannerMessage")->text(),
                QString::fromUtf8(*entry.warning));
    } else {
      EXPECT_FALSE(has("pubspecBanner"));
    }
    // Anlegen stays possible.
    EXPECT_TRUE(primary()->isEnabled());
  }
  setFilePickerOptions({});
}

// Ids never collide with a configured project: detection and adoption pick
// the next free one, an id typed by hand that is taken is refused, also when
// another client takes it meanwhile.
TEST_F(ProjectWizardTest, IdsStayFreeOfConfiguredProjects) {
  configure("meine-app");
  open(app());
  ASSERT_TRUE(detected());
  EXPECT_EQ(text("projectId"), "meine-app-2");
  // The id is taken while the dialog is already open, so the second detection has to look at the
  // current projects: "meine-app" and "meine-app-2" are both in use, which leaves "meine-app-3".
  configure("meine-app-2");
  detect(app());
  EXPECT_EQ(text("projectId"), "meine-app-3");

  next();
  EXPECT_FALSE(shown("idError"));
  struct Case {
    const char* name;
    const char* id;
    bool creatable;
    bool taken;
  };
  // Surrounding spaces do not hide a taken id, as " meine-app-2 " shows. A blank name or id blocks
  // creation without the "taken" message. The last case leaves a valid, free id in the field,
  // which the rest of the test builds on.
  const std::vector<Case> cases{
      {"Meine App", "meine-app", false, true},
      {"Meine App", " meine-app-2 ", false, true},
      {"   ", "neu", false, false},
      {"Meine App", "  ", false, false},
      {"Meine App", "neu", true, false},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(std::string(entry.name) + "/" + entry.id);
    type("displayName", QString::fromUtf8(entry.name));
    type("projectId", QString::fromUtf8(entry.id));
    EXPECT_EQ(primary()->isEnabled(), entry.creatable);
    EXPECT_EQ(shown("idError"), entry.taken);
  }
  EXPECT_EQ(control<QLabel>("idError")->text(),
            QStringLiteral("Ein Projekt mit dieser ID gibt es schon."));

  // Another client stores a project with the typed id.
  Project other;
  other.id = "neu";
  other.name = "Neu";
  other.path = (dir / "neu").string();
  // The state is deliberately not reloaded here, unlike in configure(): the open dialog has to
  // learn of the new project by itself and turn the valid id "neu" into a taken one.
  ASSERT_EQ(live.request("PUT", "/config/projects/neu", dumpJson(other.toJson())).status, 200);
  ASSERT_TRUE(waitUntil([&] { return shown("idError"); }, 10000));
  EXPECT_FALSE(primary()->isEnabled());
  // Clicking a disabled button does nothing in Qt, so no project may be handed back.
  primary()->click();
  EXPECT_FALSE(finished);
}

TEST_F(ProjectWizardTest,
       AFileWithoutCommandsIsAdoptedUnlessUntickedAndOneWithCommandsOnlyOnPurpose) {
  struct Case {
    const char* what;
    Project exported;
    bool adoptedByDefault;
    std::optional<const char*> commands;
  };
  const std::vector<Case> cases{
      {"no commands", exportedProject(), true, std::nullopt},
      {"commands", exportedProjectWithCommands(), false,
       "Die Datei bringt Befehle mit, die beim Build auf diesem Mac laufen – bitte prüfen:\n"
       "• Preset „Deploy\": Script scripts/deploy.sh\n"
       "• iOS-Upload: fastlane-Lane beta"},
  };
  for (const Case& entry : cases) {
    for (const bool flip : {false, true}) {
      // Adoption is the default unless flipped. For the file with commands the default is false,
      // so the unflipped pass does not adopt and the flipped one does. Together the loops cover
      // four passes.
      const bool adopt = entry.adoptedByDefault != flip;
      SCOPED_TRACE(std::string(entry.what) + (adopt ? ", adopted" : ", not adopted"));
      writeSettingsFile("meine-app", entry.exported);
      open(app());
      ASSERT_TRUE(detected());
      ASSERT_TRUE(shown("adoptBox"));
      auto* check = control<QCheckBox>("adoptCheck");
      EXPECT_EQ(check->text(), QStringLiteral("Exportierte Build-Einstellungen übernehmen"));
      EXPECT_EQ(check->isChecked(), entry.adoptedByDefault);
      const QString summary =
          QStringLiteral(
              "anvilo.json vom 3.7.2025: %1 Preset(s) · Store-Upload · Codemagic. "
              "Fehlende Zugangsdaten fragt die Anvilo danach ab.")
              .arg(entry.exported.presets.size());
      EXPECT_EQ(control<QLabel>("adoptSummary")->text(), summary);
      if (entry.commands) {
        EXPECT_EQ(control<QLabel>("adoptCommands")->text(), QString::fromUtf8(*entry.commands));
      } else {
        EXPECT_FALSE(has("adoptCommands"));
      }
      // Proposals and adoption exclude each other: the section is visible exactly while the
      // settings file is not adopted, both before and after the click.
      EXPECT_EQ(shown("suggestionsSection"), !entry.adoptedByDefault);
      if (flip) check->click();
      EXPECT_EQ(dialog->adoptsSettingsFile(), adopt);
      EXPECT_EQ(shown("suggestionsSection"), !adopt);

      next();
      if (adopt) {
        EXPECT_EQ(text("displayName"), "Kunden App");
        EXPECT_EQ(text("projectId"), "kunden-app");
        EXPECT_EQ(text("flutterVersion"), "3.22.0");
        EXPECT_EQ(text("packageName"), "de.kunde.app");
        // Detection did find a bundle id in this folder, but the file has none. Adoption takes the
        // file's fields as they are and does not fill gaps from the folder.
        EXPECT_EQ(text("bundleId"), "");
        EXPECT_EQ(text("playConsoleUrl"), "https://play.google.com/console/app");
        EXPECT_EQ(control<KeyValueTable>("defaultEnv")->currentEntries(),
                  (KeyValueTable::Entries{{"JAVA_HOME", "/opt/jdk"}}));
        // Edits on the second step give way to the file on the next "Weiter".
        type("displayName", QStringLiteral("Anders"));
        control<QPushButton>("backButton")->click();
        next();
        EXPECT_EQ(text("displayName"), "Kunden App");
      } else {
        EXPECT_EQ(text("displayName"), "meine_app");
        EXPECT_EQ(text("projectId"), "meine-app");
        EXPECT_EQ(text("playConsoleUrl"), "");
      }

      const Project project = create();
      EXPECT_EQ(project.path, app());
      if (adopt) {
        // The adopted project has to equal the exported one in full, including presets, upload
        // settings, Codemagic link and branch, which the second step's checks above do not cover.
        // Only the path comes from the chosen folder.
        Project expected = entry.exported;
        expected.path = app();
        expected.bundleId.reset();
        EXPECT_EQ(project, expected);
      } else {
        // Without adoption the project gets the proposals ticked by default, and nothing from the
        // file may leak into it.
        Texts ids;
        for (const BuildPreset& preset : project.presets) ids.push_back(preset.id);
        EXPECT_EQ(ids, (Texts{"android-release", "ios-release"}));
        EXPECT_EQ(project.uploadConfig, UploadConfig{});
        EXPECT_FALSE(project.codemagic);
        EXPECT_FALSE(project.gitBranch);
        EXPECT_EQ(project.flutterVersion, "3.24.3");
      }
      // The next pass reuses the `dialog` pointer, so the old dialog has to be deleted before
      // another one opens.
      ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    }
  }
}

TEST_F(ProjectWizardTest, AFileWithoutIdTakesProjektMadeFree) {
  Project exported = exportedProject();
  exported.id = "";
  writeSettingsFile("meine-app", exported);
  // In the first pass nothing is configured, so the file's empty id becomes "projekt". The
  // configure() call at the end of the pass takes that id, and the second pass has to get
  // "projekt-2".
  for (const char* expected : {"projekt", "projekt-2"}) {
    SCOPED_TRACE(expected);
    open(app());
    ASSERT_TRUE(detected());
    next();
    EXPECT_EQ(text("projectId"), expected);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    configure("projekt");
  }
}

TEST_F(ProjectWizardTest, AnUnreadableSettingsFileIsReportedAndNothingIsAdopted) {
  dir.write("meine-app/anvilo.json", "{ kein json");
  open(app());
  ASSERT_TRUE(detected());
  ASSERT_TRUE(shown("settingsErrorBanner"));
  // Only the beginning is compared, because the text after the colon is the detail of the read
  // error.
  EXPECT_TRUE(control("settingsErrorBanner")
                  ->findChild<QLabel*>("bannerMessage")
                  ->text()
                  .startsWith(QStringLiteral("anvilo.json gefunden, aber nicht lesbar: ")));
  EXPECT_FALSE(has("adoptBox"));
  EXPECT_FALSE(dialog->settingsFile());
  EXPECT_TRUE(shown("suggestionsSection"));
  // Detection of the folder itself is unaffected by the broken file: all three proposals are
  // there, and the two ticked by default become the project's presets below.
  EXPECT_EQ(dialog->suggestions().size(), 3u);
  next();
  EXPECT_EQ(create().presets.size(), 2u);
}

// Blank optional fields are absent; the steps keep what was typed; the tables
// are saved as edited.
TEST_F(ProjectWizardTest, FieldsSurviveTheStepsAndBlankOnesAreSavedAsAbsent) {
  open(app());
  ASSERT_TRUE(detected());
  next();
  type("displayName", QStringLiteral("  Meine App  "));
  type("projectId", QStringLiteral(" meine-app "));
  // Detection had filled in 3.24.3. Blanking the field has to remove the version from the project,
  // not bring the detected value back.
  type("flutterVersion", QStringLiteral("   "));
  type("packageName", QStringLiteral(""));
  type("bundleId", QStringLiteral(" de.beispiel.ios "));
  type("playConsoleUrl", QStringLiteral(" "));
  type("appStoreConnectUrl", QStringLiteral("https://appstoreconnect.apple.com/apps/1"));
  // Both tables use the same object names for their parts, so the search starts at the table and
  // not at the dialog. The added entry is the first row, hence the index 0.
  for (const auto& [table, key, value] : {std::tuple{"defaultEnv", "JAVA_HOME", "/opt/jdk"},
                                          std::tuple{"defaultDartDefines", "STAGE", "dev"}}) {
    QWidget* owner = control(table);
    owner->findChild<QPushButton*>(QStringLiteral("addEntry"))->click();
    typeText(owner->findChild<QLineEdit*>(QStringLiteral("entryKey0")), QString::fromLatin1(key));
    typeText(owner->findChild<QLineEdit*>(QStringLiteral("entryValue0")),
             QString::fromLatin1(value));
  }
  control<QPushButton>("backButton")->click();
  EXPECT_EQ(dialog->step(), 0);
  EXPECT_FALSE(control("stepChip1")->property("current").toBool());
  next();
  // The fields keep the spaces exactly as typed when stepping back and forth. Trimming happens
  // only in the project handed back, as the checks after create() show.
  EXPECT_EQ(text("displayName"), "  Meine App  ");
  EXPECT_EQ(text("bundleId"), " de.beispiel.ios ");
  EXPECT_EQ(text("appStoreConnectUrl"), "https://appstoreconnect.apple.com/apps/1");

  const Project project = create();
  EXPECT_EQ(project.name, "Meine App");
  EXPECT_EQ(project.id, "meine-app");
  EXPECT_EQ(project.flutterVersion, std::nullopt);
  EXPECT_EQ(project.packageName, std::nullopt);
  EXPECT_EQ(project.bundleId, "de.beispiel.ios");
  EXPECT_EQ(project.playConsoleUrl, std::nullopt);
  EXPECT_EQ(project.appStoreConnectUrl, "https://appstoreconnect.apple.com/apps/1");
  // Settings this test never touched have to stay off or absent.
  EXPECT_FALSE(project.autoFlutterHotfix);
  EXPECT_FALSE(project.commitWebBuild);
  EXPECT_FALSE(project.checklistTemplate);
  EXPECT_EQ(project.uploadConfig, UploadConfig{});
  EXPECT_EQ(project.defaultEnv, (StringMap{{"JAVA_HOME", "/opt/jdk"}}));
  EXPECT_EQ(project.defaultDartDefines, (StringMap{{"STAGE", "dev"}}));
}

TEST_F(ProjectWizardTest, CancelHandsBackNothing) {
  open(app());
  ASSERT_TRUE(detected());
  next();
  control<QPushButton>("cancelButton")->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
}

// With the backend gone the first step shows why, the folder button is usable
// again and the dialog can still be cancelled.
TEST_F(ProjectWizardTest, AFailedDetectionIsShownAndLeavesTheDialogUsable) {
  open();
  // The backend stops only after the state has loaded and the dialog is open, so the detection
  // request is what fails.
  live.stop();
  dialog->detectFolder(app());
  ASSERT_TRUE(detected());
  ASSERT_TRUE(shown("detectionErrorBanner"));
  EXPECT_TRUE(control("detectionErrorBanner")
                  ->findChild<QLabel*>("bannerMessage")
                  ->text()
                  .startsWith(QStringLiteral("Erkennung fehlgeschlagen: ")));
  EXPECT_TRUE(control<QPushButton>("pickFolderButton")->isEnabled());
  // There is no detected folder to continue with, so "Weiter" stays disabled, while a new folder
  // can be picked or the dialog cancelled.
  EXPECT_FALSE(primary()->isEnabled());
  control<QPushButton>("cancelButton")->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(outcome);
}

TEST(ProjectWizardTexts, SuggestionSubtitles) {
  BuildPreset plain = flutterPreset("a", "A");
  BuildPreset full = flutterPreset("b", "B");
  full.platform = BuildPlatform::ios;
  full.outputType = OutputType::ipa;
  full.flavor = "prod";
  full.target = "lib/main_dev.dart";
  BuildPreset targetOnly = flutterPreset("c", "C");
  targetOnly.platform = BuildPlatform::web;
  targetOnly.outputType = OutputType::web;
  targetOnly.target = "lib/main_web.dart";
  // For a script preset the subtitle names only the script. The platform, output type and flavor
  // it also carries must not show up.
  BuildPreset script = flutterPreset("d", "D");
  script.commandMode = CommandMode::custom;
  script.customScriptPath = "tools/release.sh";
  script.flavor = "ignored";
  const std::vector<std::pair<BuildPreset, const char*>> cases{
      {plain, "Android · App Bundle (.aab)"},
      {full, "iOS · IPA (.ipa) · Flavor prod · lib/main_dev.dart"},
      {targetOnly, "Web · Web · lib/main_web.dart"},
      {script, "Eigenes Script: tools/release.sh"},
  };
  for (const auto& [preset, expected] : cases) {
    EXPECT_EQ(suggestionSubtitle(preset), QString::fromUtf8(expected)) << preset.id;
  }
}

TEST(ProjectWizardTexts, AdoptionSummaries) {
  ProjectSettingsExport bare;
  // Without an export date the summary leaves out the "vom" part. `dated` is copied from this
  // value and so keeps its two presets.
  bare.project.presets = {flutterPreset("a", "A"), flutterPreset("b", "B")};
  ProjectSettingsExport dated = bare;
  dated.exportedAt = localNoon(2025, 11, 24);
  // One upload mode on any single platform is enough for "Store-Upload"; here it is macOS, in the
  // settings file tests it is Android.
  dated.project.uploadConfig.macosMode = MacosUploadMode::github;
  ProjectSettingsExport linked;
  // Day and month are written without leading zeros, giving "5.1.2026". With no presets the count
  // still appears, as 0.
  linked.exportedAt = localNoon(2026, 1, 5);
  linked.project.codemagic = CodemagicLink{.appId = "x"};
  const std::vector<std::pair<ProjectSettingsExport, const char*>> cases{
      {bare, "anvilo.json: 2 Preset(s). Fehlende Zugangsdaten fragt die Anvilo danach ab."},
      {dated,
       "anvilo.json vom 24.11.2025: 2 Preset(s) · Store-Upload. Fehlende Zugangsdaten fragt die "
       "Anvilo danach ab."},
      {linked,
       "anvilo.json vom 5.1.2026: 0 Preset(s) · Codemagic. Fehlende Zugangsdaten fragt die Anvilo "
       "danach ab."},
  };
  for (const auto& [file, expected] : cases) {
    EXPECT_EQ(adoptionSummary(file), QString::fromUtf8(expected));
  }
}

TEST(ProjectWizardTexts, DetectedGridMarksWhatIsMissing) {
  DetectedProject nothing;
  DetectedProject partial;
  // A version name without a build number is shown as "1.0.0+?", so the missing half stays
  // visible.
  partial.versionName = "1.0.0";
  partial.platforms = {BuildPlatform::web, BuildPlatform::macos};
  const auto values = [](const DetectedProject& detected) {
    QStringList out;
    for (const auto& row : DetectedGrid::rowsOf(detected)) out << row.second;
    return out;
  };
  // The nine values follow the row order of the grid on the first step. Only the fvm row has its
  // own wording for a missing value; the others show a dash.
  EXPECT_EQ(values(nothing), (QStringList{"–", "–", "keine .fvmrc", "–", "–", "–", "–", "–", "–"}));
  EXPECT_EQ(values(partial),
            (QStringList{"–", "1.0.0+?", "keine .fvmrc", "–", "–", "Web, macOS", "–", "–", "–"}));
}

TEST(ProjectWizardTexts, FirstFreeId) {
  // The gap at 3 is intended: the search takes the lowest free number from 2 upwards, so "app"
  // gives "app-3" and not "app-5". A number already in the wish is not counted up, so "app-2"
  // gives "app-2-2".
  const std::set<std::string> taken{"app", "app-2", "app-4"};
  EXPECT_EQ(firstFreeId("neu", taken), "neu");
  EXPECT_EQ(firstFreeId("app", taken), "app-3");
  EXPECT_EQ(firstFreeId("app-2", taken), "app-2-2");
}

// The dialog takes its colours from the application's scheme when it is made,
// so it is opened once per scheme.
TEST_F(ProjectWizardTest, Snapshots) {
  // A file with commands is not adopted by default, so the first picture shows the adoption box
  // with its command list and the proposals together.
  writeSettingsFile("meine-app", exportedProjectWithCommands());
  inEachScheme([&](const QString& scheme) {
    open(app());
    ASSERT_TRUE(detected());
    // A fixed size and a short spin of the event loop let the layout settle before the picture is
    // taken.
    dialog->resize(780, 720);
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("wizard_step1_") + scheme);
    next();
    spinFor(100);
    saveSnapshot(*dialog, QStringLiteral("wizard_step2_") + scheme);
    dialog->reject();
    // The dialog of one scheme has to be deleted before the next is opened. A failure here leaves
    // only the lambda, not the test.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  });
}

}  // namespace
}  // namespace anvilo::test
