// The batch build dialog against a real backend: projects with folders and a
// fake flutter that keeps its build running, one build at a time, and a
// project whose folder is missing, which the backend refuses.
#include "ui/queue/batch_build_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/log/toggle_chip.h"
#include "ui/queue/project_row.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// A flutter whose builds run until cancelled.
constexpr std::string_view kFlutter = "if [ \"$1\" = build ]; then sleep 30; fi\nexit 0\n";

// Builds one entry of a project's "presets" array: preset("a-apk", "APK", "android", "apk") gives
// the id that choices() and the queue report back, while the name and platform show up in the
// dropdown as "APK · Android".
Json preset(const std::string& id, const std::string& name, const std::string& platform,
            const std::string& output) {
  return {{"id", id}, {"name", name}, {"platform", platform}, {"outputType", output}};
}

// Reads the toast shown right now. Only a host that is a direct child of the given widget counts,
// so a toast on the dialog and one on the calling window are told apart. Without a host or a
// current toast the result is a null QString, which compares equal to "".
QString toastOf(QWidget* window) {
  auto* host = window->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly);
  if (!host || !host->currentToast()) return {};
  return host->currentToast()->findChild<QLabel*>(QStringLiteral("toastMessage"))->text();
}

class BatchBuildDialogLive : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.add("flutter", kFlutter);
    // The settings are read whole, changed in four places and written back whole, so the other
    // values stay as the backend reported them.
    Json settings = live.request("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["notifyOnFinish"] = false;
    // With one build at a time and a flutter that sleeps, the first queued build occupies the only
    // slot and the others stay in the queue, where queuedPresets() can still count them.
    settings["maxParallelBuilds"] = 1;
    settings["extraPath"] = Json::array({tools.binDir().string()});
    ASSERT_EQ(live.request("PUT", "/settings", settings.dump()).status, 200);
  }
  void TearDown() override {
    // A stopped backend makes the client reconnect and its mirrors reload;
    // with the backend back those reloads end before the client goes.
    if (stopped) {
      // The backend has to run again before the queue can be emptied below, so the restart comes
      // first.
      live.restart();
      EXPECT_TRUE(QCoro::waitFor(live.transport().waitForEvents(std::chrono::seconds(10))));
    }
    // Runs the event loop for a moment in either case, so that answers still under way are handled
    // while the client and the window exist.
    spinFor(300);
    // The fake builds sleep for 30 seconds; without this they would outlast the test that queued
    // them.
    emptyLiveQueue(live);
  }

  // A project whose folder (with a pubspec) exists unless `withFolder` is off.
  void addProject(const std::string& id, const std::string& name, Json presets,
                  Json upload = Json::object(), std::optional<std::string> branch = {},
                  bool withFolder = true) {
    // The path goes into the project even when withFolder is off; it then names a folder that was
    // never created, which is what the backend refuses.
    const std::string folder = (live.home() / "projekte" / id).string();
    if (withFolder)
      live.home().write("projekte/" + id + "/pubspec.yaml", "name: x\nversion: 1.0.0+1\n");
    Json project = {{"id", id}, {"name", name}, {"path", folder}, {"presets", presets}};
    // Upload and branch are left out of the body when not given, so such a project is stored
    // without these keys rather than with empty values.
    if (!upload.empty()) project["upload"] = upload;
    if (branch) project["gitBranch"] = *branch;
    ClientResponse stored = live.request("PUT", "/config/projects/" + id, project.dump());
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but carries
    // on.
    ASSERT_EQ(stored.status, 200) << stored.text();
  }
  // Alpha (Android and web, an upload way), Beta (web only, bound to "main"),
  // Gamma (no presets).
  void addProjects() {
    // The order of Alpha's presets matters to the tests: a-apk comes first, so "first preset"
    // picks it, and a-web lands at index 2 of the dropdown, after "nicht bauen" and a-apk.
    addProject("alpha", "Alpha",
               Json::array({preset("a-apk", "APK", "android", "apk"),
                            preset("a-web", "Web", "web", "web")}),
               Json{{"androidMode", "api"}});
    addProject("beta", "Beta", Json::array({preset("b-web", "Web", "web", "web")}), {},
               std::string("main"));
    addProject("gamma", "Gamma", Json::array());
  }

  void open() {
    // The socket's first connection reloads every mirror; those answers
    // arrive before the loads below.
    ASSERT_TRUE(settledValue(live.transport().waitForEvents(std::chrono::seconds(10))));
    settledValue(state.config().load());
    settledValue(state.buildQueue().load());
    window = std::make_unique<QWidget>();
    window->resize(1000, 760);
    auto* layout = new QVBoxLayout(window.get());
    caller = new QWidget;
    layout->addWidget(caller);
    new ToastHost(window.get(), std::chrono::seconds(30));
    window->show();
    dialog = showBatchBuildDialog(caller, state, [this](std::optional<int> count) {
      // Both "not called yet" and "closed without queueing everything" leave result at nullopt;
      // the call counter is what tells them apart.
      ++doneCalls;
      result = count;
    });
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  // Finds the row by project id and gives null when there is none. check(), combo() and note() use
  // the result directly, so they may be called only for projects that were added before open().
  ProjectRow* row(const std::string& projectId) const {
    for (ProjectRow* row : dialog->findChildren<ProjectRow*>()) {
      if (row->projectId() == projectId) return row;
    }
    return nullptr;
  }
  QCheckBox* check(const std::string& projectId) const {
    return row(projectId)->findChild<QCheckBox*>(QStringLiteral("projectRowCheck"));
  }
  QComboBox* combo(const std::string& projectId) const {
    return row(projectId)->findChild<QComboBox*>(QStringLiteral("projectRowPreset"));
  }
  QString note(const std::string& projectId) const {
    return row(projectId)->findChild<QLabel*>(QStringLiteral("projectRowNote"))->text();
  }
  QPushButton* startButton() const { return find<QPushButton>("batchStart"); }
  // QComboBox emits activated only when a user chooses an item, not for setCurrentIndex, so the
  // signal is sent by hand to act like a real choice.
  void pick(const std::string& projectId, int index) {
    combo(projectId)->setCurrentIndex(index);
    emit combo(projectId)->activated(index);
  }
  // The preset ids of the backend's queue, in order.
  std::vector<std::string> queuedPresets() {
    // Asks the backend over HTTP instead of reading the client's mirror, so the tests see what was
    // really queued, the running build included.
    std::vector<std::string> presets;
    for (const Json& entry : live.request("GET", "/queue").json()) {
      presets.push_back(jsonStringOr(jsonAt(jsonAt(entry, "run"), "presetId"), ""));
    }
    return presets;
  }

  // The order of these members matters: state is built from live's client, and destruction runs
  // backwards, so the window goes first, then the client state, and the backend last.
  LiveBackend live;
  FakeTools tools;
  client::ClientState state{live.sharedClient()};
  std::unique_ptr<QWidget> window;
  QWidget* caller = nullptr;
  QPointer<BatchBuildDialog> dialog;
  int doneCalls = 0;
  std::optional<int> result;
  // Set by a test that stops the backend, so that TearDown knows it has to start it again.
  bool stopped = false;
};

