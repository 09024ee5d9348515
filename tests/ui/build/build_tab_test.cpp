// The build tab over a real backend: what it shows for no project, a project
// without presets and a missing folder; starts the backend takes or refuses
// and their toasts; a busy project; repeat requests; the log per project; and
// snapshots idle and running.
#include "ui/build/build_tab.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/client_log_store.h"
#include "ui/build/build_tab_live.h"
#include "ui/common/snapshot.h"
#include "ui/log/log_view.h"
#include "ui/presets/preset_editor_dialog.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

Json twoPresets() {
  return Json::array({presetJson("apk", "Android APK"), presetJson("web", "Web", "web")});
}

// The names of the tab's direct children that show.
std::vector<std::string> shownParts(const QWidget* tab) {
  std::vector<std::string> names;
  for (QWidget* child : tab->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) names.push_back(child->objectName().toStdString());
  }
  return names;
}

TEST_F(BuildTabLive, SaysWhatToDoWithoutProjectAndWithoutPresets) {
  loadState();
  showTab();
  auto* empty = find<QLabel>("buildTabEmpty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), "Links ein Projekt auswählen oder anlegen.");
  EXPECT_EQ(shownParts(tab), (std::vector<std::string>{"buildTabEmpty"}));
  EXPECT_FALSE(tab->currentPreset());
  EXPECT_FALSE(tab->shownRunId());

  // Another client adds a project without presets; the selection takes it.
  addProject("leer", "Leer", "1.0.0+1", Json::array());
  ASSERT_TRUE(waitUntil([&] { return state->selection().selectedProject().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return !tab->preparing(); }, 10000));
  EXPECT_FALSE(empty->isVisible());
  EXPECT_EQ(find<ElidedLabel>("buildProjectName")->text(), "Leer");
  auto* card = find("noPresetsCard");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  EXPECT_FALSE(find("presetSelector")->isVisible());
  EXPECT_FALSE(find("buildVersion")->isVisible());
  EXPECT_FALSE(find("buildStart")->isVisible());
  EXPECT_FALSE(find("buildLogArea")->isVisible());

  find<QPushButton>("createPreset")->click();
  PresetEditorDialog* editor = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    editor = dialog<PresetEditorDialog>();
    return editor != nullptr && editor->isVisible();
  }));
  // Another client stores a preset meanwhile; the editor is left unsaved.
  Json project = live.request("GET", "/config").json();
  Json stored;
  for (const Json& candidate : jsonAt(jsonAt(project, "config"), "projects")) {
    if (jsonStringOr(jsonAt(candidate, "id"), "") == "leer") stored = candidate;
  }
  ASSERT_TRUE(stored.is_object()) << project.dump();
  stored["presets"] = Json::array({presetJson("apk", "Android APK")});
  storeProject(stored);
  editor->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
  ASSERT_TRUE(waitUntil([&] {
    QWidget* preset = find("presetCard:apk");
    return preset != nullptr && preset->isVisible();
  })) << "the preset cards follow the configuration";
  EXPECT_FALSE(card->isVisible());
  EXPECT_TRUE(find("buildStart")->isVisible());
  ASSERT_TRUE(waitUntil([&] { return !tab->preparing(); }));
  EXPECT_EQ(tab->currentPreset()->id, "apk");
  // The first preset is prepared as a picked one would be.
  EXPECT_TRUE(waitUntil([&] { return tab->form().versionText == "1.0.0"; }))
      << tab->form().versionText.toStdString();
  EXPECT_EQ(find<QLineEdit>("buildVersion")->text(), "1.0.0");
  EXPECT_EQ(find<QLineEdit>("buildNumber")->text(), "1");
  EXPECT_TRUE(waitUntil([&] { return dialog<PresetEditorDialog>() == nullptr; }));
}

// A start the backend refuses says why and leaves the log as it was.
TEST_F(BuildTabLive, ARefusedStartShowsWhyAndOpensNoLog) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  transport->refuse("POST", "/builds",
                    ApiException(409, "Für dieses Projekt läuft schon ein Build mit dieser Id."));
  find<QPushButton>("buildStart")->click();
  EXPECT_EQ(toastText(), "Für dieses Projekt läuft schon ein Build mit dieser Id.");
  EXPECT_EQ(transport->starts().size(), 1u);
  EXPECT_FALSE(tab->shownRunId());
  EXPECT_FALSE(find("buildLogArea")->isVisible());
}

