// The Codemagic tab against the real backend and the fake Codemagic: the
// not-linked offer and linking, the no-token banner, the build list with its
// branch filter and choice, polling only while a build is active, the build
// detail (steps, message, failure log, download, "Im Finder") and the texts
// of the service shown as written.
#include "ui/codemagic/codemagic_tab.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <optional>
#include <string>
#include <vector>

#include "ui/codemagic/codemagic_artefact_row.h"
#include "ui/codemagic/codemagic_build_detail.h"
#include "ui/codemagic/codemagic_link_dialog.h"
#include "ui/codemagic/codemagic_tab_live.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/log/toggle_chip.h"
#include "ui/setup/store_setup_dialog.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

// Two workflows, one with a display name and one without. The not-linked view counts them, so the
// expected text "2 Workflow(s)" changes with this constant.
constexpr const char* kYaml =
    "workflows:\n"
    "  release:\n"
    "    name: Android Release\n"
    "    scripts:\n"
    "      - flutter build appbundle\n"
    "  debug:\n"
    "    scripts:\n"
    "      - flutter build apk --debug\n";

// Builds one entry for the fake service. The keys in `extra` are assigned over the defaults, so a
// test can replace them as well as add to them: {"branch", nullptr} turns "main" into null, which
// is how a tag build is made. The default branch is the one storeProject() gives the project, so a
// build passes the branch filter unless its test overrides it.
Json build(const std::string& id, const std::string& status, Json extra = Json::object()) {
  Json made = {{"_id", id},
               {"appId", "app-1"},
               {"status", status},
               {"fileWorkflowId", "release"},
               {"branch", "main"}};
  for (const auto& [key, value] : extra.items()) made[key] = value;
  return made;
}

// Adds the tab and lookups by object name to the live fixture. A test first prepares the fakes and
// the stored project, then calls loadState() and then makeTab(), because the tab is built on the
// loaded state and the request counts come from the relay that loadState() creates.
class CodemagicTabTest : public CodemagicTabLive {
 protected:
  // Needs loadState() first, since it dereferences `state`. show() puts the tab into a new window
  // that owns it from then on, so the tab dies with that window and a second call gives a fresh
  // tab in a fresh window.
  void makeTab(CodemagicTabDialogs dialogs = {}) {
    tab = new CodemagicTab(
        *state, [this] { ++settingsOpened; }, std::move(dialogs));
    show(tab);
  }

  // Titles of the visible rows only, in the order findChildren() meets them, which the tests take
  // as the order of the list. Rows replaced by a reload can still exist hidden and would otherwise
  // be counted twice.
  std::vector<QString> rowTitles() const {
    std::vector<QString> titles;
    for (auto* title : window->findChildren<ElidedLabel*>(QStringLiteral("codemagicBuildTitle"))) {
      if (title->isVisible()) titles.push_back(title->text());
    }
    return titles;
  }

  // Null when no visible row carries that id. A reload may replace the rows, so look a row up
  // again after each step that can reload instead of keeping the pointer.
  QWidget* row(const std::string& buildId) const {
    for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("codemagicBuildRow"))) {
      if (row->isVisible() && row->property("buildId").toString().toStdString() == buildId) {
        return row;
      }
    }
    return nullptr;
  }

  // The detail on screen (one replaced by another choice lingers hidden).
  CodemagicBuildDetail* detail() const {
    for (auto* each : window->findChildren<CodemagicBuildDetail*>()) {
      if (each->isVisible()) return each;
    }
    return nullptr;
  }

  // Requests the client state sent through the relay, keyed by method and path as in "GET
  // /codemagic/builds/b-run". What a test sends with live.request(), such as storing the project,
  // bypasses the relay and is not counted. Null before loadState(), so call it only afterwards.
  size_t count(const std::string& key) const { return relay->count(key); }

  // A QPointer because the window deletes the tab: it turns null when the window is reset instead
  // of dangling.
  QPointer<CodemagicTab> tab;
  int settingsOpened = 0;
};

