// The settings tab against the real backend: every setting written through
// its control and still there after a restart, the PATH rows while the user
// types, the artifact root, the application's paths and the about row.
#include "ui/settings/settings_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "core/text_paths.h"
#include "models/config_state.h"
#include "models/settings.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/common/app_version.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/editors/string_list_editor.h"
#include "ui/legal/disclaimer_screen.h"
#include "ui/settings/ai_settings_section.h"
#include "ui/settings/codemagic_token_section.h"
#include "ui/settings/mcp_section.h"
#include "ui/settings/remote_access_section.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

// The fixture starts a backend, connects a client state, loads its mirrors and opens an empty
// window. Each test calls makeTab() itself, so it can change the stored settings first. Checks
// then go two ways: through the controls, and through direct requests to the backend.
class SettingsTabTest : public ::testing::Test {
 protected:
  // The backend opens files and folders through a fake "open" and runs as
  // an application bundle that can update itself.
  BackendOptions options() {
    // Runs while the live member is being initialised, so the variable is set before the backend
    // exists and can start children.
    env.set("HOME", userHome.path().c_str());
    // Version and build number come back in the about row as "Version 2.4.0 (57)".
    place.write("Anvilo.app/Contents/Info.plist",
                "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                "<key>CFBundleShortVersionString</key><string>2.4.0</string>\n"
                "<key>CFBundleVersion</key><string>57</string>\n"
                "<key>SUFeedURL</key><string>https://example.com/appcast.xml</string>\n"
                "<key>SUPublicEDKey</key><string>abc=</string>\n"
                "</dict></plist>\n");
    BackendOptions options;
    options.state.openProgram = tools.add("open", "exit 0").string();
    // Only the Info.plist is written; this path serves to place the program inside that bundle.
    options.state.executable = place.path() / "Anvilo.app/Contents/MacOS/Anvilo";
    return options;
  }

  SettingsTabTest() {
    state = std::make_unique<client::ClientState>(live.sharedClient());
    // The backend has a home directory of its own. The client must use the same one, or "~" would
    // be shortened and expanded against the wrong folder.
    state->setHomeDirectory(live.home().path().string());
    // The event stream must be open before the mirrors load, so that a change made after the load
    // is not missed.
    EXPECT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    loadMirrors();
    window = std::make_unique<QWidget>();
    window->resize(1000, 900);
    column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // Owned by the window as its child. The tab's messages appear here, and one test reads them
    // from it.
    new ToastHost(window.get());
    window->show();
  }

  ~SettingsTabTest() override {
    // The toolchain section's tool check runs every tool through the shell;
    // its answer must be in before the backend goes.
    waitUntil([&] { return !state->toolchainReport().loading(); }, 60000);
    // Lets events that are still queued run while the tab and the state exist.
    spinFor(100);
    // Destroys the window with its tab while the client state and the backend that the widgets
    // refer to are still alive.
    window.reset();
  }

  // Blocks until each mirror has its values. Also needed after a restart, when the stored values
  // have to be read again.
  void loadMirrors() {
    QCoro::waitFor(state->settings().load());
    QCoro::waitFor(state->config().load());
    QCoro::waitFor(state->macActions().load());
    QCoro::waitFor(state->remoteAccess().load());
  }

  void makeTab() {
    // On the first call the pointer is null and the delete does nothing. Later calls replace the
    // tab, and the new one takes its values from the mirrors as they are then.
    delete tab;
    tab = new SettingsTab(*state);
    column->addWidget(tab);
    tab->show();
  }