TEST_F(BatchBuildDialogLive, ChipsRowsAndTheCountFollowTheChoices) {
  addProjects();
  open();
  // Android first: Alpha with its APK, Beta without an Android preset unticked.
  EXPECT_EQ(dialog->platform(), BuildPlatform::android);
  ASSERT_TRUE(find<ToggleChip>("batchChip_android"));
  EXPECT_TRUE(find<ToggleChip>("batchChip_android")->isChecked());
  EXPECT_TRUE(find<ToggleChip>("batchChip_web"));
  // No project has an iOS preset, so that chip is not created at all; find() returns null for it.
  EXPECT_FALSE(find<ToggleChip>("batchChip_ios"));
  EXPECT_TRUE(find<ToggleChip>("batchChipFirst"));
  EXPECT_TRUE(check("alpha")->isChecked());
  EXPECT_EQ(combo("alpha")->currentText(), "APK · Android");
  EXPECT_FALSE(check("beta")->isChecked());
  EXPECT_EQ(combo("beta")->currentText(), "nicht bauen");
  EXPECT_EQ(row("beta")->findChild<QLabel*>(QStringLiteral("projectRowBranch"))->text(), "⑂ main");
  // Gamma has nothing to build.
  EXPECT_FALSE(check("gamma")->isEnabled());
  // The single entry is "nicht bauen", the one each dropdown has besides the project's presets.
  EXPECT_EQ(combo("gamma")->count(), 1);
  EXPECT_EQ(note("alpha"), "Upload möglich");
  EXPECT_EQ(note("beta"), "kein Upload");
  EXPECT_EQ(startButton()->text(), "1 Build einreihen");
  EXPECT_TRUE(startButton()->isEnabled());
  saveSnapshot(*dialog, "batch_build_dialog_light");
  applyTheme(*dialog, buildBrandTheme(Brightness::dark));
  // Gives the event loop time to apply the new theme before the picture is taken.
  spinFor(50);
  saveSnapshot(*dialog, "batch_build_dialog_dark");
  applyTheme(*dialog, buildBrandTheme(Brightness::light));

  // "Erstes Preset" ticks Beta with its first preset of any platform.
  find<ToggleChip>("batchChipFirst")->click();
  // No platform stands for the "Erstes Preset" chip.
  EXPECT_EQ(dialog->platform(), std::nullopt);
  EXPECT_TRUE(find<ToggleChip>("batchChipFirst")->isChecked());
  EXPECT_FALSE(find<ToggleChip>("batchChip_android")->isChecked());
  EXPECT_TRUE(check("beta")->isChecked());
  EXPECT_EQ(combo("beta")->currentText(), "Web · Web");
  EXPECT_EQ(startButton()->text(), "2 Builds einreihen");

  // Manual choices: a preset from the dropdown, unticking, ticking.
  pick("alpha", 2);
  // Index 0 is "nicht bauen", 1 is a-apk and 2 is a-web.
  EXPECT_EQ(dialog->choices().at("alpha"), "a-web");
  check("beta")->click();
  EXPECT_FALSE(check("beta")->isChecked());
  EXPECT_EQ(combo("beta")->currentText(), "nicht bauen");
  EXPECT_EQ(startButton()->text(), "1 Build einreihen");
  check("alpha")->click();
  // Alpha was the last one ticked, so the count drops from 1 to 0 and there is nothing left to
  // start.
  EXPECT_EQ(startButton()->text(), "0 Builds einreihen");
  EXPECT_FALSE(startButton()->isEnabled());
  check("alpha")->click();
  // Ticking again takes the chip's preset; the a-web picked by hand before is not remembered.
  EXPECT_EQ(dialog->choices().at("alpha"), "a-apk");

  // The selected chip again throws the manual choices away.
  pick("alpha", 0);
  // At this point neither Alpha nor Beta is chosen. Clicking the chip that is already on must
  // bring both back and must not switch the chip off.
  find<ToggleChip>("batchChipFirst")->click();
  EXPECT_TRUE(find<ToggleChip>("batchChipFirst")->isChecked());
  EXPECT_EQ(dialog->choices().at("alpha"), "a-apk");
  EXPECT_EQ(dialog->choices().at("beta"), "b-web");
  EXPECT_EQ(startButton()->text(), "2 Builds einreihen");

  find<QPushButton>("batchCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return doneCalls == 1; }));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(queuedPresets().empty());
  EXPECT_EQ(toastOf(window.get()), "");
}

TEST_F(BatchBuildDialogLive, WhenEveryProjectIsQueuedItClosesAndTheCallerToasts) {
  addProjects();
  addProject("delta", "Delta", Json::array({preset("d-apk", "APK", "android", "apk")}),
             Json{{"androidMode", "api"}, {"autoUpload", true}});
  open();
  EXPECT_EQ(note("delta"), "Auto-Upload");
  find<ToggleChip>("batchChipFirst")->click();
  find<QCheckBox>("batchClean")->click();
  EXPECT_EQ(startButton()->text(), "3 Builds einreihen");
  startButton()->click();
  // The busy state has to begin within the click itself, before any answer arrives, or a second
  // click could send the builds twice.
  EXPECT_TRUE(dialog->isBusy());
  EXPECT_FALSE(startButton()->isEnabled());
  EXPECT_FALSE(find<QPushButton>("batchCancel")->isEnabled());

  ASSERT_TRUE(waitUntil([&] { return doneCalls == 1; }, 60000));
  EXPECT_EQ(result, 3);
  // The dialog is closed by now, so this toast belongs to the window of the caller.
  EXPECT_EQ(toastOf(window.get()), "3 Builds eingereiht – Fortschritt unter „Warteschlange\".");
  // The builds arrive in the order of the projects. Gamma has no preset and is passed over, which
  // makes three out of four projects.
  EXPECT_EQ(queuedPresets(), (std::vector<std::string>{"a-apk", "b-web", "d-apk"}));
  // The clean build was asked for every project.
  ASSERT_TRUE(waitUntil([&] { return state.buildQueue().state().size() == 3; }));
  // The wait above is needed because the mirror fills through events; a loop over an empty mirror
  // would pass without checking anything.
  for (const QueueEntryInfo& entry : state.buildQueue().state()) {
    EXPECT_TRUE(std::count(entry.preSteps.begin(), entry.preSteps.end(), PreStep::clean))
        << entry.run.presetId;
  }
}

TEST_F(BatchBuildDialogLive, AfterASkippedProjectPressingAgainSendsOnlyTheRest) {
  addProjects();
  addProject("delta", "Delta", Json::array({preset("d-apk", "APK", "android", "apk")}), {}, {},
             false);
  // Must be built the same way as the path in addProject(), since the backend's message quotes it.
  const std::string missing = (live.home() / "projekte" / "delta").string();
  open();
  find<ToggleChip>("batchChipFirst")->click();
  ASSERT_EQ(startButton()->text(), "3 Builds einreihen");
  startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }, 30000));

  // Two queued, one refused: the dialog stays with the reason.
  EXPECT_EQ(doneCalls, 0);
  EXPECT_TRUE(dialog->isVisible());
  // While the dialog stays open it shows the toast itself, and the caller's callback is not
  // called.
  EXPECT_EQ(toastOf(dialog), "2 eingereiht, 1 übersprungen.");
  auto* banner = find("batchSkipped");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("bannerMessage"))->text(),
            "Nicht eingereiht");
  const QString line = QString::fromStdString("Delta: Projektordner fehlt: " + missing);
  EXPECT_EQ(dialog->skipped(), QStringList{line});
  EXPECT_TRUE(banner->findChild<QLabel*>(QStringLiteral("bannerDetail"))->text().contains(line));
  // With part of the builds already queued, the button no longer offers to cancel but only to
  // close.
  EXPECT_EQ(find<QPushButton>("batchCancel")->text(), "Schließen");
  EXPECT_TRUE(find<QPushButton>("batchCancel")->isEnabled());
  EXPECT_TRUE(find<ToggleChip>("batchChipFirst")->isEnabled());
  EXPECT_EQ(queuedPresets(), (std::vector<std::string>{"a-apk", "b-web"}));
  saveSnapshot(*dialog, "batch_build_dialog_skipped_light");

  // The queued ones are off the list; only Delta goes again.
  EXPECT_FALSE(check("alpha")->isChecked());
  EXPECT_FALSE(check("beta")->isChecked());
  EXPECT_TRUE(check("delta")->isChecked());
  EXPECT_EQ(startButton()->text(), "1 Build einreihen");
  startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }, 30000));
  EXPECT_EQ(toastOf(dialog), "0 eingereiht, 1 übersprungen.");
  // Alpha and Beta are still there once each, so the second press did not queue them again.
  EXPECT_EQ(queuedPresets(), (std::vector<std::string>{"a-apk", "b-web"}));

  find<QPushButton>("batchCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return doneCalls == 1; }));
  // Closing after a partial success reports nullopt too, although two builds are in the queue.
  EXPECT_EQ(result, std::nullopt);
}