// Replaces the link dialog by a function that answers at once, so this covers what the tab does
// with an answer: nothing for a cancelled dialog, saving the link and switching views for a chosen
// app.
TEST_F(CodemagicTabTest, NotLinkedOffersSetUpAndLinkingAndALinkSwitchesToTheLinkedView) {
  storeToken();
  commitFile("codemagic.yaml", kYaml);
  storeProject(false);
  loadState();
  // Handed out in order, one for each opened dialog: first the cancel, then the link. A third
  // opening would make at() throw.
  std::vector<std::optional<CodemagicLink>> answers = {
      std::nullopt, CodemagicLink{.appId = "app-1", .appName = "Demo-App"}};
  int linkDialogs = 0;
  CodemagicTabDialogs dialogs;
  dialogs.link = [&](QWidget*, client::ClientState&, const Project& project,
                     std::function<void(std::optional<CodemagicLink>)> done) {
    EXPECT_EQ(project.id, "demo");
    done(answers.at(static_cast<size_t>(linkDialogs++)));
  };
  makeTab(std::move(dialogs));

  ASSERT_TRUE(waitUntil([&] { return shown("codemagicNotLinked"); }));
  EXPECT_EQ(find<QLabel>("codemagicNotLinkedTitle")->text(),
            QStringLiteral("„Demo\" ist mit keiner Codemagic-App verknüpft."));
  // Polled rather than compared once, because the view can be on screen before its text has the
  // result of reading codemagic.yaml.
  ASSERT_TRUE(waitUntil([&] {
    return find<QLabel>("codemagicNotLinkedText")->text() ==
           QStringLiteral(
               "Gefunden: ~/work/codemagic.yaml mit 2 Workflow(s). Nach der "
               "Verknüpfung zeigt dieser Tab die Builds und startet neue.");
  }));
  EXPECT_EQ(find<QPushButton>("codemagicSetup")->text(),
            QStringLiteral("Bei Codemagic einrichten …"));
  // Without its dialog the set-up stays disabled.
  EXPECT_FALSE(find("codemagicSetup")->isEnabled());

  // A cancelled dialog changes nothing.
  find<QPushButton>("codemagicLink")->click();
  // Lets a request that should not have been sent finish first. Without this the checks below
  // could pass merely because they ran too early.
  live.settle();
  EXPECT_EQ(linkDialogs, 1);
  EXPECT_FALSE(state->config().state().config.projectById("demo")->codemagic);
  EXPECT_TRUE(shown("codemagicNotLinked"));

  find<QPushButton>("codemagicLink")->click();
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicLinked"); }));
  // Saved in the backend's configuration, which the mirror reads back.
  ASSERT_TRUE(waitUntil([&] {
    // Looked up again on every poll, since the mirror may replace its configuration when it reads
    // the backend again, and a pointer kept from before could then be stale.
    const Project* saved = state->config().state().config.projectById("demo");
    return saved && saved->codemagic && saved->codemagic->appId == "app-1";
  }));
  EXPECT_EQ(find<ElidedLabel>("codemagicAppName")->text(), QStringLiteral("Demo-App"));
  EXPECT_EQ(find<ElidedLabel>("codemagicAppId")->text(), QStringLiteral("app-1"));
}