// A start taken from "Zur Warteschlange" (outlined beside the start while the
// project is idle) is announced once the backend has answered; one from
// "Build starten" is not.
TEST_F(BuildTabLive, AQueuedStartIsAnnouncedAfterTheAnswerAPlainStartIsNot) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  auto* queue = find<QPushButton>("buildQueue");
  EXPECT_TRUE(queue->isVisible());
  EXPECT_EQ(queue->text(), "Zur Warteschlange");
  EXPECT_EQ(queue->property("variant").toString(), "outlined");
  EXPECT_EQ(find<QPushButton>("buildStart")->text(), "Build starten");
  EXPECT_FALSE(find("buildCancel")->isVisible());

  transport->hold("/builds");
  queue->click();
  ASSERT_TRUE(nextStart(0));
  spinFor(300);
  EXPECT_EQ(toasts->currentToast(), nullptr) << "nothing is announced before the answer";
  EXPECT_FALSE(tab->shownRunId());
  transport->open("/builds");
  EXPECT_EQ(toastText(), "„Android APK\" zur Warteschlange hinzugefügt.");
  ASSERT_TRUE(tab->shownRunId());
  EXPECT_EQ(*tab->shownRunId(), jsonStringOr(jsonAt(transport->starts()[0], "runId"), ""));
  EXPECT_TRUE(find("buildLogArea")->isVisible());
  const std::string first = *tab->shownRunId();

  ASSERT_TRUE(waitUntil([&] { return toasts->currentToast() == nullptr; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return find("buildStart")->isVisible(); }));
  find<QPushButton>("buildStart")->click();
  ASSERT_TRUE(nextStart(1));
  ASSERT_TRUE(waitUntil([&] { return tab->shownRunId() && *tab->shownRunId() != first; }, 10000));
  spinFor(300);
  EXPECT_EQ(toasts->currentToast(), nullptr) << "a plain start says nothing";
}

// Right after another project is picked the form still holds the last
// project's values: no start until it is prepared, so no build of one
// project goes out with the other's version.
TEST_F(BuildTabLive, NoStartWhileTheFormIsPrepared) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  addProject("zwei", "Zwei", "0.1.0+1", Json::array({presetJson("apk", "Android APK")}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  EXPECT_EQ(tab->form().versionText, "1.2.3");

  transport->hold("/fs/pubspec-version");
  state->selection().setSelectedProjectId("zwei");
  ASSERT_TRUE(tab->preparing());
  for (const char* name : {"buildStart", "buildClean", "buildQueue"}) {
    EXPECT_FALSE(find<QPushButton>(name)->isEnabled()) << name;
    find<QPushButton>(name)->click();
  }
  spinFor(300);
  transport->openAll();
  ASSERT_TRUE(waitUntil([&] { return !tab->preparing(); }, 10000));
  spinFor(300);
  EXPECT_TRUE(transport->starts().empty());
  EXPECT_EQ(tab->form().versionText, "0.1.0");
  for (const char* name : {"buildStart", "buildClean", "buildQueue"}) {
    EXPECT_TRUE(find<QPushButton>(name)->isEnabled()) << name;
  }
  find<QPushButton>("buildStart")->click();
  const std::optional<Json> sent = nextStart(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(jsonAt(jsonAt(*sent, "project"), "id"), "zwei");
  EXPECT_EQ(jsonAt(*sent, "buildName"), "0.1.0");
}

// A project running a command list of another client: the first button
// queues, the cancel button replaces the queue button, a start is queued
// behind the running run, and the cancel ends that run.
TEST_F(BuildTabLive, ABusyProjectQueuesItsStartAndCancelsItsRunningRun) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  const std::string running = startLiveCommands(live, "kunde", "sleep 30");
  ASSERT_FALSE(running.empty());
  ASSERT_TRUE(waitUntil([&] { return state->buildQueue().isProjectBusy("kunde"); }, 10000));
  ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, running) == "running"; }, 10000));

  auto* start = find<QPushButton>("buildStart");
  auto* cancel = find<QPushButton>("buildCancel");
  EXPECT_EQ(start->text(), "Zur Warteschlange");
  EXPECT_FALSE(find("buildQueue")->isVisible());
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_EQ(cancel->text(), "Abbrechen (⌘.)");
  EXPECT_EQ(tab->shownRunId(), running) << "the project's running run is shown";

  start->click();
  EXPECT_EQ(toastText(),
            "„Android APK\" eingereiht – läuft, sobald der aktuelle Build dieses Projekts fertig "
            "ist.");
  ASSERT_EQ(transport->starts().size(), 1u);
  const std::string queued = jsonStringOr(jsonAt(transport->starts()[0], "runId"), "");
  EXPECT_EQ(liveRunStatus(live, queued), "queued");

  cancel->click();
  ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, running) == "cancelled"; }, 15000));
  // The queued build runs after it and ends.
  EXPECT_TRUE(waitUntil([&] { return liveRunStatus(live, queued) == "success"; }, 20000))
      << liveRunStatus(live, queued);
  EXPECT_TRUE(waitUntil([&] { return !cancel->isVisible() && start->text() == "Build starten"; }));
}