TEST_F(BatchBuildDialogLive, AFailedRequestEndsTheBusyStateWithItsMessage) {
  addProjects();
  open();
  find<ToggleChip>("batchChip_web")->click();
  ASSERT_EQ(startButton()->text(), "2 Builds einreihen");
  live.stop();
  // Set right after the stop, so that TearDown restarts the backend even if an ASSERT below ends
  // the test early.
  stopped = true;
  startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }, 30000));
  EXPECT_TRUE(dialog->isVisible());
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(dialog->skipped().size(), 2);
  EXPECT_TRUE(dialog->skipped()[0].startsWith("Alpha: ")) << dialog->skipped()[0].toStdString();
  // "Alpha: " is 7 characters long, so anything longer means that a reason follows the name.
  EXPECT_GT(dialog->skipped()[0].size(), 7);
  EXPECT_TRUE(dialog->skipped()[1].startsWith("Beta: "));
  EXPECT_EQ(toastOf(dialog), "0 eingereiht, 2 übersprungen.");
  // The failed projects stay ticked, so pressing the button again can retry them.
  EXPECT_TRUE(startButton()->isEnabled());
}

TEST(BatchBuildDialogTexts, ResultMessages) {
  EXPECT_EQ(BatchBuildDialog::resultMessage(0), "Nichts eingereiht.");
  EXPECT_EQ(BatchBuildDialog::resultMessage(1),
            "1 Build eingereiht – Fortschritt unter „Warteschlange\".");
  EXPECT_EQ(BatchBuildDialog::resultMessage(3),
            "3 Builds eingereiht – Fortschritt unter „Warteschlange\".");
}

// An upload is sent only when both hold: the project has an upload way and the second argument is
// true. A default Project has no way, so true alone is not enough.
TEST(BatchBuildDialogTexts, UploadOnlyWhereAnUploadWayIsSet) {
  Project none;
  Project android;
  android.uploadConfig.androidMode = AndroidUploadMode::api;
  EXPECT_FALSE(BatchBuildDialog::sendsUpload(none, true));
  EXPECT_TRUE(BatchBuildDialog::sendsUpload(android, true));
  EXPECT_FALSE(BatchBuildDialog::sendsUpload(android, false));
}

}  // namespace
}  // namespace anvilo::test