  // Searches below the tab by object name and type; null when there is no match, which some tests
  // check for.
  template <typename T = QWidget>
  T* control(const QString& name) const {
    return tab->findChild<T*>(name);
  }
  QCheckBox* box(const char* name) const { return control<QCheckBox>(QString::fromLatin1(name)); }
  QComboBox* combo(const char* name) const { return control<QComboBox>(QString::fromLatin1(name)); }
  StringListEditor* pathList() const {
    return control<StringListEditor>(QStringLiteral("settingsExtraPath"));
  }
  // The fields are numbered by their place in the list, so itemText0 is the first row and a row
  // added after it becomes itemText1.
  QLineEdit* pathField(int index) const {
    return pathList()->findChild<QLineEdit*>(QStringLiteral("itemText%1").arg(index));
  }
  QLineEdit* rootField() const { return control<QLineEdit>(QStringLiteral("artifactRootText")); }
  // The label has the same name in each path row, so the row is looked up first and the label
  // inside it.
  QString pathText(const char* row) const {
    return control(QString::fromLatin1(row))
        ->findChild<QLabel*>(QStringLiteral("pathText"))
        ->text();
  }
  QStringList comboItems(const char* name) const {
    QStringList items;
    for (int i = 0; i < combo(name)->count(); ++i) items << combo(name)->itemText(i);
    return items;
  }
  // Picks item `index` as the user does.
  void choose(const char* name, int index) {
    // Setting the index from code does not emit activated, which QComboBox reserves for a choice
    // by the user. It is therefore emitted by hand.
    combo(name)->setCurrentIndex(index);
    emit combo(name)->activated(index);
  }
  // One key press per character, as fast as `pause` lets.
  static void typeInto(QLineEdit* field, const QString& text, int pause = 0) {
    for (QChar c : text) {
      // Qt's key codes for letters match the upper-case characters, while the event's text carries
      // the character as typed: "a" is sent with the code of "A" and the text "a".
      const int key = c.toUpper().unicode();
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
      // Delivered straight to the field, so typing works even when the window has no keyboard
      // focus.
      QCoreApplication::sendEvent(field, &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(field, &release);
      // With a pause, answers from the backend can arrive between two keys. Without one, the whole
      // text is in the field before the event loop runs again.
      if (pause > 0) spinFor(pause);
    }
  }

  // Reads from the backend and not from the client's mirror, which may already hold a value that
  // has not been stored yet.
  AppSettings storedSettings() {
    return AppSettings::fromJson(live.request("GET", "/settings").json());
  }
  // The artifact root belongs to the configuration and not to the settings, so it has a request of
  // its own.
  std::string storedRoot() {
    return ConfigState::fromJson(live.request("GET", "/config").json()).config.artifactRoot;
  }
  // Waits until the backend's settings pass `test`.
  bool storedUntil(const std::function<bool(const AppSettings&)>& test) {
    // Sends a fresh request on each attempt for up to ten seconds, because the controls write
    // without the test seeing the answer.
    return waitUntil([&] { return test(storedSettings()); }, 10000);
  }
  void putSettings(const AppSettings& settings) {
    // Replaces the settings as a whole, past the client state, as another client would. Callers
    // start from a copy of the current ones so that the other values stay.
    ASSERT_EQ(live.request("PUT", "/settings", settings.toJson().dump()).status, 200);
  }

  // The tool check of the toolchain section runs a login shell, which reads
  // the user's profile: the backend's children get a home of their own.
  ScopedEnv env;
  TempDir userHome;
  FakeTools tools;
  TempDir place;
  // Must be declared after the members above it: options() uses them while this one is
  // initialised. The state and the window follow, so they are destroyed before the backend.
  LiveBackend live{options()};
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
  // Becomes null when the tab is deleted, whether by a test, by makeTab() or together with the
  // window.
  QPointer<SettingsTab> tab;
};

TEST_F(SettingsTabTest, ShowsAFreshSettingsFileAndItsSections) {
  makeTab();
  EXPECT_EQ(comboItems("settingsShellMode"),
            (QStringList{QStringLiteral("Login-Shell (/bin/zsh -lc)"),
                         QStringLiteral("Direkt (/bin/zsh -c)")}));
  // Item 0 is the login shell, the value of a fresh settings file.
  EXPECT_EQ(combo("settingsShellMode")->currentIndex(), 0);
  EXPECT_EQ(comboItems("settingsParallelBuilds"),
            (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                         QStringLiteral("4")}));
  EXPECT_EQ(combo("settingsParallelBuilds")->currentText(), QStringLiteral("1"));
  for (const char* name : {"settingsNotifyOnFinish", "settingsAnalyzeOnSelect",
                           "settingsTagAfterUpload", "settingsPushUploadTags"}) {
    EXPECT_TRUE(box(name)->isChecked()) << name;
    EXPECT_TRUE(box(name)->isEnabled()) << name;
  }
  EXPECT_EQ(pathList()->currentItems(), (Paths{"/opt/homebrew/bin", "/usr/local/bin"}));
  EXPECT_EQ(pathList()->findChild<QPushButton*>(QStringLiteral("addItem"))->text(),
            QStringLiteral("Pfad hinzufügen"));
  EXPECT_EQ(rootField()->text(), QStringLiteral("~/Builds/qv-anvilo"));
  // Found by type as well as by name, so a different widget under the same name would not pass.
  EXPECT_NE(control<CodemagicTokenSection>(QStringLiteral("codemagicTokenSection")), nullptr);
  EXPECT_NE(control<AiSettingsSection>(QStringLiteral("aiSettingsSection")), nullptr);
  EXPECT_NE(control<McpSection>(QStringLiteral("mcpSection")), nullptr);
  EXPECT_NE(control<RemoteAccessSection>(QStringLiteral("remoteAccessSection")), nullptr);