// Runs the real dialog instead of a canned answer. Two apps are offered and the second is chosen,
// so a link that simply took the first entry would fail the test.
TEST_F(CodemagicTabTest, TheLinkDialogLinksTheProjectFromTheNotLinkedView) {
  storeToken();
  fake.addApp(Json{{"_id", "app-1"}, {"appName", "Demo-App"}});
  fake.addApp(Json{{"_id", "app-2"}, {"appName", "Andere App"}});
  storeProject(false);
  loadState();
  CodemagicTabDialogs dialogs;
  dialogs.link = [](QWidget* context, client::ClientState& state, const Project& project,
                    std::function<void(std::optional<CodemagicLink>)> done) {
    showCodemagicLinkDialog(context, state, project, std::move(done));
  };
  makeTab(std::move(dialogs));
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicNotLinked"); }));
  find<QPushButton>("codemagicLink")->click();
  CodemagicLinkDialog* dialog = nullptr;
  // The dialog is searched below the window because it is opened with a widget of the tab as
  // context. Existing is not enough: it must be visible before its entries are used.
  ASSERT_TRUE(waitUntil([&] {
    dialog = window->findChild<CodemagicLinkDialog*>();
    return dialog && dialog->isVisible();
  }));
  QWidget* entry = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The entries arrive after the dialog has opened, so the search repeats until app-2 is there.
    // isVisibleTo() asks whether the entry is shown within the dialog, which leaves out entries
    // that are hidden themselves.
    for (QWidget* each : dialog->findChildren<QWidget*>(QStringLiteral("linkApp"))) {
      if (each->isVisibleTo(dialog) && each->property("appId").toString() == "app-2") entry = each;
    }
    return entry != nullptr;
  }));
  leftClick(entry, QPointF(40, 10));
  // The confirm button uses the dialog's choice, so the click on the entry has to have taken
  // effect before it is pressed.
  ASSERT_TRUE(waitUntil([&] { return dialog->choice().appId == "app-2"; }));
  dialog->findChild<QPushButton*>(QStringLiteral("linkConfirm"))->click();
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicLinked"); }));
  EXPECT_EQ(state->config().state().config.projectById("demo")->codemagic->appId, "app-2");
  EXPECT_EQ(find<ElidedLabel>("codemagicAppName")->text(), QStringLiteral("Andere App"));
}

// No storeToken() here, and the environment clears CM_API_TOKEN, so the backend finds no token in
// either place. The project is linked, otherwise the not-linked view would be shown instead of the
// banner.
TEST_F(CodemagicTabTest, WithoutATokenTheBannerLeadsToTheSettings) {
  storeProject(true);
  loadState();
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicNoTokenBanner"); }));
  auto* message = find<QWidget>("codemagicNoTokenBanner")->findChild<QLabel*>("bannerMessage");
  EXPECT_EQ(message->text(), QStringLiteral("Kein Codemagic-API-Token hinterlegt – Builds lassen "
                                            "sich weder abrufen noch starten."));
  // The list shows the service's refusal where the builds would be.
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicErrorView"); }));
  find<QPushButton>("codemagicOpenSettings")->click();
  EXPECT_EQ(settingsOpened, 1);
  // The header's buttons stay usable.
  EXPECT_TRUE(find("codemagicStart")->isEnabled());
  EXPECT_TRUE(find("codemagicRefresh")->isEnabled());
  EXPECT_TRUE(find("codemagicOpenWeb")->isEnabled());
}

