// The main window's content against a transport the test scripts: banners,
// tab area and navigation, the two shortcuts and the close sequence.
#include "ui/shell/app_shell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <optional>
#include <string>
#include <vector>

#include "client/settle.h"
#include "client/signal_count.h"
#include "ui/common/message_banner.h"
#include "ui/common/snapshot.h"
#include "ui/shell/shell_harness.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

using client::Selection;

// Encodes severity and index into both texts, so a test can tell which issue a banner line came
// from. An error with index 0 has the path "projects[0].id" and the message "Fehler 0"; a warning
// with index 2 has "projects[2].name" and "Hinweis 2". The banner tests expect the two joined as
// "projects[0].id: Fehler 0".
ConfigIssue issue(IssueSeverity severity, int index) {
  const bool error = severity == IssueSeverity::error;
  return ConfigIssue{severity, "projects[" + std::to_string(index) + "]." + (error ? "id" : "name"),
                     (error ? "Fehler " : "Hinweis ") + std::to_string(index)};
}

// The banners shown, top to bottom: object name and detail lines as text.
struct ShownBanner {
  std::string name;
  std::string message;
  std::vector<std::string> details;
};

// In layout order, top to bottom.
std::vector<ShownBanner> shownBanners(const ShellWindow& ui) {
  std::vector<ShownBanner> shown;
  // Walking the layout keeps the order in which the banners stand in the column, which the tests
  // compare. A search through the widget tree would give no such promise about position.
  QLayout* column = ui.find("shellBanners")->layout();
  for (int i = 0; i < column->count(); ++i) {
    // The cast gives null both for a layout item without a widget, such as a spacer, and for a
    // widget of another type, so such items fall out of the list.
    auto* banner = qobject_cast<MessageBanner*>(column->itemAt(i)->widget());
    // A banner just made shows on the next turn of the loop; the layout
    // holds only the current ones.
    if (!banner) continue;
    ShownBanner entry{banner->objectName().toStdString(),
                      banner->findChild<QLabel*>("bannerMessage")->text().toStdString(),
                      {}};
    // The detail labels are read as rich text. Going through a document fragment drops tags and
    // resolves entities, so the expected strings in the tests can be written as plain text.
    for (auto* detail : banner->findChildren<QLabel*>("bannerDetail")) {
      entry.details.push_back(
          QTextDocumentFragment::fromHtml(detail->text()).toPlainText().toStdString());
    }
    shown.push_back(std::move(entry));
  }
  return shown;
}

// Reduces the banners to their object names, so one comparison checks which banners are there, how
// many and in what order.
std::vector<std::string> names(const std::vector<ShownBanner>& banners) {
  std::vector<std::string> out;
  for (const ShownBanner& banner : banners) out.push_back(banner.name);
  return out;
}