  // The sections in their order.
  QStringList titles;
  for (QLabel* label : tab->findChildren<QLabel*>(QStringLiteral("sectionTitle"))) {
    titles << label->text();
  }
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Ausführung"), QStringLiteral("Nach dem Upload"),
                                 QStringLiteral("Zusätzliche PATH-Einträge"),
                                 QStringLiteral("Sammelordner"), QStringLiteral("Codemagic"),
                                 QStringLiteral("KI-Reparatur"), QStringLiteral("MCP-Server"),
                                 QStringLiteral("Toolchain"), QStringLiteral("Wartung"),
                                 QStringLiteral("Dateien"), QStringLiteral("Fernzugriff"),
                                 QStringLiteral("Über die App"), QStringLiteral("Hinweise")}));

  // The paths arrive after the tab is built; waiting here shows that the backend can deliver them
  // before the pictures are taken.
  ASSERT_TRUE(waitUntil([&] { return !pathText("pathRowConfig").isEmpty(); }, 10000));
  inEachScheme([&](const QString& suffix) {
    makeTab();
    // Each new tab loads its own contents, so it gets time before its height is measured.
    spinFor(300);
    // The whole page, not only what the scroll area shows.
    window->resize(1000, control(QStringLiteral("settingsPage"))->sizeHint().height());
    spinFor(100);
    saveSnapshot(*tab, QStringLiteral("settings_tab_") + suffix);
  });
}

// The controls are used one after another without waiting for answers, so the stored result also
// shows that a later write does not undo an earlier one.
TEST_F(SettingsTabTest, EveryChangeIsStoredAndSurvivesARestart) {
  makeTab();
  choose("settingsShellMode", 1);
  // Index 2 is the third item, which stands for 3 parallel builds.
  choose("settingsParallelBuilds", 2);
  // The push box comes before the tag box here, because clearing the tag box locks the push box
  // and its click would then do nothing.
  for (const char* name : {"settingsNotifyOnFinish", "settingsAnalyzeOnSelect",
                           "settingsPushUploadTags", "settingsTagAfterUpload"}) {
    box(name)->click();
  }
  // Removes the second default, /usr/local/bin. The row added next takes its place as number 1.
  pathList()->findChild<QAbstractButton*>(QStringLiteral("itemRemove1"))->click();
  pathList()->findChild<QAbstractButton*>(QStringLiteral("addItem"))->click();
  ASSERT_NE(pathField(1), nullptr);
  typeInto(pathField(1), QStringLiteral("/x/y"));
  rootField()->setText(QStringLiteral("~/Sammel"));
  // The root is sent when this button is pressed, unlike the path rows above, which are written as
  // they are typed.
  control<QAbstractButton>(QStringLiteral("artifactRootApply"))->click();

  AppSettings expected;
  expected.shellMode = ShellMode::direct;
  expected.maxParallelBuilds = 3;
  expected.notifyOnFinish = false;
  expected.analyzeOnProjectSelect = false;
  expected.pushUploadTags = false;
  expected.tagAfterUpload = false;
  expected.extraPath = {"/opt/homebrew/bin", "/x/y"};
  // Compares the seven settings that were changed above. The artifact root is checked separately,
  // as it is stored elsewhere.
  auto matches = [&](const AppSettings& stored) {
    return stored.shellMode == expected.shellMode &&
           stored.maxParallelBuilds == expected.maxParallelBuilds &&
           stored.notifyOnFinish == expected.notifyOnFinish &&
           stored.analyzeOnProjectSelect == expected.analyzeOnProjectSelect &&
           stored.pushUploadTags == expected.pushUploadTags &&
           stored.tagAfterUpload == expected.tagAfterUpload &&
           stored.extraPath == expected.extraPath;
  };
  ASSERT_TRUE(storedUntil(matches)) << storedSettings().toJson().dump();
  ASSERT_TRUE(waitUntil([&] { return storedRoot() == "~/Sammel"; }, 10000)) << storedRoot();

  // Removed before the restart, so nothing the old tab holds can help the checks that follow.
  delete tab;
  live.restart();
  // The client has to be connected to the restarted backend again before its mirrors are loaded.
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
  loadMirrors();
  // Checked before a tab exists, which separates a value that was not stored from one that is not
  // shown.
  EXPECT_TRUE(matches(state->settings().state()));
  makeTab();
  EXPECT_EQ(combo("settingsShellMode")->currentIndex(), 1);
  EXPECT_EQ(combo("settingsParallelBuilds")->currentText(), QStringLiteral("3"));
  for (const char* name : {"settingsNotifyOnFinish", "settingsAnalyzeOnSelect",
                           "settingsPushUploadTags", "settingsTagAfterUpload"}) {
    EXPECT_FALSE(box(name)->isChecked()) << name;
  }
  EXPECT_EQ(pathList()->currentItems(), expected.extraPath);
  EXPECT_EQ(pathField(1)->text(), QStringLiteral("/x/y"));
  EXPECT_EQ(rootField()->text(), QStringLiteral("~/Sammel"));
}

