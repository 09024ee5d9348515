// The whole window as its user meets it, against a real backend: every main
// view (empty, with a project, while a build runs and after it) and every
// dialog, at the smallest window size and a large one, light and dark. The
// layout check refuses cut texts, sideways scrolling and lost ampersands; each
// state is kept as "snapshots/layout_<state>_<size>_<scheme>.png".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/app_window.h"
#include "bootstrap/load_client_state.h"
#include "client/client_state.h"
#include "client/live_project.h"
#include "client/project_settings_file_api.h"
#include "client/settle.h"
#include "services/build_doctor.h"
#include "services/codemagic/codemagic_token_store.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/fake_tools.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/autofix/diagnosis_card.h"
#include "ui/build/build_tab.h"
#include "ui/build/version_conflict_dialog.h"
#include "ui/cleanup/clean_dialog.h"
#include "ui/cleanup/system_cleanup_panel.h"
#include "ui/codemagic/codemagic_link_dialog.h"
#include "ui/codemagic/codemagic_setup_dialog.h"
#include "ui/codemagic/codemagic_tab.h"
#include "ui/codemagic/codemagic_yaml_dialog.h"
#include "ui/codemagic/start_build_dialog.h"
#include "ui/commands/command_output_dialog.h"
#include "ui/common/dialog_size.h"
#include "ui/common/feedback.h"
#include "ui/common/layout_check.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/git/commit_dialog.h"
#include "ui/presets/preset_editor_dialog.h"
#include "ui/projects/export_dialog.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/projects/project_wizard_dialog.h"
#include "ui/queue/batch_build_dialog.h"
#include "ui/settings/ai_settings_section.h"
#include "ui/settings/codemagic_token_section.h"
#include "ui/setup/fastlane_setup_dialog.h"
#include "ui/setup/missing_secrets_dialog.h"
#include "ui/setup/store_setup_dialog.h"
#include "ui/theme/theme.h"
#include "ui/toolchain/android_migration_dialog.h"
#include "ui/toolchain/toolchain_dialog.h"
#include "ui/toolchain/toolchain_live.h"
#include "ui/upload/upload_confirm_dialog.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds wait while the project folder holds "warten", so a test sees them
// running, and fail while it holds "scheitern" (with the Kotlin error that
// the repair rules answer); a log of a few lines of each kind.
constexpr std::string_view kFlutter = R"(if [ "$1" = build ]; then
  echo "Running Gradle task 'bundleRelease'..."
  echo "warning: [options] source value 8 is obsolete and will be removed in a future release" >&2
  while [ -f warten ]; do sleep 0.05; done
  if [ -f scheitern ]; then
    echo "Error: Your project's Kotlin version (1.7.10) is lower than Flutter's minimum supported version of 1.8.22. Please upgrade your Kotlin version." >&2
    echo "FAILURE: Build failed with an exception." >&2
    echo "Execution failed for task ':app:bundleReleaseResources'." >&2
    exit 1
  fi
  mkdir -p build/app/outputs/bundle/release
  echo aab > build/app/outputs/bundle/release/app-release.aab
  echo "✓ Built build/app/outputs/bundle/release/app-release.aab (21.4MB)."
fi
exit 0
)";

// The name ends up in two places, the test's name and the snapshot's file name, so it keeps to
// letters, digits and underscores, which is what gtest accepts for a parameter name.
struct LayoutCase {
  const char* name;
  QSize window;
  Brightness scheme;
};

// gtest finds this overload by the argument's namespace and prints the case as, say, "klein_hell"
// in its messages. Without it the parameter would show up as raw bytes.
void PrintTo(const LayoutCase& layoutCase, std::ostream* out) { *out << layoutCase.name; }

// Sizes are compared as text so that a mismatch reads "1024×700" against "1024×760" in the failure
// message.
std::string sizeText(QSize size) {
  return std::to_string(size.width()) + "×" + std::to_string(size.height());
}

// The smallest window the application allows, and a large one.
const LayoutCase kCases[] = {
    {"klein_hell", QSize(1024, 700), Brightness::light},
    {"klein_dunkel", QSize(1024, 700), Brightness::dark},
    {"gross_hell", QSize(1600, 1000), Brightness::light},
    {"gross_dunkel", QSize(1600, 1000), Brightness::dark},
};

// The brand theme of one scheme on the application while a test runs; the
// application's look is put back afterwards.
class SchemeOnApplication {
 public:
  // The initialisers save the present look before the body changes it. They follow the order in
  // which the members are declared, so app_ has to stay first: the others read through it. A
  // QApplication must already exist, since the cast gives null otherwise and is dereferenced at
  // once.
  explicit SchemeOnApplication(Brightness brightness)
      : app_(qobject_cast<QApplication*>(QCoreApplication::instance())),
        styleName_(app_->style()->name()),
        palette_(app_->palette()),
        styleSheet_(app_->styleSheet()),
        font_(app_->font()) {
    loadFonts();
    applyTheme(*app_, buildBrandTheme(brightness));
  }
  ~SchemeOnApplication() {
    app_->setStyleSheet(styleSheet_);
    // The style is made anew from its name, because the application owns its style and deletes it
    // when another is set; a saved pointer would dangle. It also has to come before the palette:
    // setting a style resets the application's palette to that style's colours, which would undo
    // the line below.
    QApplication::setStyle(QStyleFactory::create(styleName_));
    QApplication::setPalette(palette_);
    QApplication::setFont(font_);
  }

 private:
  QApplication* app_;
  QString styleName_;
  QPalette palette_;
  QString styleSheet_;
  QFont font_;
};