TEST(AppShellBanners, ShowWhatTheConfigurationReports) {
  // The fields errors and warnings count the issues put into the configuration, while errorLines
  // and warningLines count the detail lines expected in the banner. They differ where the banner
  // shortens its list: 7 errors give 5 lines and 5 warnings give 3.
  struct Case {
    const char* name;
    bool loadError;
    bool saveError;
    int errors;
    int warnings;
    std::vector<std::string> banners;
    size_t errorLines;
    size_t warningLines;
  };
  // The last case carries one error issue but no load error. Its issue appears in no banner: the
  // save banner has no details and the warning banner lists just the one warning. Error issues are
  // therefore expected as details of the load banner, not as a reason for a banner of their own.
  const std::vector<Case> cases = {
      {"nothing to tell", false, false, 0, 0, {}, 0, 0},
      {"a load error hides the warnings", true, false, 7, 4, {"bannerConfigLoad"}, 5, 0},
      {"both errors", true, true, 2, 0, {"bannerConfigLoad", "bannerConfigSave"}, 2, 0},
      {"warnings alone", false, false, 0, 5, {"bannerConfigWarnings"}, 0, 3},
      {"save error and warnings",
       false,
       true,
       1,
       1,
       {"bannerConfigSave", "bannerConfigWarnings"},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend is declared before the window because the window is built on its state. Locals
    // are destroyed in reverse order, so the window goes first and never outlives the state. The
    // other tests keep the same order.
    ScriptedClient backend;
    ShellWindow ui(backend.state);
    ConfigState config;
    if (c.loadError) config.loadErrorMessage = "config.json ist kein JSON";
    if (c.saveError) config.saveErrorMessage = "Platte voll";
    for (int i = 0; i < c.errors; ++i) config.issues.push_back(issue(IssueSeverity::error, i));
    for (int i = 0; i < c.warnings; ++i) config.issues.push_back(issue(IssueSeverity::warning, i));
    // A configuration without anything to tell equals the default state.
    if (!(config == backend.state.config().state())) backend.publishConfig(config);

    const std::vector<ShownBanner> banners = shownBanners(ui);
    EXPECT_EQ(names(banners), c.banners);
    for (const ShownBanner& banner : banners) {
      if (banner.name == "bannerConfigLoad") {
        EXPECT_EQ(banner.message, "config.json ist kein JSON");
        // The count is asserted, not just expected, because the next lines index into the list and
        // an empty one would make that undefined. With 7 errors and 5 lines the last line has to
        // be "projects[4].id: Fehler 4", which shows that the first issues are kept and the later
        // ones are cut.
        ASSERT_EQ(banner.details.size(), c.errorLines);
        EXPECT_EQ(banner.details[0], "projects[0].id: Fehler 0");
        EXPECT_EQ(banner.details.back(), "projects[" + std::to_string(c.errorLines - 1) +
                                             "].id: Fehler " + std::to_string(c.errorLines - 1));
      } else if (banner.name == "bannerConfigSave") {
        EXPECT_EQ(banner.message, "Platte voll");
        EXPECT_TRUE(banner.details.empty());
      } else if (banner.name == "bannerConfigWarnings") {
        EXPECT_EQ(banner.message, "config.json enthält Hinweise");
        ASSERT_EQ(banner.details.size(), c.warningLines);
        EXPECT_EQ(banner.details[0], "projects[0].name: Hinweis 0");
      }
    }
  }
}

TEST(AppShellBanners, ReloadAsksTheBackendAndOkClearsTheSaveErrorAtOnce) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ConfigState broken;
  broken.loadErrorMessage = "config.json ist kein JSON";
  broken.saveErrorMessage = "Platte voll";
  backend.publishConfig(broken);
  // The answer to the reload still carries the save error, so the load banner has to go while the
  // save banner stays. An empty answer could not tell a correct update from a column that was
  // simply cleared.
  ConfigState repaired;
  repaired.saveErrorMessage = "Platte voll";
  backend.answers["POST /config/reload"] = repaired.toJson();
  // The backend's acknowledgement is held back: the banner goes before it.
  backend.transport->gate("/config/clear-save-error");

  ui.find<QPushButton>("bannerReload")->click();
  ASSERT_TRUE(waitUntil(
      [&] { return names(shownBanners(ui)) == std::vector<std::string>{"bannerConfigSave"}; }));
  EXPECT_TRUE(backend.hasSent("POST /config/reload"));

  ui.find<QPushButton>("bannerSaveOk")->click();
  EXPECT_TRUE(waitUntil([&] { return shownBanners(ui).empty(); }));
  // The gate for this path is still closed here, so the message cannot have been cleared by the
  // backend's answer. It has to be the client that drops it from its own state on the click.
  EXPECT_FALSE(backend.state.config().state().saveErrorMessage);
  EXPECT_TRUE(backend.hasSent("POST /config/clear-save-error"));
  // The held request ends before the transport goes.
  backend.transport->open("/config/clear-save-error");
  spinFor(50);
}