TEST_F(SettingsTabTest, PushingTagsIsLockedWhileNoTagIsSet) {
  makeTab();
  struct Case {
    bool tag;
    bool push;
  };
  // Each case differs from the settings before it, starting from both boxes ticked, so the wait
  // below cannot end on an old display.
  for (const Case& c : std::vector<Case>{{false, true}, {false, false}, {true, false}}) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", push " << c.push);
    AppSettings settings = state->settings().state();
    settings.tagAfterUpload = c.tag;
    settings.pushUploadTags = c.push;
    putSettings(settings);
    ASSERT_TRUE(waitUntil([&] {
      return box("settingsTagAfterUpload")->isChecked() == c.tag &&
             box("settingsPushUploadTags")->isChecked() == c.push;
    }));
    // The lock follows the tag setting alone. In the first case the push box stays ticked while
    // locked, so the stored choice is kept.
    EXPECT_EQ(box("settingsPushUploadTags")->isEnabled(), c.tag);
    EXPECT_TRUE(box("settingsTagAfterUpload")->isEnabled());
  }
}

TEST_F(SettingsTabTest, ParallelBuildsAboveFourShowAsOneMoreItem) {
  // A value from 1 to 4 leaves the list as it is; a larger one is appended by itself, so 7 gives
  // 1, 2, 3, 4, 7 without 5 and 6.
  EXPECT_EQ(SettingsTab::parallelChoices(2), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(SettingsTab::parallelChoices(7), (std::vector<int64_t>{1, 2, 3, 4, 7}));
  makeTab();
  AppSettings settings = state->settings().state();
  settings.maxParallelBuilds = 6;
  putSettings(settings);
  ASSERT_TRUE(waitUntil(
      [&] { return combo("settingsParallelBuilds")->currentText() == QStringLiteral("6"); }));
  EXPECT_EQ(comboItems("settingsParallelBuilds"),
            (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                         QStringLiteral("4"), QStringLiteral("6")}));

  // Index 1 stands for 2. With that chosen, the extra item 6 has no reason to remain, and the list
  // must shrink back to four.
  choose("settingsParallelBuilds", 1);
  ASSERT_TRUE(storedUntil([](const AppSettings& stored) { return stored.maxParallelBuilds == 2; }));
  EXPECT_EQ(comboItems("settingsParallelBuilds").size(), 4);
  EXPECT_EQ(combo("settingsParallelBuilds")->currentText(), QStringLiteral("2"));
}