// A repeat request picks the run's preset and version, starts it when asked
// to, and says so when its preset is gone.
TEST_F(BuildTabLive, ARepeatRequestFillsTheFormAndStartsWhenAsked) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  addProject("zwei", "Zwei", "0.1.0+1", Json::array({presetJson("apk", "Android APK")}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  EXPECT_EQ(tab->currentPreset()->id, "apk");

  BuildRun run;
  run.id = "frueher";
  run.projectId = "kunde";
  run.presetId = "web";
  run.versionName = "2.0.0";
  run.buildNumber = 77;
  state->selection().setRepeatRunRequest(run);
  ASSERT_TRUE(waitUntil([&] {
    return !tab->preparing() && tab->currentPreset()->id == "web" &&
           tab->form().versionText == "2.0.0";
  }));
  EXPECT_EQ(tab->form().buildNumberText, "77");
  EXPECT_EQ(find<QLineEdit>("buildVersion")->text(), "2.0.0");
  EXPECT_EQ(find<QLineEdit>("buildNumber")->text(), "77");
  EXPECT_FALSE(state->selection().repeatRunRequest());
  spinFor(200);
  EXPECT_TRUE(transport->starts().empty()) << "without auto start nothing starts";

  run.presetId = "apk";
  run.versionName = "2.1.0";
  run.buildNumber = 78;
  state->selection().setAutoStartRepeat(true);
  state->selection().setRepeatRunRequest(run);
  const std::optional<Json> sent = nextStart(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(jsonAt(jsonAt(*sent, "preset"), "id"), "apk");
  EXPECT_EQ(jsonAt(*sent, "buildName"), "2.1.0");
  EXPECT_EQ(jsonAt(*sent, "buildNumber"), 78);
  EXPECT_EQ(toastText(), "„Android APK\" zur Warteschlange hinzugefügt.");
  EXPECT_FALSE(state->selection().autoStartRepeat());
  ASSERT_TRUE(waitUntil([&] { return toasts->currentToast() == nullptr; }, 10000));

  // A start asked for a run whose preset is gone goes with its request.
  run.presetId = "weg";
  state->selection().setAutoStartRepeat(true);
  state->selection().setRepeatRunRequest(run);
  EXPECT_EQ(toastText(), "Projekt oder Preset existiert nicht mehr.");
  EXPECT_EQ(tab->currentPreset()->id, "apk");
  EXPECT_EQ(transport->starts().size(), 1u);
  EXPECT_FALSE(state->selection().autoStartRepeat());
  ASSERT_TRUE(waitUntil([&] { return toasts->currentToast() == nullptr; }, 10000));

  // From the history while another project shows: its project is selected
  // first, and the run's preset and version win over what preparing it finds.
  ASSERT_TRUE(select("zwei"));
  EXPECT_EQ(tab->form().versionText, "0.1.0");
  run.presetId = "web";
  run.versionName = "3.0.0";
  run.buildNumber = 90;
  state->selection().setSelectedProjectId("kunde");
  state->selection().setRepeatRunRequest(run);
  ASSERT_TRUE(waitUntil([&] {
    return !tab->preparing() && !state->selection().repeatRunRequest() &&
           tab->currentPreset()->id == "web" && tab->form().versionText == "3.0.0";
  }));
  spinFor(300);
  EXPECT_EQ(tab->currentPreset()->id, "web");
  EXPECT_EQ(find<QLineEdit>("buildVersion")->text(), "3.0.0");
  EXPECT_EQ(find<QLineEdit>("buildNumber")->text(), "90");
  EXPECT_EQ(transport->starts().size(), 1u) << "a plain repeat starts nothing";
}

// Each project keeps the run last started from it: another project shows no
// log, and the first shows its run again on return.
TEST_F(BuildTabLive, TheShownRunBelongsToItsProject) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  addProject("zwei", "Zwei", "0.1.0+1", Json::array({presetJson("apk", "Android APK")}));
  loadState();
  showTab();
  ASSERT_TRUE(select("kunde"));
  find<QPushButton>("buildStart")->click();
  ASSERT_TRUE(waitUntil([&] { return tab->shownRunId().has_value(); }, 10000));
  const std::string started = *tab->shownRunId();
  ASSERT_TRUE(waitUntil([&] { return liveRunStatus(live, started) == "success"; }, 20000));
  EXPECT_TRUE(find("buildLogArea")->isVisible());

  ASSERT_TRUE(select("zwei"));
  EXPECT_FALSE(tab->shownRunId());
  EXPECT_FALSE(find("buildLogArea")->isVisible());

  ASSERT_TRUE(select("kunde"));
  EXPECT_EQ(tab->shownRunId(), started);
  EXPECT_TRUE(find("buildLogArea")->isVisible());
  auto* log = find<LogView>("buildLog");
  ASSERT_NE(log->buffer(), nullptr);
  EXPECT_TRUE(
      waitUntil([&] { return log->buffer()->asText().find("Zeile zwei") != std::string::npos; }));
}

// A project whose folder is gone: the error banner, and no action that needs
// the folder; the project editor stays reachable when there is one.
TEST_F(BuildTabLive, AMissingFolderBlocksEveryActionButTheProjectEditor) {
  addProject("weg", "Weg", "", Json::array({presetJson("apk", "Android APK")}));
  loadState();
  struct Case {
    const char* name;
    bool withServices;
  };
  for (const Case& c : {Case{"ohne Dienste", false}, Case{"mit Diensten", true}}) {
    SCOPED_TRACE(c.name);
    BuildTabServices services;
    if (c.withServices) {
      services.projectEditor = [](QWidget*, client::ClientState&, const Project&,
                                  std::function<void(std::optional<Project>)>) {};
      services.toolchainDialog = [](QWidget*, client::ClientState&, const Project&) {};
      services.cleanDialog = [](QWidget*, client::ClientState&, const Project&,
                                std::function<void(bool)>) {};
    }
    state->selection().setSelectedProjectId(std::nullopt);
    delete tab;
    delete toasts;
    delete window.layout();
    showTab(std::move(services));
    ASSERT_TRUE(select("weg"));
    auto* banner = find("buildMissingFolder");
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }, 10000));
    EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("bannerMessage"))->text(),
              "Der Projektordner existiert nicht mehr. Build ist nicht möglich – bitte den Pfad "
              "im Projekt-Editor korrigieren.");
    for (const char* name : {"buildStart", "buildClean", "buildQueue", "buildCleanUp",
                             "buildVersions", "buildPubUpgrade"}) {
      EXPECT_FALSE(find<QPushButton>(name)->isEnabled()) << name;
    }
    EXPECT_EQ(find<QPushButton>("buildEditProject")->isEnabled(), c.withServices);
  }
}