TEST(AppShellBanners, TheRunHistoryBackupNoticeStays) {
  ScriptedClient backend;
  backend.answers["GET /history/meta"] = Json{{"corruptBackupPath", "/x/runs.corrupt-1.json"}};
  backend.answers["GET /runs"] = Json::array();
  ShellWindow ui(backend.state);
  // Making the shell alone shows no notice. It appears after the runs have been loaded, when the
  // backup path from "/history/meta" has become known.
  EXPECT_TRUE(shownBanners(ui).empty());
  settledValue(backend.state.runs().load());

  std::vector<ShownBanner> banners = shownBanners(ui);
  ASSERT_EQ(names(banners), std::vector<std::string>{"bannerRunsBackup"});
  EXPECT_EQ(banners[0].message,
            "runs.json war beschädigt und wurde gesichert nach /x/runs.corrupt-1.json. Die "
            "Historie startet leer.");
  // Later runs and a configuration with a warning leave it where it is.
  backend.publishRuns({makeRun("r1", "alpha", RunStatus::success)});
  ConfigState warned;
  warned.issues.push_back(issue(IssueSeverity::warning, 0));
  backend.publishConfig(warned);
  // The warning banner was added after the backup notice but is expected above it, so the column
  // follows a fixed order of kinds and not the order of arrival.
  EXPECT_EQ(names(shownBanners(ui)),
            (std::vector<std::string>{"bannerConfigWarnings", "bannerRunsBackup"}));
}

// ---- tab area ---------------------------------------------------------------

// Factories that make a labelled page per slot and keep the navigation they
// were given.
struct RecordingScreens {
  // The navigating factories capture this object, so it has to outlive the window that calls them;
  // the tests declare it before the window for that reason. Each call also resets the counts in
  // made. The labels get the slot's name as object name, which is how the tests find the screen on
  // show.
  ShellScreens screens() {
    const auto page = [](const char* name) {
      return [name](client::ClientState&) {
        auto* label = new QLabel(QString::fromLatin1(name));
        label->setObjectName(QString::fromLatin1(name));
        return static_cast<QWidget*>(label);
      };
    };
    const auto navigating = [this](const char* name) {
      return [this, name](client::ClientState&, std::function<void()> navigate) {
        // Making the same screen again replaces its callback, so the map holds the one given to
        // the newest instance. The count beside it grows with each call and shows whether a screen
        // was kept or built anew.
        navigations[name] = std::move(navigate);
        ++made[name];
        auto* label = new QLabel(QString::fromLatin1(name));
        label->setObjectName(QString::fromLatin1(name));
        return static_cast<QWidget*>(label);
      };
    };
    made.clear();
    ShellScreens result;
    result.sidebar = page("sidebarScreen");
    result.buildTab = page("buildScreen");
    result.historyTab = page("historyScreen");
    result.codemagicTab = navigating("codemagicScreen");
    result.overview = page("overviewScreen");
    result.queue = navigating("queueScreen");
    result.pending = navigating("pendingScreen");
    result.settings = page("settingsScreen");
    // No clean-up screen: its slot stays empty.
    return result;
  }
  std::map<std::string, std::function<void()>> navigations;
  std::map<std::string, int> made;
};

// The tab area holds either the project view with its strip or the global view with its header.
// The object name of the current page tells the tests which of the two is on show.
QWidget* currentTabArea(const ShellWindow& ui) {
  return ui.find<QStackedWidget>("tabArea")->currentWidget();
}