TEST_F(SettingsTabTest, TypedPathsReachTheBackendKeystrokeByKeystroke) {
  // Emptied before the tab is made, so the row added below is number 0 and the recorded lists have
  // a single entry.
  AppSettings empty = state->settings().state();
  empty.extraPath.clear();
  QCoro::waitFor(state->settings().update(empty));
  makeTab();
  EXPECT_EQ(pathField(0), nullptr);

  // Every value the mirror takes, in order.
  std::vector<Paths> seen;
  // Connected after the tab is built and before the first key, so the recording begins with the
  // values that typing causes.
  QObject::connect(&state->settings(), &client::SettingsNotifier::changed, tab,
                   [&] { seen.push_back(state->settings().state().extraPath); });

  pathList()->findChild<QAbstractButton*>(QStringLiteral("addItem"))->click();
  // The guarded pointer would turn null if an answer from the backend made the list rebuild its
  // rows.
  QPointer<QLineEdit> field = pathField(0);
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // Five milliseconds between keys let the event loop handle answers while the text is still
  // growing.
  typeInto(field, QStringLiteral("/a/bin"), 5);
  ASSERT_TRUE(storedUntil([](const AppSettings& s) { return s.extraPath == Paths{"/a/bin"}; }))
      << storedSettings().toJson().dump();
  // One write per keystroke, each with the list after it.
  std::vector<Paths> typed;
  // Merges neighbouring repeats, because the mirror may report one value more than once: "/", "/",
  // "/a" becomes "/", "/a". A fall back to an older value is not hidden, since "/a", "/", "/a"
  // stays as it is.
  for (const Paths& value : seen) {
    if (typed.empty() || typed.back() != value) typed.push_back(value);
  }
  EXPECT_EQ(typed, (std::vector<Paths>{{"/"}, {"/a"}, {"/a/"}, {"/a/b"}, {"/a/bi"}, {"/a/bin"}}));

  // A blank row is not part of the list.
  pathList()->findChild<QAbstractButton*>(QStringLiteral("addItem"))->click();
  // The new row exists in the editor although the stored list still has one entry; both sides are
  // checked after a short wait.
  typeInto(pathField(1), QStringLiteral("   "));
  spinFor(200);
  EXPECT_EQ(storedSettings().extraPath, (Paths{"/a/bin"}));
  EXPECT_EQ(pathField(1)->text(), QStringLiteral("   "));

  // Typing fast loses nothing, and the field keeps its text and focus.
  field->setFocus();
  const QString more = QStringLiteral("/and/a/much/longer/folder/name");
  // Sent without a pause, so the keys are in the field before answers to the earlier ones can be
  // handled.
  typeInto(field, more);
  const std::string full = "/a/bin" + more.toStdString();
  ASSERT_TRUE(storedUntil([&](const AppSettings& s) { return s.extraPath == Paths{full}; }))
      << storedSettings().toJson().dump();
  // Gives late answers with shorter texts time to arrive; these are what could overwrite the
  // field.
  spinFor(200);
  ASSERT_TRUE(field);
  // It must be the same widget and not a new one with equal text, which would have lost the cursor
  // and the focus.
  EXPECT_EQ(field, pathField(0));
  EXPECT_EQ(field->text().toStdString(), full);
  EXPECT_EQ(state->settings().state().extraPath, (Paths{full}));
  // Where the window system gives the application no focus, there is nothing to compare and the
  // check is left out.
  if (QApplication::focusWidget() != nullptr) {
    EXPECT_TRUE(field->hasFocus());
  }
}