// Covers the path from list to detail. The tag build is added first but expected second, so the
// order of the rows is checked too, along with the title, which names the tag where a build has no
// branch.
TEST_F(CodemagicTabTest, BuildsAreListedFilteredByBranchAndChosenForTheDetail) {
  storeToken();
  fake.addBuild(build("b-tag", "finished", {{"branch", nullptr}, {"tag", "v1.0"}, {"index", 2}}));
  fake.addBuild(build("b-main", "failed",
                      {{"index", 3},
                       {"commit", {{"commitMessage", "Login repariert\nDetails"}}},
                       {"startedAt", "2025-03-05T13:07:00Z"},
                       {"finishedAt", "2025-03-05T13:10:07Z"}}));
  storeProject(true);
  loadState();
  makeTab();

  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 2; }));
  EXPECT_EQ(rowTitles(), (std::vector<QString>{QStringLiteral("#3 · release · main"),
                                               QStringLiteral("#2 · release · Tag v1.0")}));
  EXPECT_TRUE(shown("codemagicNoSelection"));
  EXPECT_EQ(find<QLabel>("codemagicNoSelection")->text(),
            QStringLiteral("Build auswählen, um Schritte und Log zu sehen."));

  // Only the own branch: the tag build goes.
  auto* chip = find<ToggleChip>("codemagicBranchFilter");
  ASSERT_TRUE(chip);
  // The chip takes its branch from the project's gitBranch, which storeProject() sets to "main".
  EXPECT_EQ(chip->text(), QStringLiteral("nur main"));
  chip->click();
  EXPECT_TRUE(tab->onlyOwnBranch());
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 1; }));

  // A tap chooses the build; its detail follows.
  QWidget* chosen = row("b-main");
  ASSERT_TRUE(chosen);
  leftClick(chosen, QPointF(20, 10));
  ASSERT_TRUE(waitUntil([&] { return detail() && detail()->buildId() == "b-main"; }));
  EXPECT_EQ(tab->selectedBuildId(), "b-main");
  // Looks the row up anew on each poll instead of reusing `chosen`, as the row that carries the
  // mark may not be the widget that was clicked.
  ASSERT_TRUE(
      waitUntil([&] { return row("b-main") && row("b-main")->property("selected").toBool(); }));
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicDetailTitle"); }));
  EXPECT_EQ(find<QLabel>("codemagicDetailTitle")->text(), QStringLiteral("#3 · fehlgeschlagen"));
}

// Calls refreshIfActive() directly instead of waiting 15 seconds for the timer. The check goes
// both ways: with only a finished build a tick sends nothing, with a queued one it sends exactly
// one list request and one detail request.
TEST_F(CodemagicTabTest, ThePollReloadsOnlyWhileABuildOfTheListIsActive) {
  storeToken();
  fake.addBuild(build("b-done", "finished", {{"index", 1}}));
  storeProject(true);
  loadState();
  makeTab();
  EXPECT_TRUE(tab->pollTimer()->isActive());
  EXPECT_EQ(tab->pollTimer()->interval(), 15000);
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 1; }));
  // The baseline is only taken once the requests of the first load are through. One arriving later
  // would look like a poll.
  live.settle();
  const std::string list = "GET /codemagic/projects/demo/builds";
  const size_t before = count(list);
  tab->refreshIfActive();
  live.settle();
  EXPECT_EQ(count(list), before);

  // A queued build after a refresh: each tick reloads the list and the chosen build.
  fake.addBuild(build("b-queued", "queued", {{"index", 2}}));
  // An explicit refresh is needed to bring the new build in: the tab still knows only the finished
  // one, so refreshIfActive() would not load anything.
  tab->refresh();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 2; }));
  tab->selectBuild(std::string("b-queued"));
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicDetailTitle"); }));
  live.settle();
  const size_t listed = count(list);
  const size_t detailed = count("GET /codemagic/builds/b-queued");
  tab->refreshIfActive();
  live.settle();
  EXPECT_EQ(count(list), listed + 1);
  EXPECT_EQ(count("GET /codemagic/builds/b-queued"), detailed + 1);
  // The failure log and the yaml report are not polled.
  EXPECT_EQ(count("GET /codemagic/builds/b-queued/failure-log"), 0u);
}