TEST(AppShellTabs, TheStripAndTheSelectedTabFollowEachOther) {
  ScriptedClient backend;
  RecordingScreens screens;
  ShellWindow ui(backend.state, screens.screens());
  Selection& selection = backend.state.selection();
  auto* tabs = ui.find<QTabBar>("projectTabs");
  auto* pages = ui.find<QStackedWidget>("projectPages");

  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "BUILD");
  EXPECT_EQ(tabs->tabText(1), "VERLAUF");
  EXPECT_EQ(tabs->tabText(2), "CODEMAGIC");
  EXPECT_EQ(tabs->parentWidget()->height(), 44);
  EXPECT_EQ(ui.find("sidebarScreen")->width(), 250);
  EXPECT_EQ(currentTabArea(ui)->objectName(), "projectView");
  EXPECT_EQ(pages->currentWidget()->objectName(), "buildScreen");
  EXPECT_FALSE(ui.find("historyScreen")) << "a page is made when first shown";

  // Counts from here on, so the four selections below are expected to add exactly one each:
  // history, codemagic, queue and history again. If the strip reported a change back that it had
  // only been told about, the count would run ahead.
  SignalCount tabChanges(&selection, &Selection::tabChanged);
  // The user picks a tab in the strip.
  tabs->setCurrentIndex(1);
  EXPECT_EQ(selection.selectedTab(), AppTab::history);
  EXPECT_EQ(pages->currentWidget()->objectName(), "historyScreen");
  EXPECT_EQ(tabChanges.count(), 1);

  // Another screen selects a tab.
  selection.setSelectedTab(AppTab::codemagic);
  EXPECT_EQ(tabs->currentIndex(), 2);
  EXPECT_EQ(pages->currentWidget()->objectName(), "codemagicScreen");
  EXPECT_EQ(tabChanges.count(), 2) << "the strip's echo changes nothing";

  // A global view leaves the strip alone; going back shows the selected tab.
  selection.setSelectedTab(AppTab::queue);
  EXPECT_EQ(currentTabArea(ui)->objectName(), "globalView");
  EXPECT_EQ(ui.find<QLabel>("globalTitle")->text(), "Warteschlange");
  EXPECT_EQ(ui.find("globalHeader")->height(), 44);
  EXPECT_EQ(ui.find("queueScreen")->isVisible(), true);
  // The queue has no tab in the strip, so the index stays at 2 from codemagic. The next selection
  // names history and not codemagic, which shows that the strip follows the new selection when the
  // project view returns and does not just restore its old position.
  EXPECT_EQ(tabs->currentIndex(), 2);
  selection.setSelectedTab(AppTab::history);
  EXPECT_EQ(currentTabArea(ui)->objectName(), "projectView");
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabChanges.count(), 4);
}

TEST(AppShellTabs, ZumProjektAlwaysLandsOnTheBuildTab) {
  ScriptedClient backend;
  RecordingScreens screens;
  ShellWindow ui(backend.state, screens.screens());
  Selection& selection = backend.state.selection();
  for (AppTab view :
       {AppTab::overview, AppTab::queue, AppTab::pending, AppTab::cleanup, AppTab::settings}) {
    SCOPED_TRACE(std::string(wire(view)));
    // Each round passes through the history tab before the global view. Had the build tab been the
    // last one shown, a button that merely went back to the previous tab would pass as well.
    selection.setSelectedTab(AppTab::history);
    selection.setSelectedTab(view);
    EXPECT_EQ(ui.find<QLabel>("globalTitle")->text(), QString::fromUtf8(label(view).data()));
    // A null pixmap would mean that no icon was drawn for this view. It is asserted inside the
    // loop so that each of the five global views is covered; the names behind the icons are
    // compared after it.
    ASSERT_FALSE(ui.find<QLabel>("globalIcon")->pixmap().isNull());
    ui.find<QPushButton>("backToProject")->click();
    EXPECT_EQ(selection.selectedTab(), AppTab::build);
    EXPECT_EQ(ui.find<QTabBar>("projectTabs")->currentIndex(), 0);
    EXPECT_EQ(currentTabArea(ui)->objectName(), "projectView");
  }
  EXPECT_STREQ(AppShell::iconFor(AppTab::overview), "dashboard");
  EXPECT_STREQ(AppShell::iconFor(AppTab::queue), "playlist_play");
  EXPECT_STREQ(AppShell::iconFor(AppTab::pending), "checklist");
  EXPECT_STREQ(AppShell::iconFor(AppTab::cleanup), "cleaning_services");
  EXPECT_STREQ(AppShell::iconFor(AppTab::settings), "settings");
  EXPECT_STREQ(AppShell::iconFor(AppTab::build), "folder_open");
}