template <typename T>
QCoro::Task<T> answered(T value) {
  co_return value;
}

AndroidSdkBannerInput oldTargetSdk() {
  AndroidSdkBannerInput input;
  input.buildFilePath = "android/app/build.gradle";
  input.targetSdk = 30;
  return input;
}

// Banners with figures from the services: shown when they have something to
// say, taking no room when they have not, and all hidden over a missing
// folder, also when their figures arrive after the folder check.
TEST_F(BuildTabLive, BannersShowWhatTheyHaveToSayOnlyOverAnExistingFolder) {
  addProject("kunde", "Kunde", "1.2.3+4", twoPresets());
  addProject("weg", "Weg", "", twoPresets());
  loadState();
  BuildTabServices services;
  services.androidSdkStatus = [](client::ClientState&, const Project&) {
    return answered(oldTargetSdk());
  };
  services.toolchainFindings = [](client::ClientState&, const Project&) {
    return answered(std::optional<std::vector<ToolchainBannerFinding>>());
  };
  services.flutterUpdatePlan = [](client::ClientState&, const Project&) {
    return answered(std::optional<FlutterUpdateBannerPlan>());
  };
  showTab(std::move(services));

  ASSERT_TRUE(select("kunde"));
  ASSERT_TRUE(waitUntil([&] { return find("androidSdkBanner")->isVisible(); }));
  EXPECT_TRUE(find("androidSdkWarning")->isVisible());
  EXPECT_FALSE(find("toolchainBanner")->isVisible()) << "no findings, no room";
  EXPECT_FALSE(find("flutterUpdateBanner")->isVisible()) << "no update, no room";
  EXPECT_FALSE(find("buildMissingFolder")->isVisible());
  EXPECT_TRUE(find("analysisBanner")->isVisible());
  // Nothing but the analysis line and the Android warning above the cards.
  QWidget* android = find("androidSdkBanner");
  const int androidBottom = android->mapTo(tab, QPoint(0, android->height())).y();
  EXPECT_EQ(find("presetSelector")->mapTo(tab, QPoint(0, 0)).y(), androidBottom + 12);

  ASSERT_TRUE(select("weg"));
  ASSERT_TRUE(waitUntil([&] { return find("buildMissingFolder")->isVisible(); }, 10000));
  spinFor(200);
  for (const char* name : {"androidSdkBanner", "toolchainBanner", "flutterUpdateBanner"}) {
    EXPECT_FALSE(find(name)->isVisible()) << name;
  }
  EXPECT_FALSE(find("analysisBanner")->isVisible());
}