// Checks which steps become rows and that markup from outside stays literal. The three steps give
// four rows in the order sent, not by id: of the three sub-steps only the failed one is listed,
// below its parent, while "pub get" (success) and "upload" (skipped) are left out.
TEST_F(CodemagicTabTest, DetailListsFailedSubStepsTheMessageAndTheFailureLogAsWritten) {
  storeToken();
  const std::string log = fake.addLog("step2", "Gradle <b>scheiterte</b>\nFAILURE");
  // Has spaces to wrap at, yet is far too long for two lines, so the label has to both wrap and
  // shorten it.
  const std::string longName = "Post-build script: " + std::string(40, 'x') + " " +
                               std::string(60, 'y') + " " + std::string(80, 'z') + " " +
                               std::string(120, 'w');
  Json actions = Json::array(
      {Json{{"_id", "s1"}, {"name", "Preparing"}, {"status", "success"}},
       Json{{"_id", "s3"}, {"name", longName}, {"status", "skipped"}},
       Json{{"_id", "s2"},
            {"name", "Building Android"},
            {"status", "failed"},
            {"logUrl", log},
            {"subactions",
             Json::array({Json{{"name", "pub get"}, {"status", "success"}},
                          Json{{"name", "flutter build appbundle"}, {"status", "failed"}},
                          Json{{"name", "upload"}, {"status", "skipped"}}})}}});
  fake.addBuild(build(
      "b-fail", "failed",
      {{"index", 7},
       {"message", "<i>Build</i> fehlgeschlagen"},
       {"commit",
        {{"hash", "0123456789abcdef0123456789abcdef01234567"}, {"commitMessage", "<b>fett</b>"}}},
       {"buildActions", actions}}));
  fake.addBuild(
      build("b-cancel", "canceled", {{"index", 8}, {"message", "Vom Nutzer abgebrochen"}}));
  storeProject(true);
  loadState();
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 2; }));

  tab->selectBuild(std::string("b-fail"));
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicDetailTitle"); }));
  std::vector<std::pair<QString, bool>> rows;
  for (QWidget* action : detail()->findChildren<QWidget*>(QStringLiteral("codemagicActionRow"))) {
    rows.emplace_back(action->property("action").toString(), action->property("subStep").toBool());
  }
  EXPECT_EQ(rows, (std::vector<std::pair<QString, bool>>{
                      {QStringLiteral("Preparing"), false},
                      {QString::fromStdString(longName), false},
                      {QStringLiteral("Building Android"), false},
                      {QStringLiteral("flutter build appbundle"), true}}));
  // A long step name takes two lines at most, the rest as tooltip.
  bool seenLong = false;
  for (QWidget* action : detail()->findChildren<QWidget*>(QStringLiteral("codemagicActionRow"))) {
    if (action->property("action").toString().toStdString() != longName) continue;
    auto* name = action->findChild<QLabel*>(QStringLiteral("codemagicActionName"));
    // Once laid out at its width.
    EXPECT_TRUE(waitUntil([&] {
      return name->text().endsWith(QStringLiteral("…")) &&
             name->height() <= 2 * name->fontMetrics().lineSpacing() + 4;
    })) << name->text().toStdString()
        << " " << name->height();
    EXPECT_EQ(name->toolTip().toStdString(), longName);
    seenLong = true;
  }
  EXPECT_TRUE(seenLong);
  // Texts of the service and of git stay as they are written.
  QString commit;
  for (QWidget* fact : detail()->findChildren<QWidget*>(QStringLiteral("codemagicFact"))) {
    if (fact->property("label").toString() == QStringLiteral("Commit")) {
      auto* value = fact->findChild<QLabel*>(QStringLiteral("codemagicFactValue"));
      EXPECT_EQ(value->textFormat(), Qt::PlainText);
      commit = value->text();
    }
  }
  // The hash is cut to its first eight characters, and the tags in the commit message must survive
  // as text.
  EXPECT_EQ(commit, QStringLiteral("01234567 – <b>fett</b>"));
  auto* message = detail()->findChild<QWidget*>(QStringLiteral("codemagicDetailMessage"));
  ASSERT_TRUE(message);
  auto* messageText = message->findChild<QLabel*>(QStringLiteral("bannerMessage"));
  EXPECT_EQ(messageText->textFormat(), Qt::PlainText);
  EXPECT_EQ(messageText->text(), QStringLiteral("<i>Build</i> fehlgeschlagen"));
  // The log comes with a request of its own, so it can appear later than the title and the steps.
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicFailureLogText"); }));
  // This label holds rich text, unlike the plain-text labels above, so literal markup shows up in
  // text() in its escaped form.
  auto* code = find<QWidget>("codemagicFailureLogText")->findChild<QLabel*>();
  ASSERT_TRUE(code);
  // The service's message heads the log, its markup shown as text.
  EXPECT_TRUE(code->text().contains(QStringLiteral("&lt;i&gt;Build&lt;/i&gt; fehlgeschlagen")))
      << code->text().toStdString();
  EXPECT_TRUE(code->text().contains(QStringLiteral("=== Building Android (failed) ===")));

  // A cancelled build: its message as a warning, no failure log.
  tab->selectBuild(std::string("b-cancel"));
  // Waiting for the title to be shown would not do: the detail of b-fail may still be on screen
  // and has one as well. Only the text "#8" proves the change.
  ASSERT_TRUE(waitUntil([&] {
    return shown("codemagicDetailTitle") &&
           find<QLabel>("codemagicDetailTitle")->text() == QStringLiteral("#8 · abgebrochen");
  }));
  EXPECT_FALSE(detail()->findChild<QWidget*>(QStringLiteral("codemagicFailureLog")));
  EXPECT_TRUE(detail()->findChild<QWidget*>(QStringLiteral("codemagicDetailMessage")));
  // b-cancel was added without buildActions, so the detail shows its note for a build without
  // steps.
  EXPECT_TRUE(detail()->findChild<QWidget*>(QStringLiteral("codemagicNoSteps")));
}