TEST(AppShellTabs, ScreensGetTheirWayOnAndMissingOnesStayEmpty) {
  ScriptedClient backend;
  RecordingScreens screens;
  ShellWindow ui(backend.state, screens.screens());
  Selection& selection = backend.state.selection();
  // Pairs a screen with the tab its callback has to lead to: the queue goes to the build tab, the
  // pending view to the history and codemagic to the settings. The screen gets a callback without
  // arguments, so the target is chosen by the shell.
  struct Case {
    AppTab shown;
    const char* screen;
    AppTab target;
  };
  for (const Case& c : {Case{AppTab::queue, "queueScreen", AppTab::build},
                        Case{AppTab::pending, "pendingScreen", AppTab::history},
                        Case{AppTab::codemagic, "codemagicScreen", AppTab::settings}}) {
    SCOPED_TRACE(c.screen);
    selection.setSelectedTab(c.shown);
    // The index operator of the map adds an empty function for a missing name, and calling that
    // would throw. The assertion stops the test first when the shell never made the screen.
    ASSERT_TRUE(screens.navigations[c.screen]);
    screens.navigations[c.screen]();
    EXPECT_EQ(selection.selectedTab(), c.target);
  }
  // A global view is made each time it is shown and goes when it is left.
  EXPECT_EQ(screens.made["queueScreen"], 1);
  selection.setSelectedTab(AppTab::queue);
  EXPECT_EQ(screens.made["queueScreen"], 2);
  selection.setSelectedTab(AppTab::build);
  // The screen left behind may still be found right after the selection changes, so the test lets
  // the event loop run until it is gone.
  EXPECT_TRUE(waitUntil([&] { return ui.find("queueScreen") == nullptr; }));

  // The recorded screens have no factory for the clean-up slot. The shell still has to switch to
  // the global view with its title, and fills the place with a bare widget named "globalScreen".
  selection.setSelectedTab(AppTab::cleanup);
  QWidget* empty = ui.find("globalScreen");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_TRUE(empty->children().isEmpty()) << "no stand-in content";
  EXPECT_EQ(ui.find<QLabel>("globalTitle")->text(), "Aufräumen");
}

// ---- shortcuts --------------------------------------------------------------

TEST(AppShellShortcuts, AreWindowWideOnCommandKeys) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  struct Case {
    const char* name;
    const char* keys;
  };
  // Qt maps "Ctrl" in a key sequence to the Command key on macOS, so these strings stand for
  // Command+R and Command+. there.
  for (const Case& c :
       {Case{"repeatLastBuildShortcut", "Ctrl+R"}, Case{"cancelActiveShortcut", "Ctrl+."}}) {
    SCOPED_TRACE(c.name);
    auto* shortcut = ui.shell->findChild<QShortcut*>(c.name);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->key(), QKeySequence(QString::fromLatin1(c.keys)));
    // With the window context a shortcut fires while its window is active, whichever widget inside
    // has the focus. A widget context would tie it to the focus instead.
    EXPECT_EQ(shortcut->context(), Qt::WindowShortcut);
    EXPECT_TRUE(shortcut->isEnabled());
  }
}

TEST(AppShellShortcuts, RepeatWithoutAnyRunOnlyTellsSo) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  Selection& selection = backend.state.selection();
  // Tab and project are set to something other than the values a repeat would lead to, so the
  // checks below can show that a repeat without any run leaves both alone.
  selection.setSelectedTab(AppTab::history);
  selection.setSelectedProjectId("alpha");

  ui.press("repeatLastBuildShortcut");
  EXPECT_EQ(ui.toastText(), "Noch kein Build vorhanden");
  EXPECT_EQ(selection.selectedTab(), AppTab::history);
  EXPECT_EQ(selection.selectedProjectId(), "alpha");
  EXPECT_FALSE(selection.repeatRunRequest());
  EXPECT_TRUE(backend.sent().empty());
}