TEST_F(SettingsTabTest, ArtifactRootIsSentTrimmedWithItsTilde) {
  makeTab();
  struct Case {
    QString typed;
    bool enter;
    std::string stored;
  };
  // The cases cover both ways to send, the Return key and the button, and both kinds of blank,
  // spaces and a tab. The first is stored as "~/Builds/Sammel", with its tilde unexpanded.
  const std::vector<Case> cases{
      {QStringLiteral("  ~/Builds/Sammel  "), true, "~/Builds/Sammel"},
      {QStringLiteral("\t/tmp/anvilo-root "), false, "/tmp/anvilo-root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    rootField()->setText(c.typed);
    if (c.enter) {
      pressKey(rootField(), Qt::Key_Return);
    } else {
      control<QAbstractButton>(QStringLiteral("artifactRootApply"))->click();
    }
    ASSERT_TRUE(waitUntil([&] { return storedRoot() == c.stored; }, 10000)) << storedRoot();
    // Trimming applies to what is sent; the field keeps its blanks.
    EXPECT_EQ(rootField()->text(), c.typed);
  }

  // A change made elsewhere does not overwrite what the field holds.
  rootField()->setText(QStringLiteral("~/halb-getippt"));
  ASSERT_EQ(live.request("PUT", "/config/artifact-root", R"({"root":"~/von-woanders"})").status,
            200);
  // Waits until the client has taken over the change. Without this the next check could pass
  // simply because nothing had arrived yet.
  ASSERT_TRUE(
      waitUntil([&] { return state->config().state().config.artifactRoot == "~/von-woanders"; }));
  EXPECT_EQ(rootField()->text(), QStringLiteral("~/halb-getippt"));
}

TEST_F(SettingsTabTest, PathRowsAreEmptyUntilThePathsArrive) {
  // Shows that nothing has loaded the paths before the tab exists, so the empty rows below are the
  // real starting state.
  EXPECT_EQ(state->appPaths().state(), AppPathsInfo());
  makeTab();
  for (const char* row : {"pathRowConfig", "pathRowRuns", "pathRowSettings", "pathRowLogs"}) {
    // The event loop has not run since the tab was made, so no answer can have been handled yet.
    EXPECT_TRUE(pathText(row).isEmpty()) << row;
  }
  ASSERT_TRUE(waitUntil([&] { return !pathText("pathRowLogs").isEmpty(); }, 10000));

  const std::filesystem::path support = live.paths().supportDir();
  // The part of the support folder below the home directory. With /h as home, /h/Library/X gives
  // Library/X, which a row shows as "~/Library/X/config.json".
  const std::filesystem::path below = support.lexically_relative(live.home().path());
  ASSERT_FALSE(below.empty());
  // A leading ".." would mean that the folder lies outside the home directory, where a path
  // written with "~/" would be wrong.
  ASSERT_NE(below.begin()->string(), "..");
  struct Row {
    const char* name;
    std::string file;
  };
  for (const Row& row : std::vector<Row>{{"pathRowConfig", "config.json"},
                                         {"pathRowRuns", "runs.json"},
                                         {"pathRowSettings", "settings.json"},
                                         {"pathRowLogs", "logs"}}) {
    EXPECT_EQ(pathText(row.name).toStdString(), "~/" + (below / row.file).string()) << row.name;
  }
  // The button for the editor exists for the configuration file but not for the run list.
  EXPECT_NE(control(QStringLiteral("pathRowConfig"))
                ->findChild<QPushButton*>(QStringLiteral("pathEditor")),
            nullptr);
  EXPECT_EQ(
      control(QStringLiteral("pathRowRuns"))->findChild<QPushButton*>(QStringLiteral("pathEditor")),
      nullptr);
}

TEST_F(SettingsTabTest, FilesAndFoldersOpenThroughTheBackend) {
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return !pathText("pathRowConfig").isEmpty(); }, 10000));
  const std::string home = live.home().path().string();
  using Args = std::vector<std::string>;
  // Looks for one recorded call whose whole argument list matches. Other calls and their order do
  // not matter, and the wait is needed because the program is started by the backend.
  auto opened = [&](const Args& args) {
    return waitUntil(
        [&] {
          for (const Args& call : tools.calls("open")) {
            if (call == args) return true;
          }
          return false;
        },
        10000);
  };

  // The folder as typed, "~" expanded, whether saved or not.
  rootField()->setText(QStringLiteral("  ~/Builds/Sammel "));
  control<QAbstractButton>(QStringLiteral("artifactRootOpen"))->click();
  EXPECT_TRUE(opened(Args{home + "/Builds/Sammel"}));
  // Opening a typed folder must not store it, so the default root is still there.
  EXPECT_EQ(storedRoot(), "~/Builds/qv-anvilo");

  // The configuration file in its editor, then the reminder to reload.
  control(QStringLiteral("pathRowConfig"))
      ->findChild<QAbstractButton*>(QStringLiteral("pathEditor"))
      ->click();
  // Taken from the client state, because the row shows a shortened path while the program must
  // receive the full one.
  const std::string configFile = state->appPaths().state().configFile.path;
  EXPECT_TRUE(opened(Args{configFile}));
  auto* host = window->findChild<ToastHost*>();
  EXPECT_TRUE(waitUntil([&] {
    // Null while no toast is visible, hence the check before its text is read.
    QWidget* toast = host->currentToast();
    return toast != nullptr &&
           toast->findChild<QLabel*>(QStringLiteral("toastMessage"))->text() ==
               QStringLiteral("Nach dem Bearbeiten „Neu laden\" in der Projektliste drücken.");
  }));

  // Every row shows its full path in the Finder.
  control(QStringLiteral("pathRowLogs"))
      ->findChild<QAbstractButton*>(QStringLiteral("pathReveal"))
      ->click();
  // The option and the path arrive as two separate arguments.
  EXPECT_TRUE(opened(Args{"-R", state->appPaths().state().logsDir.path}));
}