// Each test runs in this order: the constructor lays out the git project and starts a backend,
// SetUp connects to it and installs the fake flutter, the test opens the window and drives it, and
// TearDown takes window, client state and backend work apart. The tests call openWindow,
// acceptNotice, storeProject and selectProject in that order, as far as they need them, since each
// step relies on the one before.
class WindowLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  WindowLayout() {
    // The backend started below inherits git's own configuration.
    setUpGitRepos(env, repos);
    // The clone takes the origin.git lying in the temporary folder and puts it into a nested
    // folder; git creates the parent folders itself.
    sh(repos.path(), "git clone -q origin.git " + std::string(kFolder));
    writeFlutterProject();
    // The published Flutter releases come from a server on 127.0.0.1.
    BackendOptions options;
    options.state.origins.flutterReleaseStorage = releases.url("");
    live = std::make_unique<LiveBackend>(options);
  }

  // The waiting and asserting happen here and not in the constructor, because gtest's fatal
  // assertions return from the function and do not compile in a constructor. If one fails, gtest
  // skips the test body but still calls TearDown, so that has to cope with a window that was never
  // opened.
  void SetUp() override {
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    tools.add("flutter", kFlutter);
    prepareLiveBuilds(*live, tools, Json{{"analyzeOnProjectSelect", false}});
  }

  // The order matters. Removing "warten" first lets a build still sitting in the script's loop
  // come to its end; removing a file that is not there is no error. Dialogs close while their
  // window lives, and the window goes before the client state, to which its views hold references.
  // Settling before and after the window's end lets outstanding answers arrive while the state
  // they belong to still exists.
  void TearDown() override {
    fs::remove(folder() / "warten");
    emptyLiveQueue(*live);
    closeDialogs();
    live->settle();
    window.reset();
    live->settle();
    state.reset();
  }

  // Relative to the temporary folder. The clone, the file writes and folder() all build on it, so
  // the project moves as a whole if it changes.
  static constexpr const char* kFolder = "kunden/beispiel-gmbh/kundenapp-flutter";
  fs::path folder() const { return repos / kFolder; }

  // A Flutter app with Android and iOS identifiers and an fvm pin, committed
  // and pushed, with one file changed since.
  void writeFlutterProject() {
    // The temporary folder's own write takes paths from its root, so the project's folder is put
    // in front: "pubspec.yaml" becomes "kunden/beispiel-gmbh/kundenapp-flutter/pubspec.yaml".
    const auto write = [&](const std::string& relative, std::string_view content) {
      repos.write(std::string(kFolder) + "/" + relative, content);
    };
    write("pubspec.yaml",
          "name: kundenapp\nversion: 1.2.3+4\n\ndependencies:\n  flutter:\n    sdk: flutter\n\n"
          "flutter:\n  uses-material-design: true\n");
    write("android/app/build.gradle",
          "android {\n    defaultConfig {\n        applicationId \"de.beispiel.kundenapp\"\n"
          "    }\n}\n");
    // The same Kotlin version, 1.7.10, that the fake flutter names in its error, so the failing
    // build in MainViews and the project's files tell one story.
    write("android/build.gradle", "buildscript {\n    ext.kotlin_version = '1.7.10'\n}\n");
    write("ios/Runner.xcodeproj/project.pbxproj",
          "PRODUCT_BUNDLE_IDENTIFIER = de.beispiel.kundenapp;\n");
    write("lib/main.dart", "void main() {}\n");
    sh(folder(), "git add -A && git commit -q -m App && git push -q origin main");
    write("lib/main.dart", "void main() { print('neu'); }\n");
  }

  // The project as another client stores it: two store presets, a Play
  // Console address and its branch.
  void storeProject() {
    // The id "android-release" is the one startBuild asks for, and the first preset is the one the
    // preset editor opens with; keep both when changing this list.
    const Json presets =
        Json::array({Json{{"id", "android-release"},
                          {"name", "Android – Play Store (AAB)"},
                          {"platform", "android"},
                          {"outputType", "appbundle"},
                          {"flavor", "production"},
                          {"dartDefines", Json{{"API_URL", "https://api.beispiel.de"}}},
                          {"preSteps", Json::array({"pubGet"})}},
                     Json{{"id", "ios-release"},
                          {"name", "iOS – App Store (IPA)"},
                          {"platform", "ios"},
                          {"outputType", "ipa"}}});
    // The id has to match the last part of the address it is stored under and the id that
    // project() and selectProject use.
    const Json project = {{"id", "kundenapp"},
                          {"name", "Kunden-App"},
                          {"path", folder().string()},
                          {"packageName", "de.beispiel.kundenapp"},
                          {"bundleId", "de.beispiel.kundenapp"},
                          {"gitBranch", "main"},
                          {"playConsoleUrl", "https://play.google.com/console/u/0/developers/1"},
                          {"presets", presets}};
    // Stored through the backend and not through the client state, so the window hears of the
    // project the way it would hear of another client's change. That is why the end of this method
    // waits.
    ClientResponse stored = live->request("PUT", "/config/projects/kundenapp", project.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
    // A second one whose long name must give way everywhere, with an "&".
    const Json other = {{"id", "stadtwerke"},
                        {"name", "Stadtwerke Musterstadt – Service & Störungsmeldungen"},
                        {"path", (repos / "stadtwerke").string()},
                        {"presets", Json::array()}};
    stored = live->request("PUT", "/config/projects/stadtwerke", other.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
    // An accepted request does not mean the client state knows the project yet. Waiting for both
    // projects, up to ten seconds, lets the callers use project() right afterwards. The test for a
    // null state makes a call before openWindow run into the timeout instead of a crash.
    ASSERT_TRUE(waitUntil(
        [&] { return state && state->config().state().config.projects.size() == 2; }, 10000));
  }

  // The lookup is dereferenced unchecked, so storeProject must have succeeded first. The result
  // refers to the client state's own configuration; tests that want other values copy the project
  // and change the copy.
  const Project& project() const {
    return *state->config().state().config.projectById("kundenapp");
  }

  // The window as the application shows it: the root view over the loaded
  // client state, a toast host, at the case's size.
  void openWindow() {
    // The client state is loaded completely before the root view is built over it, so the first
    // layout already shows the backend's data. settledValue keeps the rest of the method from
    // running on a half loaded state.
    state = std::make_unique<client::ClientState>(live->sharedClient());
    settledValue(loadClientState(*state));
    window = std::make_unique<AppWindow>();
    window->setObjectName(QStringLiteral("window"));
    new ToastHost(window.get());
    // A plain pointer is enough: setCentralWidget hands the view to the window, which deletes it.
    // It is therefore invalid once TearDown has reset the window.
    app = new AnviloApp(*state, *window);
    window->setCentralWidget(app);
    // Resized before it is shown, so the first layout is already made at the case's size;
    // checkWindow later compares against that same size.
    window->resize(GetParam().window);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  }

  // Gets past the notice that covers a fresh window. The shell is asked for again on each round of
  // the wait, as it can be null or hidden until the notice is gone.
  void acceptNotice() {
    auto* tick = window->findChild<QCheckBox*>(QStringLiteral("disclaimerTick"));
    ASSERT_TRUE(tick);
    tick->setChecked(true);
    window->findChild<QPushButton*>(QStringLiteral("disclaimerAccept"))->click();
    ASSERT_TRUE(waitUntil([&] { return app->shell() != nullptr && app->shell()->isVisible(); }));
  }

  // Switches through the selection state and not by a click in the navigation, so a test reaches a
  // tab whatever the navigation looks like at this size.
  void showTab(AppTab tab) {
    state->selection().setSelectedTab(tab);
    settleViews();
  }

  // Lets answers arrive and the layouts settle.
  void settleViews() {
    // Two steps: first the backend's outstanding work, then 150 ms of the event loop, in which
    // posted layout requests and repaints are handled. A picture taken without the second step
    // could show the old layout.
    live->settle();
    spinFor(150);
  }

  // Null while the window holds no build tab. selectProject asserts on it, and the dialog tests
  // use it afterwards as the parent of what they open.
  BuildTab* buildTab() const { return window->findChild<BuildTab*>(); }

  // Needs storeProject first, since the id has to be known to the client state. The tab loads
  // details of the project after the selection; the wait for preparing() keeps a half filled tab
  // out of the pictures.
  void selectProject() {
    state->selection().setSelectedProjectId("kundenapp");
    showTab(AppTab::build);
    ASSERT_TRUE(buildTab());
    ASSERT_TRUE(waitUntil([&] { return !buildTab()->preparing(); }, 10000));
    settleViews();
  }

  // Starts the android preset directly at the backend and returns the run's id, or an empty string
  // when the answer holds none. The status is checked with EXPECT because a fatal assertion cannot
  // leave a function that returns a value.
  std::string startBuild() {
    ClientResponse started =
        live->request("POST", "/builds/preset",
                      Json{{"projectId", "kundenapp"}, {"presetId", "android-release"}}.dump());
    EXPECT_EQ(started.status, 200) << started.text();
    return jsonStringOr(jsonAt(jsonAt(started.json(), "run"), "id"), "");
  }

  // Asks the backend for up to 20 seconds and says whether the status was reached. The client
  // state may lag behind that answer, so the tests wait for it separately before they take a
  // picture.
  bool runIs(const std::string& runId, const std::string& status) {
    return waitUntil([&] { return liveRunStatus(*live, runId) == status; }, 20000);
  }

  // Size and scheme in one, as in "gross_dunkel"; it fills the end of each snapshot's name and
  // keeps the four cases from overwriting one another.
  QString suffix() const { return QString::fromLatin1(GetParam().name); }

  // What the reader would miss in `widget`'s window, and its picture.
  void check(QWidget& widget, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    const QStringList findings = layoutFindings(widget);
    // An EXPECT and not an ASSERT: the picture below is written even when there are findings, and
    // that is when it is needed most. The findings are listed one to a line.
    EXPECT_TRUE(findings.isEmpty())
        << name.toStdString() << ":\n  " << findings.join(QStringLiteral("\n  ")).toStdString();
    // For example "layout_build_projekt_klein_hell". Both values go into one arg() call, which
    // replaces them in a single pass, so a percent sign in a name would not be taken for a place
    // marker.
    saveSnapshot(widget, QStringLiteral("layout_%1_%2").arg(name, suffix()));
  }

  void checkWindow(const QString& name) {
    // The window keeps the size it was given: nothing asks for more.
    EXPECT_EQ(sizeText(window->size()), sizeText(GetParam().window)) << name.toStdString();
    check(*window, name);
  }

  // The open dialog: shown, at the size of its screen design (`size`, or
  // only `width` wide), then, in the small case, as a screen of the window's
  // size would clamp it.
  void checkDialog(QDialog* dialog, const QString& name, std::optional<QSize> size,
                   std::optional<int> width = std::nullopt) {
    // Returns from this method alone when no dialog is open, which still marks the test as failed
    // and names the state.
    ASSERT_TRUE(dialog) << name.toStdString();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); })) << name.toStdString();
    settleViews();
    // The design size is compared before the clamping below changes it. A caller passes a full
    // size for a dialog of fixed proportions, just a width where the height follows the content,
    // or neither when the size was checked before or is left open.
    if (size) {
      EXPECT_EQ(sizeText(dialog->size()), sizeText(*size)) << name.toStdString();
    }
    if (width) {
      EXPECT_EQ(dialog->width(), *width) << name.toStdString();
    }
    const QSize small = GetParam().window;
    // The limit of 1200 lies between the two window widths, 1024 and 1600, so the clamping applies
    // to the "klein" cases alone. In the large ones the dialog is checked at its own size.
    if (small.width() < 1200) {
      // The maximum is lowered first, so that the dialog cannot grow back past it when its layout
      // is activated again. An 860×760 dialog, for instance, is taller than the small window's 700
      // and has to give way, which is where cut texts would show.
      dialog->setMaximumSize(clampedSize(dialog->maximumSize(), small));
      dialog->resize(clampedSize(dialog->size(), small));
      spinFor(100);
    }
    check(*dialog, name);
  }

  // Rejects each visible dialog below the window, at whatever depth, so nothing a dialog asks for
  // is carried out. Does nothing without a window, which is the case when SetUp failed.
  void closeDialogs() {
    if (!window) return;
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
      if (dialog->isVisible()) dialog->reject();
    }
    // Dialogs that delete themselves do so from the event loop; this gives them the chance to go
    // before the next one is opened.
    spinFor(50);
  }

  // The first visible dialog of the type, or null. A closed dialog can remain a child of the
  // window until the event loop deletes it, so the visibility decides. With T as QDialog any
  // dialog matches, so such a call needs the earlier ones closed.
  template <typename T>
  T* openDialog() const {
    for (T* dialog : window->findChildren<T*>()) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  // The members are destroyed in reverse order, so the environment, the folder, the tools and the
  // release server outlast the backend that uses them. Keep them above it.
  ScopedEnv env;
  TempDir repos;
  FakeTools tools;
  // Answers the one path of the release list and 404 for anything else. As a member it is already
  // listening when the constructor's body asks for its address.
  FakeHttpServer releases{[](const FakeHttpRequest& request) {
    return request.target == kFlutterReleasesPath ? FakeHttpReply::answer(200, releaseList())
                                                  : FakeHttpReply::answer(404, "");
  }};
  // Declared before the client state and the window, so it also outlives them when a test ends
  // early. CodemagicScreens replaces it before anything is built on it.
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<AppWindow> window;
  // Belongs to the window; set by openWindow and not to be deleted here.
  AnviloApp* app = nullptr;
  // Member initialisers run before the constructor's body, so the scheme is on the application
  // before a window exists. Being last, it is also the first member to go and puts the old look
  // back.
  SchemeOnApplication theme{GetParam().scheme};
};