TEST(AppShellShortcuts, RepeatFromAGlobalViewOpensTheBuildTabOfTheLastRunsProject) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  Selection& selection = backend.state.selection();
  BuildRun older = makeRun("r1", "alpha", RunStatus::success);
  BuildRun newest = makeRun("r2", "beta", RunStatus::failed);
  // The last run is a clean run, it failed, and it belongs to another project than the selected
  // one. Being picked all the same shows that neither kind, result nor selection narrows the
  // choice.
  newest.kind = RunKind::clean;
  backend.publishRuns({older, newest});
  selection.setSelectedProjectId("alpha");
  selection.setSelectedTab(AppTab::overview);

  ui.press("repeatLastBuildShortcut");
  EXPECT_EQ(selection.selectedProjectId(), "beta");
  // The repeat is handed over as a request in the selection, carrying the run itself. It is
  // asserted before its id is read, since reading an empty optional would be undefined.
  ASSERT_TRUE(selection.repeatRunRequest());
  EXPECT_EQ(selection.repeatRunRequest()->id, "r2");
  EXPECT_EQ(selection.selectedTab(), AppTab::build);
  EXPECT_EQ(currentTabArea(ui)->objectName(), "projectView");
  EXPECT_EQ(ui.find<QTabBar>("projectTabs")->currentIndex(), 0);
  EXPECT_TRUE(backend.sent().empty()) << "the shell itself starts nothing";
}

TEST(AppShellShortcuts, CancelStopsOneRunningBuildAndNeverAWaitingOne) {
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    std::vector<BuildRun> queue;
    std::optional<std::string> cancelled;  // the request's path, or a toast
  };
  // The queue orders are chosen to tell the rules apart. In the first case b1 stands before a1,
  // yet a1 is cancelled because alpha is selected. In the third a1 comes first but only waits, so
  // b1 is taken and c1 keeps running. The id "b 1/x" has to arrive as "b%201%2Fx": an unescaped
  // slash would split it into two path segments.
  const std::vector<Case> cases = {
      {"the selected project's running build",
       "alpha",
       {makeRun("b1", "beta", RunStatus::running), makeRun("a1", "alpha", RunStatus::running)},
       "/queue/a1/cancel"},
      {"another project's when the selected one only waits",
       "alpha",
       {makeRun("a1", "alpha", RunStatus::queued), makeRun("b 1/x", "beta", RunStatus::running)},
       "/queue/b%201%2Fx/cancel"},
      {"the first running one without a selection",
       std::nullopt,
       {makeRun("a1", "alpha", RunStatus::queued), makeRun("b1", "beta", RunStatus::running),
        makeRun("c1", "gamma", RunStatus::running)},
       "/queue/b1/cancel"},
      {"only waiting builds",
       "alpha",
       {makeRun("a1", "alpha", RunStatus::queued), makeRun("b1", "beta", RunStatus::queued)},
       std::nullopt},
      {"an empty queue", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient backend;
    ShellWindow ui(backend.state);
    backend.state.selection().setSelectedProjectId(c.selected);
    if (!c.queue.empty()) backend.publishQueue(c.queue);

    ui.press("cancelActiveShortcut");
    if (c.cancelled) {
      // The request leaves on a later turn of the event loop, so the test waits for it before
      // comparing the whole list. That comparison also rules out a second cancel request.
      ASSERT_TRUE(waitUntil([&] { return !backend.sent().empty(); }));
      EXPECT_EQ(backend.sent(), std::vector<std::string>{"POST " + *c.cancelled});
      EXPECT_EQ(ui.toastText(), "");
    } else {
      EXPECT_EQ(ui.toastText(), "Es läuft gerade kein Build");
      // Gives a request sent by mistake the time to turn up; checking at once would pass even if
      // one were still on its way.
      spinFor(20);
      EXPECT_TRUE(backend.sent().empty());
    }
  }
}

// ---- close sequence ---------------------------------------------------------

TEST(AppShellClose, WithoutActiveBuildsSavesTheHistoryAndClosesWithoutAsking) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  // A finished run is still in the queue. It does not count as active, so the queue being
  // non-empty must not be enough to raise the question.
  backend.publishQueue({makeRun("done", "alpha", RunStatus::success)});
  backend.transport->gate("/runs/flush");

  ui.shell->onWindowClose();
  EXPECT_FALSE(ui.openConfirm());
  ASSERT_TRUE(waitUntil([&] { return backend.hasSent("POST /runs/flush"); }));
  // The flush request is out but held at the gate. Letting the loop run here would expose a shell
  // that closes as soon as it has sent the request.
  spinFor(20);
  EXPECT_EQ(ui.closeCalls, 0) << "closing waits for the history to be written";
  backend.transport->open("/runs/flush");
  ASSERT_TRUE(waitUntil([&] { return ui.closeCalls == 1; }));
  EXPECT_EQ(backend.sent(), std::vector<std::string>{"POST /runs/flush"});
}