// Follows one file through its states: not yet there, loading, loaded, shown in the Finder. The
// second artefact has an empty address and a type no store takes, to check the disabled and the
// hidden button beside the usable ones.
TEST_F(CodemagicTabTest, AnArtefactDownloadsWithProgressAndIsShownInTheFinder) {
  storeToken();
  const std::string bytes(300000, 'x');
  const std::string url = fake.addArtefact("app-release.aab", bytes, 3);
  fake.addBuild(
      build("b-ok", "finished",
            {{"index", 9},
             {"artefacts",
              Json::array({Json{{"name", "app-release.aab"}, {"url", url}, {"size", bytes.size()}},
                           Json{{"name", "notes.txt"}, {"url", ""}}})}}));
  storeProject(true);
  loadState();
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 1; }));
  tab->selectBuild(std::string("b-ok"));
  ASSERT_TRUE(waitUntil(
      [&] { return detail() && detail()->findChildren<CodemagicArtefactRow*>().size() == 2; }));
  CodemagicArtefactRow* aab = nullptr;
  CodemagicArtefactRow* notes = nullptr;
  for (auto* artefactRow : detail()->findChildren<CodemagicArtefactRow*>()) {
    (artefactRow->property("artefact").toString() == QStringLiteral("notes.txt") ? notes : aab) =
        artefactRow;
  }
  // Each row learns its target on disk after it has been built. The buttons and the path checked
  // below depend on it.
  ASSERT_TRUE(waitUntil([&] { return aab->target().has_value() && notes->target().has_value(); }));
  auto* download = aab->findChild<QToolButton*>(QStringLiteral("codemagicArtefactDownload"));
  EXPECT_EQ(download->toolTip(), QStringLiteral("Herunterladen"));
  EXPECT_FALSE(aab->findChild<QWidget*>(QStringLiteral("codemagicArtefactFinder"))->isVisible());
  // Without an address nothing can be fetched; a text file goes to no store.
  EXPECT_FALSE(
      notes->findChild<QWidget*>(QStringLiteral("codemagicArtefactDownload"))->isEnabled());
  EXPECT_FALSE(notes->findChild<QWidget*>(QStringLiteral("codemagicArtefactStore"))->isVisible());
  EXPECT_TRUE(aab->findChild<QWidget*>(QStringLiteral("codemagicArtefactStore"))->isEnabled());

  // Must come before the click. Otherwise the download could finish before the test sees the
  // loading state.
  fake.holdStorage();
  download->click();
  ASSERT_TRUE(waitUntil([&] { return aab->downloading(); }));
  EXPECT_FALSE(download->isEnabled());
  EXPECT_TRUE(
      aab->findChild<QWidget*>(QStringLiteral("codemagicArtefactProgressLine"))->isVisible());
  EXPECT_EQ(aab->totalBytes(), static_cast<int64_t>(bytes.size()));
  fake.releaseStorage();
  ASSERT_TRUE(
      waitUntil([&] { return !aab->downloading() && aab->target() && aab->target()->exists; }));
  EXPECT_GT(aab->receivedBytes(), 0);
  EXPECT_EQ(readFile(aab->target()->path), bytes);
  auto* toast = window->findChild<ToastHost*>()->currentToast();
  ASSERT_TRUE(toast);
  EXPECT_TRUE(toast->findChild<QLabel*>()->text().startsWith(QStringLiteral("Geladen: ")));
  EXPECT_EQ(download->toolTip(), QStringLiteral("Erneut herunterladen"));

  auto* finder = aab->findChild<QPushButton*>(QStringLiteral("codemagicArtefactFinder"));
  ASSERT_TRUE(finder->isVisible());
  finder->click();
  // "open" runs as a process of its own, so its recorded call can appear some time after the
  // click. Its option -R reveals the file in the Finder instead of opening it.
  ASSERT_TRUE(waitUntil([&] { return !tools.calls("open").empty(); }));
  EXPECT_EQ(tools.calls("open").back(), (std::vector<std::string>{"-R", aab->target()->path}));

  ASSERT_TRUE(loadFonts());
  inEachScheme([&](const QString& suffix) {
    // Deletes the tab with its window, so `aab`, `download` and `finder` from above must not be
    // used from here on. The new tab shows the Finder button without a download, since the file is
    // already on disk.
    window.reset();
    makeTab();
    tab->selectBuild(std::string("b-ok"));
    ASSERT_TRUE(waitUntil([&] { return shown("codemagicArtefactFinder"); }));
    live.settle();
    spinFor(100);
    saveSnapshot(*window, QStringLiteral("codemagic_tab_builds_") + suffix);
  });
}