TEST_F(SettingsTabTest, AboutRowShowsTheVersionAndOpensTheLegalPages) {
  makeTab();
  EXPECT_EQ(control<QLabel>(QStringLiteral("settingsVersion"))->text(),
            QStringLiteral("Version 2.4.0 (57)"));
  auto* update = control<QPushButton>(QStringLiteral("settingsUpdate"));
  EXPECT_TRUE(update->isEnabled());
  EXPECT_EQ(update->text(), QStringLiteral("Nach Updates suchen"));

  // Without a bundle's label the row shows the application's own version,
  // which the start-up sets to this build's; without that it says so.
  EXPECT_THAT(projectVersion().toStdString(), testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  // Shares the client but has loaded nothing, so tabs built on it have no bundle information to
  // show.
  client::ClientState unloaded(live.sharedClient());
  const QString ownVersion = QCoreApplication::applicationVersion();
  // The first round uses the version of this build; the second uses an empty one and must read
  // "Version unbekannt".
  for (const QString& version : {projectVersion(), QString()}) {
    SCOPED_TRACE(version.toStdString());
    // This value belongs to the whole process, so it is saved before the loop and put back after
    // it for the tests that follow.
    QCoreApplication::setApplicationVersion(version);
    SettingsTab bare(unloaded);
    EXPECT_EQ(
        bare.findChild<QLabel*>(QStringLiteral("settingsVersion"))->text(),
        QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("unbekannt") : version));
  }
  QCoreApplication::setApplicationVersion(ownVersion);
  // Without bundle information the update button is locked, and its text explains why.
  SettingsTab without(unloaded);
  auto* noUpdate = without.findChild<QPushButton*>(QStringLiteral("settingsUpdate"));
  EXPECT_FALSE(noUpdate->isEnabled());
  EXPECT_EQ(noUpdate->text(), QStringLiteral("Updates nur in signierten Releases"));

  control<QAbstractButton>(QStringLiteral("settingsNotice"))->click();
  QPointer<QDialog> notice = window->findChild<QDialog*>(QStringLiteral("noticePage"));
  ASSERT_NE(notice, nullptr);
  auto* screen = notice->findChild<DisclaimerScreen*>();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->readOnly());
  // Emits the page's own request to close, so the test does not depend on how a read-only page
  // offers it.
  emit screen->closeRequested();
  // The dialog must be deleted and not merely hidden; the guarded pointer shows when that has
  // happened.
  ASSERT_TRUE(waitUntil([&] { return notice.isNull(); }));

  struct Page {
    const char* button;
    QString title;
  };
  for (const Page& page : std::vector<Page>{
           {"settingsLicense", QStringLiteral("Lizenzvertrag (EULA 1.1)")},
           {"settingsThirdParty", QStringLiteral("Lizenzen Dritter")},
       }) {
    SCOPED_TRACE(page.button);
    control<QAbstractButton>(QString::fromLatin1(page.button))->click();
    QPointer<QDialog> shown = window->findChild<QDialog*>(QStringLiteral("legalScreen"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("legalTitle"))->text(), page.title);
    shown->close();
    // Both pages use the same object name, so the first must be gone before the second is looked
    // up.
    ASSERT_TRUE(waitUntil([&] { return shown.isNull(); }));
  }
}

}  // namespace
}  // namespace anvilo::test