TEST(AppShellClose, AsksWhileBuildsAreActiveAndCancelsThemBeforeClosing) {
  struct Case {
    const char* name;
    std::vector<BuildRun> queue;
    const char* message;
  };
  // Waiting and running builds both count as active. The second queue has four entries, but d1 is
  // finished, so the message speaks of 3 builds: r1, r2 and q1. The first case shows that one
  // waiting build is enough to ask.
  const std::vector<Case> cases = {
      {"one waiting build, none running",
       {makeRun("q1", "alpha", RunStatus::queued)},
       "Es läuft noch ein Build. Beim Schließen wird er abgebrochen. Trotzdem beenden?"},
      {"three active builds",
       {makeRun("r1", "alpha", RunStatus::running), makeRun("r2", "beta", RunStatus::running),
        makeRun("q1", "alpha", RunStatus::queued), makeRun("d1", "beta", RunStatus::success)},
       "Es laufen noch 3 Builds. Beim Schließen wird er abgebrochen. Trotzdem beenden?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient backend;
    ShellWindow ui(backend.state);
    backend.publishQueue(c.queue);

    ui.shell->onWindowClose();
    ASSERT_TRUE(ui.openConfirm());
    EXPECT_EQ(ui.confirmText("confirmTitle"), "Build läuft noch");
    EXPECT_EQ(ui.confirmText("confirmMessage"), QString::fromUtf8(c.message));
    auto* accept = ui.openConfirm()->findChild<QPushButton*>("confirmAccept");
    EXPECT_EQ(accept->text(), "Beenden");
    // The default button is the one that Enter triggers, so the dialog can be confirmed from the
    // keyboard.
    EXPECT_TRUE(accept->isDefault());
    ui.answerConfirm("confirmAccept");

    ASSERT_TRUE(waitUntil([&] { return ui.closeCalls == 1; }));
    // The order matters here: the builds are cancelled first, and the history is written after
    // that. By the time the window closes both requests have been sent, and no others.
    EXPECT_EQ(backend.sent(),
              (std::vector<std::string>{"POST /queue/cancel-all", "POST /runs/flush"}));
  }
}

TEST(AppShellClose, DecliningKeepsTheWindowAndAsksAgainNextTime) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  backend.publishQueue({makeRun("r1", "alpha", RunStatus::running)});

  ui.shell->onWindowClose();
  ui.shell->onWindowClose();  // a second request while asking asks nothing more
  // Counts the dialogs in the whole window, since looking up a single open one would not reveal a
  // second behind it.
  EXPECT_EQ(ui.window->findChildren<QDialog*>("confirmDialog").size(), 1);
  ui.answerConfirm("confirmCancel");
  spinFor(20);
  EXPECT_EQ(ui.closeCalls, 0);
  EXPECT_TRUE(backend.sent().empty());

  // Declining has to end the close sequence completely. If the shell still took itself to be
  // asking, this request would be swallowed like the second one above and the window could no
  // longer be closed.
  ui.shell->onWindowClose();
  EXPECT_TRUE(ui.openConfirm());
  ui.answerConfirm("confirmCancel");

  // A shell that is not on screen does not ask.
  ui.shell->hide();
  ui.shell->onWindowClose();
  EXPECT_FALSE(ui.openConfirm());
  spinFor(20);
  // The hidden shell neither closes nor sends anything, although r1 is still running. The request
  // simply ends there.
  EXPECT_EQ(ui.closeCalls, 0);
  EXPECT_TRUE(backend.sent().empty());
}