// The store button must not fetch the file while the upload settings are missing. It opens the
// set-up dialog instead, on the tab with index 1 for an .ipa.
TEST_F(CodemagicTabTest, InDenStoreWithoutUploadSettingsOpensTheStoreSetUpAndDownloadsNothing) {
  storeToken();
  const std::string url = fake.addArtefact("Runner.ipa", std::string(1024, 'i'));
  fake.addBuild(build(
      "b-ios", "finished",
      {{"index", 5}, {"artefacts", Json::array({Json{{"name", "Runner.ipa"}, {"url", url}}})}}));
  storeProject(true);
  loadState();
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 1; }));
  tab->selectBuild(std::string("b-ios"));
  CodemagicArtefactRow* ipa = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Assigned again on every poll, so that in the end it is the row whose target is known and not
    // one from a detail that has been replaced.
    ipa = detail() ? detail()->findChild<CodemagicArtefactRow*>() : nullptr;
    return ipa && ipa->target().has_value();
  }));
  EXPECT_EQ(ipa->type(), ArtifactType::ipa);
  EXPECT_TRUE(ipa->uploadable());
  ipa->findChild<QPushButton*>(QStringLiteral("codemagicArtefactStore"))->click();
  StoreSetupDialog* setup = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    setup = window->findChild<StoreSetupDialog*>();
    return setup && setup->isVisible();
  }));
  EXPECT_EQ(setup->findChild<QTabWidget*>(QStringLiteral("storeTabs"))->currentIndex(), 1);
  // Gives a download started by mistake the time to reach the storage host, otherwise the empty
  // request list would prove nothing.
  live.settle();
  EXPECT_TRUE(fake.storageRequests().empty());
  EXPECT_FALSE(ipa->target()->exists);
  setup->reject();
}