// One long course in which the later states build on the earlier ones: the views without a
// project, two builds that run and succeed, the cleanup view, then a failing build and its repair.
// Adding or moving a build changes the number of runs that the last part counts on.
TEST_P(WindowLayout, MainViews) {
  openWindow();
  settleViews();
  checkWindow(QStringLiteral("hinweis"));
  acceptNotice();
  settleViews();

  // Nothing yet: no project, no run.
  checkWindow(QStringLiteral("leer_build"));
  // The empty views have to be taken before storeProject below, as nothing in this test removes a
  // project or a run again.
  showTab(AppTab::history);
  checkWindow(QStringLiteral("leer_verlauf"));
  for (auto [tab, name] :
       {std::pair{AppTab::overview, "leer_uebersicht"},
        std::pair{AppTab::queue, "leer_warteschlange"}, std::pair{AppTab::pending, "leer_offen"},
        std::pair{AppTab::cleanup, "leer_aufraeumen"},
        std::pair{AppTab::settings, "einstellungen"}}) {
    showTab(tab);
    checkWindow(QString::fromLatin1(name));
  }

  storeProject();
  selectProject();
  checkWindow(QStringLiteral("build_projekt"));

  // One build running with its log, one waiting behind it.
  live->request("PUT", "/settings", [&] {
    Json settings = live->request("GET", "/settings").json();
    settings["maxParallelBuilds"] = 1;
    return settings.dump();
  }());
  // Has to exist before the first build starts; otherwise the script would pass its loop and the
  // build could be over before the window showed it running.
  repos.write(std::string(kFolder) + "/warten", "");
  // Two runs of the same preset. With one parallel build allowed, the second has to wait until the
  // first is done, which gives the queue a running and a waiting entry at once.
  const std::string running = startBuild();
  const std::string waiting = startBuild();
  ASSERT_TRUE(runIs(running, "running"));
  // The backend already reports the run as running; this waits until the window's own queue has
  // heard of it too.
  ASSERT_TRUE(waitUntil([&] { return state->buildQueue().currentlyRunning().has_value(); }));
  // The script prints its first lines before it enters the loop; this leaves time for them to
  // reach the log view.
  spinFor(300);
  settleViews();
  checkWindow(QStringLiteral("build_laeuft"));
  showTab(AppTab::queue);
  checkWindow(QStringLiteral("warteschlange"));

  // Both done: a finished run in the tab, the history and its detail, the
  // open checklist, the overview.
  fs::remove(folder() / "warten");
  // With the file gone the first script leaves its loop at the next look, after about 0.05
  // seconds, and the second build finds nothing to wait for. Both then write the bundle and exit
  // with 0.
  ASSERT_TRUE(runIs(running, "success"));
  ASSERT_TRUE(runIs(waiting, "success"));
  ASSERT_TRUE(waitUntil([&] { return !state->buildQueue().hasActiveBuilds(); }, 10000));
  showTab(AppTab::build);
  checkWindow(QStringLiteral("build_fertig"));
  showTab(AppTab::history);
  auto* line = window->findChild<QWidget*>(QStringLiteral("runRowLine"));
  ASSERT_TRUE(line);
  const QPointF at(4, 4);
  // The row is looked up as a plain QWidget, which has no click(), so press and release are sent
  // by hand. The press names the left button as held, the release names none, as Qt reports a real
  // click. The point (4, 4) lies just inside the row's corner.
  QMouseEvent press(QEvent::MouseButtonPress, at, line->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(line, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, line->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(line, &release);
  settleViews();
  checkWindow(QStringLiteral("verlauf"));
  showTab(AppTab::pending);
  checkWindow(QStringLiteral("offen"));
  showTab(AppTab::overview);
  checkWindow(QStringLiteral("uebersicht"));
  // The clean-up view with the project's folder measured and the caches of
  // the test home found.
  repos.write("home/Library/Developer/Xcode/DerivedData/Runner-abc/Build/a.o",
              std::string(64 * 1024, 'x'));
  repos.write("home/.gradle/wrapper/dists/gradle-7.5-all/abc/gradle-7.5.zip",
              std::string(32 * 1024, 'x'));
  repos.write("home/.gradle/wrapper/dists/gradle-8.7-bin/def/gradle-8.7.zip",
              std::string(16 * 1024, 'x'));
  repos.write("home/.pub-cache/hosted/pub.dev/http-1.2.0/lib/http.dart", "library http;\n");
  showTab(AppTab::cleanup);
  // True once the delete button exists and the measuring text is hidden. The button is tested
  // first, so the label is not looked up before that part of the view is there.
  const auto scanned = [&] {
    return window->findChild<QPushButton*>(QStringLiteral("systemDelete")) != nullptr &&
           !window->findChild<QLabel*>(QStringLiteral("spaceMeasuringText"))->isVisible();
  };
  ASSERT_TRUE(waitUntil(scanned, 30000));
  // The scan of the first visit is kept; the caches came since.
  window->findChild<QPushButton*>(QStringLiteral("systemRescan"))->click();
  // scanned() can still hold from the first scan right after the click, so the wait also asks for
  // the card of the Android group, which the Gradle files written above are there to bring up.
  ASSERT_TRUE(waitUntil(
      [&] { return scanned() && window->findChild<QWidget*>(QStringLiteral("groupCard:android")); },
      30000));
  settleViews();
  checkWindow(QStringLiteral("aufraeumen"));

  // A failed build started from the tab, its log with the error lines.
  repos.write(std::string(kFolder) + "/scheitern", "");
  // "warten" is gone by now and "scheitern" is there, so the script runs straight into its error
  // lines and exits with 1.
  showTab(AppTab::build);
  window->findChild<QPushButton*>(QStringLiteral("buildStart"))->click();
  ASSERT_TRUE(waitUntil(
      [&] {
        // Three runs: the two started above and this one, which is expected at the front of the
        // list. Checking the count as well keeps the wait from judging an older run.
        const auto& runs = state->runs().state();
        return runs.size() == 3 && runs.front().status == RunStatus::failed;
      },
      20000));
  settleViews();
  checkWindow(QStringLiteral("build_fehler"));

  // Its repair applied without a rebuild, then the question before undoing it.
  auto* applyOnly = window->findChild<QPushButton*>(QStringLiteral("applyOnlyButton"));
  ASSERT_TRUE(applyOnly);
  applyOnly->click();
  ASSERT_TRUE(waitUntil(
      [&] { return window->findChild<QPushButton*>(QStringLiteral("aiUndoButton")) != nullptr; }));
  settleViews();
  // The question has to be open when click() returns, so that openDialog can find it on the next
  // line; a dialog running its own event loop would hold the test here.
  window->findChild<QPushButton*>(QStringLiteral("aiUndoButton"))->click();
  checkDialog(openDialog<QDialog>(), QStringLiteral("reparatur_zuruecknehmen"), std::nullopt);
  closeDialogs();
}

// Opens one dialog after the other over the build tab and closes each before the next, so that
// openDialog finds the one that is meant. Where a dialog loads something first, the test waits for
// that state before the check, as the picture would otherwise show a spinner or empty fields.
TEST_P(WindowLayout, Dialogs) {
  openWindow();
  acceptNotice();
  storeProject();
  selectProject();
  QWidget* context = buildTab();

  showProjectWizard(context, *state, folder().string(), {});
  auto* wizard = openDialog<ProjectWizardDialog>();
  ASSERT_TRUE(wizard);
  // The wizard looks through the folder it was given; the design size and the picture count for
  // the state after that.
  ASSERT_TRUE(waitUntil([&] { return !wizard->isDetecting(); }, 10000));
  checkDialog(wizard, QStringLiteral("assistent_ordner"), QSize(780, 720));
  wizard->findChild<QPushButton*>(QStringLiteral("primaryButton"))->click();
  settleViews();
  // No size here: it was checked on the first page, and in the small cases the dialog has been
  // clamped since.
  checkDialog(wizard, QStringLiteral("assistent_details"), std::nullopt);
  wizard->reject();

  showProjectEditor(context, *state, project(), {});
  checkDialog(openDialog<ProjectEditorDialog>(), QStringLiteral("projekt_editor"), QSize(860, 760));
  closeDialogs();

  // The upload settings with a way on every platform and nothing in the
  // keychain: every card shows its fields and missing-credential rows.
  Project uploading = project();
  // These choices live in the copy alone. The stored project keeps its settings, so the dialogs
  // further down are not affected by them.
  uploading.uploadConfig.iosMode = IosUploadMode::altool;
  uploading.uploadConfig.ascApiKeyId = "A1B2C3D4E5";
  uploading.uploadConfig.androidMode = AndroidUploadMode::supply;
  uploading.uploadConfig.playTrack = "production";
  uploading.uploadConfig.windowsMode = WindowsUploadMode::partnerCenter;
  uploading.uploadConfig.macosMode = MacosUploadMode::artifact;
  uploading.uploadConfig.artifactBucket = "releases";
  uploading.uploadConfig.sparkle = true;
  showProjectEditor(context, *state, uploading, {});
  checkDialog(openDialog<ProjectEditorDialog>(), QStringLiteral("projekt_editor_upload"),
              QSize(860, 760));
  closeDialogs();

  showPresetEditor(context, *state, project(), {}, project().presets.front());
  auto* presets = openDialog<PresetEditorDialog>();
  ASSERT_TRUE(presets);
  // The command preview is filled in after the dialog has opened; an empty one would leave its
  // part of the layout unchecked.
  ASSERT_TRUE(waitUntil([&] { return !presets->previewText().isEmpty(); }, 10000));
  checkDialog(presets, QStringLiteral("preset_flutter"), QSize(940, 820));
  presets->findChild<QPushButton*>(QStringLiteral("dryRunButton"))->click();
  settleViews();
  // check and not checkDialog, here and for the script mode: the dialog is the same one and
  // already has its size for this case.
  check(*presets, QStringLiteral("preset_trockenlauf"));
  presets->findChild<QAbstractButton*>(QStringLiteral("modeCustom"))->click();
  settleViews();
  check(*presets, QStringLiteral("preset_script"));
  closeDialogs();

  // Filled in by hand, with numbers that fit together: the project stands at 1.2.3 build 4, the
  // store already has build 7, so the next free build number is 7 + 1 = 8.
  VersionConflict conflict;
  conflict.versionName = "1.2.3";
  conflict.buildNumber = 4;
  conflict.nextBuildNumber = 8;
  conflict.suggestedVersion = "1.2.4";
  conflict.conflicts = {LastUpload{.store = StoreTarget::googlePlay,
                                   .versionName = "1.2.3",
                                   .buildNumber = 7,
                                   .uploadedAt = std::chrono::system_clock::now(),
                                   .fromStore = true}};
  // Its content is 480 wide, inside margins of 24.
  checkDialog(showVersionConflictDialog(context, conflict, true, {}),
              QStringLiteral("versionskonflikt"), std::nullopt, 480 + 2 * 24);
  closeDialogs();

  const std::vector<GitChange> changes = {{" M", "lib/main.dart"},
                                          {"??", "android/app/src/main/res/values/strings.xml"},
                                          {" M", "pubspec.yaml"}};
  checkDialog(openCommitDialog(context, changes, QStringLiteral("Version 1.2.3+4"),
                               std::string("main"), {}),
              QStringLiteral("commit"), std::nullopt, 560);
  closeDialogs();

  // The command is really run, but it just prints two lines like those of a gem installation;
  // nothing is installed. The picture is taken after its end, so that the result is part of it.
  CommandOutputRequest command;
  command.title = QStringLiteral("fastlane installieren");
  command.command = "echo 'Successfully installed fastlane-2.220.0' && echo '1 gem installed'";
  command.workingDirectory = folder().string();
  command.shellMode = ShellMode::direct;
  command.successMessage = QStringLiteral("fastlane installiert.");
  auto* output = showCommandOutputDialog(context, state->api(), command, {});
  ASSERT_TRUE(waitUntil([&] { return !output->isRunning(); }, 10000));
  checkDialog(output, QStringLiteral("befehlsausgabe"), QSize(820, 620));
  closeDialogs();

  checkDialog(showBatchBuildDialog(context, *state), QStringLiteral("alle_einreihen"), std::nullopt,
              680);
  closeDialogs();

  // Its content is 620 wide, inside margins of 24.
  auto* clean = showCleanDialog(context, *state, project(), {});
  // The widget with the freed space appears after the dialog has done its measuring, which may
  // take a while; its width is then 620 + 48 = 668.
  ASSERT_TRUE(waitUntil(
      [&] { return clean->findChild<QWidget*>(QStringLiteral("cleanFreed")) != nullptr; }, 20000));
  checkDialog(clean, QStringLiteral("aufraeumen_dialog"), std::nullopt, 620 + 2 * 24);
  closeDialogs();

  showFastlaneSetupDialog(context, *state, project());
  auto* fastlane = openDialog<FastlaneSetupDialog>();
  ASSERT_TRUE(fastlane);
  ASSERT_TRUE(waitUntil([&] { return !fastlane->busy(); }, 20000));
  checkDialog(fastlane, QStringLiteral("fastlane"), QSize(780, 760));
  closeDialogs();

  // The path is the one the fake flutter writes to, but no build runs in this test, so there is no
  // such file. The dialog is laid out from the plan and the artifact's data.
  Artifact bundle;
  bundle.type = ArtifactType::aab;
  bundle.sourcePath = (folder() / "build/app/outputs/bundle/release/app-release.aab").string();
  UploadPlanInfo plan;
  plan.artifact = bundle;
  plan.channel = "Google Play (internal)";
  plan.commands = {{"Google Play Developer API",
                    "Edit öffnen, app-release.aab hochladen, Track „internal\" setzen, "
                    "festschreiben"}};
  Project withApi = project();
  withApi.uploadConfig.androidMode = AndroidUploadMode::api;
  // Built directly and not through a helper function, so the test has to set the deletion on close
  // and open it itself. open() returns at once, whereas exec() would block until somebody
  // answered.
  auto* upload = new UploadConfirmDialog(*state, withApi, bundle, plan, std::nullopt,
                                         std::string("1.2.3+4"), window.get());
  upload->setAttribute(Qt::WA_DeleteOnClose);
  upload->open();
  checkDialog(upload, QStringLiteral("upload_bestaetigung"), std::nullopt, 688);
  closeDialogs();

  checkDialog(
      openExportDialog(context, project(), client::ProjectSettingsFileApi(state->api()), {}),
      QStringLiteral("export"), std::nullopt, 560);
  closeDialogs();

  // Its content is 640 wide, inside margins of 24.
  showMissingSecrets(context, *state, project(), false);
  // The dialog does not have to be there when the call returns, so the test waits for it to appear
  // and looks it up again afterwards.
  ASSERT_TRUE(waitUntil([&] { return openDialog<MissingSecretsDialog>() != nullptr; }, 10000));
  checkDialog(openDialog<MissingSecretsDialog>(), QStringLiteral("zugangsdaten"), std::nullopt,
              640 + 2 * 24);
  closeDialogs();

  checkDialog(confirm(context,
                      QStringLiteral("Das Projekt „Kunden-App\" und seine Presets werden aus der "
                                     "Konfiguration entfernt. Der Ordner bleibt unberührt."),
                      QStringLiteral("Projekt löschen?"), {}),
              QStringLiteral("bestaetigung"), std::nullopt, 460);
  closeDialogs();

  // The versions dialog once the JDK probe answered, and the raise of the
  // Android API level.
  showToolchainCompatDialog(context, *state, project());
  auto* versions = openDialog<ToolchainCompatDialog>();
  ASSERT_TRUE(versions);
  // Both conditions are needed: the heading shows that there are findings, and the missing spinner
  // that the JDK's row has its answer as well.
  ASSERT_TRUE(waitUntil(
      [&] {
        return versions->findChild<QWidget*>(QStringLiteral("findingsHeading")) != nullptr &&
               versions->findChild<QWidget*>(QStringLiteral("versionJdkSpinner")) == nullptr;
      },
      30000));
  checkDialog(versions, QStringLiteral("versionen"), QSize(860, 800));
  closeDialogs();

  showAndroidMigrationDialog(context, *state, project());
  auto* migration = openDialog<AndroidMigrationDialog>();
  ASSERT_TRUE(migration);
  ASSERT_TRUE(waitUntil(
      [&] {
        return migration->findChild<QWidget*>(QStringLiteral("migrationBuildFile")) != nullptr;
      },
      20000));
  checkDialog(migration, QStringLiteral("android_api_level"), QSize(820, 780));
  closeDialogs();

  // The store set-up on each tab, with every platform's upload on and the
  // macOS tab once per way that shows more.
  UploadConfig uploads;
  // Handed to the dialog beside the project and not stored in it, so the project's own upload
  // settings stay as they were. The macOS way set here is the first of the three that are shown.
  uploads.androidMode = AndroidUploadMode::api;
  uploads.playTrack = "production";
  uploads.iosMode = IosUploadMode::altool;
  uploads.windowsMode = WindowsUploadMode::partnerCenter;
  uploads.macosMode = MacosUploadMode::webhook;
  uploads.sparkle = true;
  uploads.artifactBucket = "kundenapp-releases";
  showStoreSetupDialog(context, *state, 0, project(), uploads, {});
  auto* storeSetup = openDialog<StoreSetupDialog>();
  ASSERT_TRUE(storeSetup);
  checkDialog(storeSetup, QStringLiteral("store_google_play"), QSize(780, 780));
  auto* storeTabs = storeSetup->findChild<QTabWidget*>(QStringLiteral("storeTabs"));
  // The dialog was opened on tab 0, which the check above covers; these are the remaining indices.
  // The last one shows the webhook way chosen in the upload settings.
  for (auto [tab, name] : {std::pair{1, "store_app_store"}, std::pair{2, "store_microsoft"},
                           std::pair{3, "store_macos_webhook"}}) {
    storeTabs->setCurrentIndex(tab);
    settleViews();
    check(*storeSetup, QString::fromLatin1(name));
  }
  // The third tab is still open from the loop above, so changing the way is enough to show its
  // fields.
  for (auto [mode, name] : {std::pair{MacosUploadMode::artifact, "store_macos_artifact"},
                            std::pair{MacosUploadMode::appStore, "store_macos_app_store"}}) {
    auto* modes = storeSetup->findChild<QComboBox*>(QStringLiteral("macosMode"));
    // The entry is found by the value stored with it and not by its position, so the order of the
    // list may change without breaking the test.
    modes->setCurrentIndex(modes->findData(static_cast<int>(mode)));
    settleViews();
    check(*storeSetup, QString::fromLatin1(name));
  }
  closeDialogs();

  // The legal pages, opened from the settings.
  showTab(AppTab::settings);
  for (auto [button, name] : {std::pair{"settingsNotice", "nutzungshinweis"},
                              std::pair{"settingsLicense", "lizenzvertrag"},
                              std::pair{"settingsThirdParty", "lizenzen_dritter"}}) {
    window->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    settleViews();
    // Asked for as a plain QDialog, since the test needs nothing from the page but its layout.
    // This works because closeDialogs runs at the end of each round.
    auto* page = openDialog<QDialog>();
    ASSERT_TRUE(page) << name;
    check(*page, QString::fromLatin1(name));
    closeDialogs();
  }
}

// The repair screens of this side at the window's size: two diagnosis cards
// (options unfolded, a follow-up button, the offer to build again) and the AI
// settings, in a scrolling column as the build tab and the settings show them.
TEST_P(WindowLayout, RepairScreens) {
  // No project is selected here: the cards get the project and the run handed in, and the backend
  // does not have to build anything.
  openWindow();
  acceptNotice();
  storeProject();
  // Takes the failure from the real catalogue, so the cards show its actual texts and options. An
  // id the catalogue does not hold gives an empty diagnosis and not an error, so keep the ids
  // below in step with it.
  auto diagnosisOf = [](std::string_view id, std::string line) {
    for (const KnownFailure& failure : BuildDoctor::catalogue()) {
      if (failure.id == id) return Diagnosis{failure, std::move(line), failure.options};
    }
    return Diagnosis{};
  };
  const BuildRun run{.id = "r1", .projectId = "kundenapp", .status = RunStatus::failed};
  // A window of its own on the stack. It is gone at the end of the test's body, before TearDown
  // resets the client state that its cards refer to; the layouts and the scroll area own
  // everything put into them.
  QWidget page;
  page.setObjectName(QStringLiteral("repairScreens"));
  page.resize(GetParam().window);
  auto* outer = new QVBoxLayout(&page);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  // Does nothing when called. It is passed so that the second card has a callback for the
  // toolchain dialog at all, while the first card is built without one.
  auto noDialog = [](QWidget*, client::ClientState&, const Project&) {};
  auto* pods = new DiagnosisCard(
      *state,
      diagnosisOf("cocoapods_broken",
                  "Warning: CocoaPods is installed but broken. Skipping pod install. "
                  "You appear to have CocoaPods installed but it is not working."),
      run, project(), [] {});
  column->addWidget(pods);
  column->addWidget(new DiagnosisCard(
      *state, diagnosisOf("jdk_incompatible", "Unsupported class file major version 69"), run,
      project(), [] {}, {.toolchainDialog = noDialog}));
  column->addWidget(new AiSettingsSection(*state));
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  page.show();
  // Unfolds the further options of the first card, which makes it taller; the layout has to settle
  // again before the check.
  pods->findChild<QPushButton*>(QStringLiteral("diagnosisOthersToggle"))->click();
  settleViews();
  check(page, QStringLiteral("ki_reparatur"));
}

// The Codemagic dialogs over a project with a codemagic.yaml that has
// findings: the link dialog without a token (the hand field), the findings
// and the set-up form.
TEST_P(WindowLayout, CodemagicDialogs) {
  // Written before the window opens, so it is there whenever the project is read. It pins Flutter
  // 3.10.0 while the project below asks for 3.22.1, and one script changes into a folder that is
  // not in the project; the test needs at least one finding from it.
  repos.write(std::string(kFolder) + "/codemagic.yaml",
              "workflows:\n  release:\n    name: Release Android und iOS\n    environment:\n"
              "      flutter: 3.10.0\n    scripts:\n      - flutter packages get\n"
              "      - cd nirgendwo && flutter build appbundle --release\n"
              "  debug:\n    scripts:\n      - flutter pub get\n");
  openWindow();
  acceptNotice();
  storeProject();
  selectProject();
  QWidget* context = buildTab();
  Project linked = project();
  linked.flutterVersion = "3.22.1";
  linked.codemagic = CodemagicLink{.appId = "64f0c2a1b3e4d5f6a7b8c9d0",
                                   .appName = "Kunden-App (Beispiel GmbH)",
                                   .yamlPath = std::nullopt,
                                   .defaultWorkflowId = "release"};
  // Stored through the client state this time and waited for, so the dialogs find the same link in
  // the configuration as in the copy they are given.
  settledValue(state->config().upsertProject(linked));

  showCodemagicLinkDialog(context, *state, linked, {});
  auto* link = openDialog<CodemagicLinkDialog>();
  ASSERT_TRUE(link);
  ASSERT_TRUE(waitUntil([&] { return !state->codemagicApps().loading(); }, 10000));
  checkDialog(link, QStringLiteral("codemagic_verknuepfen"), std::nullopt, 608);
  closeDialogs();

  showCodemagicYamlDialog(context, *state, linked);
  auto* yaml = openDialog<CodemagicYamlDialog>();
  ASSERT_TRUE(yaml);
  // Waits for the first finding and not just for the dialog, since the file is examined after
  // opening.
  ASSERT_TRUE(waitUntil(
      [&] { return !yaml->findChildren<QWidget*>(QStringLiteral("yamlFinding")).isEmpty(); },
      10000));
  checkDialog(yaml, QStringLiteral("codemagic_yaml"), QSize(760, 560));
  closeDialogs();

  Project unlinked = project();
  // Removes the link from the copy alone; the stored project stays linked. The set-up dialog goes
  // by the project it is handed.
  unlinked.codemagic.reset();
  showCodemagicSetupDialog(context, *state, unlinked);
  auto* setup = openDialog<CodemagicSetupDialog>();
  ASSERT_TRUE(setup);
  // The dialog is ready when it has stopped loading, holds a plan and is not working out another
  // one. Any one of these alone could be true for a moment in between.
  ASSERT_TRUE(
      waitUntil([&] { return !setup->loading() && setup->plan() && !setup->planning(); }, 10000));
  checkDialog(setup, QStringLiteral("codemagic_einrichten"), std::nullopt, 620);
  setup->reject();
  spinFor(50);
}

// The Codemagic token section at its widest: a token from the environment
// (the note and the test button), and the message of a refused save.
TEST_P(WindowLayout, CodemagicTokenSection) {
  // Set before the window and the section ask for the token's status, so the first answer they get
  // already counts it in.
  env.set("CM_API_TOKEN", "cm-aus-der-umgebung");
  openWindow();
  acceptNotice();
  // Like the page in RepairScreens, a window of its own that ends with the test's body, before the
  // client state goes.
  QWidget page;
  page.setObjectName(QStringLiteral("codemagicTokenPage"));
  page.resize(GetParam().window);
  auto* outer = new QVBoxLayout(&page);
  auto* section = new CodemagicTokenSection(*state);
  outer->addWidget(section);
  outer->addStretch(1);
  page.show();
  // The section is laid out from this status. Saving before it has arrived would mix its late
  // change of layout into the picture.
  ASSERT_TRUE(waitUntil([&] { return state->codemagicTokenStatus().value().has_value(); }));
  // Clicked without anything having been typed, which is what brings up the message waited for
  // below.
  section->findChild<QPushButton*>(QStringLiteral("codemagicTokenSave"))->click();
  ASSERT_TRUE(waitUntil([&] {
    auto* message = section->findChild<QLabel*>(QStringLiteral("codemagicTokenMessage"));
    return message->isVisible();
  }));
  settleViews();
  check(page, QStringLiteral("codemagic_token"));
}

// The Codemagic tab as the shell shows it: a project not linked yet, then
// linked with a list of cloud builds (running, failed with its steps and
// log, finished with artefacts), the detail of the failed one, and the
// start dialog with the pre-flight check's warnings.
TEST_P(WindowLayout, CodemagicScreens) {
  // A backend of its own that reaches the fake Codemagic with its token.
  FakeCodemagicApi codemagic;
  FakeKeychain keychain(tools);
  keychain.put({CodemagicTokenStore::serviceName(), std::string(CodemagicTokenStore::kAccount),
                std::string(CodemagicTokenStore::kLabel), std::string(FakeCodemagicApi::kToken)});
  // The fixture's backend is ended before the second one starts. This has to happen before
  // openWindow, because the client state keeps using the connection it was made with.
  live.reset();
  BackendOptions options;
  options.state.securityProgram = keychain.program();
  options.state.origins.codemagicApi = codemagic.baseUrl();
  options.state.origins.codemagicDomain = "127.0.0.1";
  live = std::make_unique<LiveBackend>(options);
  // The same steps as in SetUp, repeated because they belonged to the backend just replaced.
  ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
  prepareLiveBuilds(*live, tools, Json{{"analyzeOnProjectSelect", false}});
  repos.write(std::string(kFolder) + "/codemagic.yaml",
              "workflows:\n  android-release:\n    name: Android Release (Play Store)\n"
              "    scripts:\n      - flutter build appbundle --release\n"
              "  ios-release:\n    scripts:\n      - flutter build ipa\n");

  openWindow();
  acceptNotice();
  storeProject();
  selectProject();
  showTab(AppTab::codemagic);
  // The label may exist before its text is complete, so the wait is for the beginning of the text
  // and copes with a label that is not there yet.
  ASSERT_TRUE(waitUntil([&] {
    auto* text = window->findChild<QLabel*>(QStringLiteral("codemagicNotLinkedText"));
    return text && text->text().startsWith(QStringLiteral("Gefunden"));
  }));
  settleViews();
  checkWindow(QStringLiteral("codemagic_nicht_verknuepft"));

  // addLog and addArtefact come first because what they return goes into the builds below as the
  // addresses of the log and of the file.
  const std::string log =
      codemagic.addLog("gradle",
                       "FAILURE: Build failed with an exception.\n* What went wrong:\n"
                       "Execution failed for task ':app:bundleReleaseResources'.");
  const std::string aab = codemagic.addArtefact("app-release.aab", std::string(2048, 'a'));
  // Finished after 12 minutes and 42 seconds. The size given, 22437888 bytes, is about 21.4 MB and
  // is what the list has to show; the file behind the address is just 2048 bytes long.
  codemagic.addBuild(
      Json{{"_id", "b-1"},
           {"appId", "app-kunde"},
           {"status", "finished"},
           {"fileWorkflowId", "android-release"},
           {"branch", "main"},
           {"index", 41},
           {"startedAt", "2025-03-05T13:07:00Z"},
           {"finishedAt", "2025-03-05T13:19:42Z"},
           {"commit",
            {{"hash", "4f1c2b9e0a7d6c5b4a3928171615141312111009"},
             {"commitMessage", "Version 1.2.3+4"}}},
           {"artefacts",
            Json::array({Json{{"name", "app-release.aab"}, {"url", aab}, {"size", 22437888}}})}});
  // The failed build took 6:12 minutes: 40 seconds for the first step and 5:32 for the second,
  // which carries the log and a failed sub-step. The long branch name and commit title test that a
  // row shortens its texts and does not widen the window.
  codemagic.addBuild(Json{
      {"_id", "b-2"},
      {"appId", "app-kunde"},
      {"status", "failed"},
      {"fileWorkflowId", "android-release"},
      {"branch", "feature/neue-anmeldung-mit-langem-namen"},
      {"index", 42},
      {"startedBy", "Kunden-Team"},
      {"message", "Build failed in step Building Android"},
      {"startedAt", "2025-03-06T09:00:00Z"},
      {"finishedAt", "2025-03-06T09:06:12Z"},
      {"commit",
       {{"hash", "9a8b7c6d5e4f"},
        {"commitMessage",
         "Anmeldung über Passkeys und einen sehr langen Titel, der "
         "in keiner Zeile Platz hat"}}},
      {"buildActions",
       Json::array(
           {Json{{"name", "Preparing build machine"},
                 {"status", "success"},
                 {"startedAt", "2025-03-06T09:00:00Z"},
                 {"finishedAt", "2025-03-06T09:00:40Z"}},
            Json{{"name", "Building Android"},
                 {"status", "failed"},
                 {"logUrl", log},
                 {"startedAt", "2025-03-06T09:00:40Z"},
                 {"finishedAt", "2025-03-06T09:06:12Z"},
                 {"subactions", Json::array({Json{{"name", "flutter build appbundle --release"},
                                                  {"status", "failed"}}})}}})}});
  // Still building, so it has no end time, and it was started from a tag and not from a branch:
  // both are cases the row has to lay out differently.
  codemagic.addBuild(Json{{"_id", "b-3"},
                          {"appId", "app-kunde"},
                          {"status", "building"},
                          {"fileWorkflowId", "ios-release"},
                          {"tag", "v1.2.3"},
                          {"index", 43},
                          {"startedAt", "2025-03-06T10:00:00Z"}});
  Project linked = project();
  // The appId has to equal the one in the three builds above.
  linked.codemagic = CodemagicLink{.appId = "app-kunde", .appName = "Kunden-App (Codemagic)"};
  ASSERT_EQ(live->request("PUT", "/config/projects/kundenapp", linked.toJson().dump()).status, 200);
  // One row for each build added above. The link was stored at the backend, so this covers both
  // the news of it and the loading of the list.
  ASSERT_TRUE(waitUntil([&] {
    return window->findChildren<QWidget*>(QStringLiteral("codemagicBuildRow")).size() == 3;
  }));
  settleViews();
  checkWindow(QStringLiteral("codemagic_builds"));

  auto* tab = window->findChild<CodemagicTab*>();
  ASSERT_TRUE(tab);
  tab->selectBuild(std::string("b-2"));
  // The log is loaded separately from the build's detail, so its text is the last part of this
  // view to wait for.
  ASSERT_TRUE(waitUntil([&] {
    return window->findChild<QWidget*>(QStringLiteral("codemagicFailureLogText")) != nullptr;
  }));
  settleViews();
  checkWindow(QStringLiteral("codemagic_detail"));
  // The finished build is the one of the three with an artefact.
  tab->selectBuild(std::string("b-1"));
  ASSERT_TRUE(waitUntil([&] {
    return window->findChild<QWidget*>(QStringLiteral("codemagicArtefactRow")) != nullptr;
  }));
  settleViews();
  checkWindow(QStringLiteral("codemagic_artefakte"));

  auto* start = showStartCodemagicBuildDialog(tab, *state, project(), {});
  // Waits until the dialog has asked for its check at least once; settling afterwards lets the
  // answer and its warnings arrive.
  ASSERT_TRUE(waitUntil([&] { return start->checkRequests() > 0; }));
  settleViews();
  checkDialog(start, QStringLiteral("codemagic_start"), std::nullopt, 600 + 2 * 24);
  closeDialogs();
}

// Runs the six tests above once for each of the four cases, 24 in all, each with a fixture and a
// backend of its own.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           // Gives names such as "Sizes/WindowLayout.Dialogs/klein_hell", which
                           // can be picked with a test filter; without it gtest would number the
                           // cases from 0 to 3.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace anvilo::test