TEST(AppShellClose, AFailureAsksWhetherToCloseAnyway) {
  struct Case {
    const char* name;
    bool activeBuild;
    const char* failing;
    const char* message;
    std::vector<std::string> sent;
  };
  // The lists of sent requests show where the sequence stops. When cancelling fails, the history
  // is not flushed, so "/runs/flush" is missing from the first case. The message ends with the
  // text of the exception, "Backend weg".
  const std::vector<Case> cases = {
      {"cancelling fails",
       true,
       "POST /queue/cancel-all",
       "Die laufenden Builds ließen sich nicht abbrechen: Backend weg",
       {"POST /queue/cancel-all"}},
      {"saving the history fails",
       false,
       "POST /runs/flush",
       "Die Build-Historie ließ sich nicht sichern: Backend weg",
       {"POST /runs/flush"}},
  };
  for (const Case& c : cases) {
    for (bool closeAnyway : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (closeAnyway ? ", closed anyway" : ", kept open"));
      ScriptedClient backend;
      ShellWindow ui(backend.state);
      if (c.activeBuild) backend.publishQueue({makeRun("r1", "alpha", RunStatus::running)});
      backend.failures.emplace(c.failing, ApiException(0, "Backend weg", "offline"));

      ui.shell->onWindowClose();
      // With an active build two questions follow each other. The first, whether to quit at all,
      // has to be accepted before the cancelling is tried and its failure can raise the second.
      if (c.activeBuild) ui.answerConfirm("confirmAccept");
      ASSERT_TRUE(waitUntil([&] { return ui.openConfirm() != nullptr; }));
      EXPECT_EQ(ui.confirmText("confirmTitle"), "Trotzdem schließen?");
      EXPECT_EQ(ui.confirmText("confirmMessage"), QString::fromUtf8(c.message));
      EXPECT_EQ(ui.openConfirm()->findChild<QPushButton*>("confirmAccept")->text(), "Schließen");
      EXPECT_EQ(ui.closeCalls, 0);
      ui.answerConfirm(closeAnyway ? "confirmAccept" : "confirmCancel");
      spinFor(20);
      EXPECT_EQ(ui.closeCalls, closeAnyway ? 1 : 0);
      // The same list is expected for both answers: closing anyway neither repeats the failed
      // request nor carries on with the steps after it.
      EXPECT_EQ(backend.sent(), c.sent);
    }
  }
}

// ---- snapshots --------------------------------------------------------------

TEST(AppShellSnapshots, ProjectViewAndGlobalView) {
  ScriptedClient backend;
  RecordingScreens screens;
  ShellWindow ui(backend.state, screens.screens());
  applyTheme(*ui.window, buildBrandTheme(Brightness::light));
  ConfigState config;
  config.issues.push_back(issue(IssueSeverity::warning, 0));
  // Together with the warning above this puts two banners into the picture, one of them with a
  // detail line.
  config.saveErrorMessage = "config.json ließ sich nicht speichern: Keine Berechtigung";
  backend.publishConfig(config);
  BuildRun last = makeRun("r0", "alpha", RunStatus::success);
  last.presetName = "Android Release";
  // The end is derived from the start, so the run lasts 187 seconds, or 3 minutes and 7 seconds,
  // whatever start time the helper gives it.
  last.finishedAt = last.startedAt + std::chrono::seconds(187);
  backend.publishRuns({last});
  BuildRun running = makeRun("r1", "alpha", RunStatus::running);
  running.projectName = "Alpha App";
  running.presetName = "iOS Release";
  running.versionName = "1.4.0";
  running.buildNumber = 17;
  backend.publishQueue({running, makeRun("q1", "beta", RunStatus::queued)});
  // Lets the loop run before the picture is taken, because banners just made become visible on a
  // later turn.
  spinFor(50);
  EXPECT_TRUE(saveSnapshot(*ui.window, QStringLiteral("shell_project_view")));

  backend.state.selection().setSelectedTab(AppTab::queue);
  backend.publishQueue({});
  spinFor(50);
  EXPECT_TRUE(saveSnapshot(*ui.window, QStringLiteral("shell_global_view")));
}

}  // namespace
}  // namespace anvilo::test