// The builds have the status "building" because refreshIfActive() only reloads while one is
// active. With finished builds there would be no reload to test.
TEST_F(CodemagicTabTest, AReloadKeepsWhereTheListWasScrolledTo) {
  storeToken();
  for (int i = 1; i <= 16; ++i) {
    fake.addBuild(build("b-" + std::to_string(i), "building", {{"index", i}}));
  }
  storeProject(true);
  loadState();
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() >= 12; }));
  window->resize(1024, 500);
  spinFor(50);
  // Fetches the bar anew on each call rather than holding a pointer across the reload.
  auto scrollBar = [&] {
    return window->findChild<QScrollArea*>(QStringLiteral("codemagicBuildRows"))
        ->verticalScrollBar();
  };
  // A precondition for the next step: setValue() clamps to the maximum, so with a maximum of 60
  // the list would stand at 60 and never at 100.
  ASSERT_GT(scrollBar()->maximum(), 100);
  scrollBar()->setValue(100);
  const size_t before = count("GET /codemagic/projects/demo/builds");
  tab->refreshIfActive();
  // The position is already 100 before the reload, so checking it right away would pass without
  // testing anything. First the request has to be seen, then its answer has to be worked in.
  ASSERT_TRUE(
      waitUntil([&] { return count("GET /codemagic/projects/demo/builds") == before + 1; }));
  live.settle();
  ASSERT_TRUE(waitUntil([&] { return scrollBar()->value() == 100; }));
}

// Goes through the question twice, dismissed and accepted, and counts the cancel requests: none
// after the first, exactly one after the second.
TEST_F(CodemagicTabTest, CancellingAsksFirstThenStopsTheBuildAndReloads) {
  storeToken();
  fake.addBuild(build("b-run", "building", {{"index", 4}}));
  storeProject(true);
  loadState();
  makeTab();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 1; }));
  tab->selectBuild(std::string("b-run"));
  ASSERT_TRUE(waitUntil([&] { return shown("codemagicDetailCancel"); }));
  // Only a visible dialog counts, because the dismissed one may still exist when the second is
  // opened and must not be taken for it.
  auto confirmDialog = [&]() -> QDialog* {
    for (QDialog* each : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
      if (each->isVisible()) return each;
    }
    return nullptr;
  };

  // Dismissed: nothing is sent.
  find<QPushButton>("codemagicDetailCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
  EXPECT_EQ(confirmDialog()->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
            QStringLiteral("Build abbrechen?"));
  EXPECT_EQ(confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->text(),
            QStringLiteral("Abbrechen"));
  confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmCancel"))->click();
  live.settle();
  EXPECT_EQ(count("POST /codemagic/builds/b-run/cancel"), 0u);

  // Taken before the build is cancelled, so that a reload caused by it shows as a higher count.
  const size_t listed = count("GET /codemagic/projects/demo/builds");
  find<QPushButton>("codemagicDetailCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
  confirmDialog()->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
  ASSERT_TRUE(waitUntil([&] {
    QWidget* toast = window->findChild<ToastHost*>()->currentToast();
    return toast && toast->findChild<QLabel*>()->text() == QStringLiteral("Abbruch angefordert");
  }));
  EXPECT_EQ(count("POST /codemagic/builds/b-run/cancel"), 1u);
  // The build and the list load again and show the build stopped.
  ASSERT_TRUE(waitUntil([&] {
    return count("GET /codemagic/projects/demo/builds") > listed &&
           find<QLabel>("codemagicDetailTitle") &&
           find<QLabel>("codemagicDetailTitle")->text() == QStringLiteral("#4 · abgebrochen");
  }));
  // A stopped build has nothing left to cancel, so the button goes with the new status.
  EXPECT_FALSE(shown("codemagicDetailCancel"));
}

}  // namespace
}  // namespace anvilo::test