// The tab idle and with a running build's log, light and dark; each made in
// its scheme, as screens take their colours when they are made.
TEST_F(BuildTabLive, Snapshots) {
  const Json presets =
      Json::array({presetJson("apk", "Android APK"), presetJson("web", "Web", "web"),
                   presetJson("bundle", "Play Store")});
  addProject("kunde", "Kunde", "1.2.3+4", presets);
  addProject("laeuft", "Läuft", "2.0.0+7", presets);
  live.home().write("projekte/laeuft/langsam", "");
  ClientResponse started = live.request("POST", "/builds/preset",
                                        Json{{"projectId", "laeuft"}, {"presetId", "apk"}}.dump());
  ASSERT_EQ(started.status, 200) << started.text();
  loadState();

  inEachScheme([&](const QString& suffix) {
    QWidget frame;
    frame.resize(1300, 900);
    auto* column = new QVBoxLayout(&frame);
    column->setContentsMargins(0, 0, 0, 0);
    auto* shown = new BuildTab(*state);
    column->addWidget(shown);
    frame.show();
    auto prepared = [&](const std::string& id) {
      state->selection().setSelectedProjectId(id);
      return waitUntil([&] { return !shown->preparing() && !shown->lastPreview().isEmpty(); },
                       10000);
    };

    ASSERT_TRUE(prepared("kunde"));
    spinFor(50);
    // The project's name is the screen's title.
    auto* name = shown->findChild<ElidedLabel*>(QStringLiteral("buildProjectName"));
    EXPECT_EQ(name->font().pixelSize(), 22);
    EXPECT_GE(name->font().weight(), QFont::ExtraBold);
    EXPECT_TRUE(saveSnapshot(frame, QStringLiteral("build_tab_idle_") + suffix));

    ASSERT_TRUE(prepared("laeuft"));
    auto* log = shown->findChild<LogView*>(QStringLiteral("buildLog"));
    ASSERT_TRUE(waitUntil(
        [&] {
          return log->isVisible() && log->buffer() != nullptr &&
                 log->buffer()->asText().find("Zeile zwei") != std::string::npos;
        },
        15000));
    EXPECT_TRUE(shown->findChild<QWidget*>(QStringLiteral("buildCancel"))->isVisible());
    spinFor(50);
    EXPECT_TRUE(saveSnapshot(frame, QStringLiteral("build_tab_running_") + suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
