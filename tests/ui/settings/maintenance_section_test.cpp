// The settings' maintenance block over a real backend: the Gradle daemon stop
// in the selected project's folder shows what its gradlew printed, a stop
// without projects asks pkill and shows "Fertig." for no output, and the
// block sits under its header in the settings; snapshots light and dark.
#include "ui/settings/maintenance_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "client/client_state.h"
#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/settings/settings_tab.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

class MaintenanceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stop runs with the backend's own environment: its PATH finds pkill.
    tools.add("pkill", "exit 1\n");
    env.set("PATH", tools.pathWithSystem().c_str());
    live = std::make_unique<LiveBackend>();
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    useDirectShell(*live);
  }

  void TearDown() override {
    live->settle();
    state.reset();
  }

  void loadState() {
    state = std::make_unique<client::ClientState>(live->sharedClient());
    state->setHomeDirectory(live->home().path().string());
    loadScreenMirrors(*state);
  }

  MaintenanceSection* showSection() {
    window.resize(900, 400);
    auto* column = new QVBoxLayout(&window);
    auto* section = new MaintenanceSection(*state);
    column->addWidget(section);
    column->addStretch(1);
    window.show();
    return section;
  }

  // The output block's text once the stop ended.
  QString outputAfterStop(MaintenanceSection* section) {
    auto* stop = section->findChild<QPushButton*>(QStringLiteral("maintenanceStopDaemons"));
    stop->click();
    EXPECT_TRUE(section->busy());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(
        section->findChild<QProgressBar*>(QStringLiteral("maintenanceProgress"))->isVisible());
    EXPECT_TRUE(waitUntil([&] { return !section->busy(); }, 30000));
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(
        section->findChild<QProgressBar*>(QStringLiteral("maintenanceProgress"))->isVisible());
    return section->output().value_or(QString());
  }

  ScopedEnv env;
  FakeTools tools;
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
};

TEST_F(MaintenanceLive, StopsTheDaemonsOfTheSelectedProjectAndShowsWhatGradlePrinted) {
  Project first = addLiveProject(*live, "erstes");
  Project second = addLiveProject(*live, "zweites");
  for (const Project* project : {&first, &second}) {
    const std::string name = project->id;
    std::filesystem::create_directories(std::filesystem::path(project->path) / "android");
    writeFile(std::filesystem::path(project->path) / "android/gradlew",
              "#!/bin/sh\necho \"Stopping Daemon(s) in " + name + "\"\necho '1 Daemon stopped'\n");
    std::filesystem::permissions(std::filesystem::path(project->path) / "android/gradlew",
                                 std::filesystem::perms::owner_all);
  }
  loadState();
  MaintenanceSection* section = showSection();
  // Without a selection the first project's folder.
  EXPECT_EQ(section->projectPath(), std::optional<std::string>(first.path));
  state->selection().setSelectedProjectId("zweites");
  EXPECT_EQ(section->projectPath(), std::optional<std::string>(second.path));
  EXPECT_EQ(outputAfterStop(section), "Stopping Daemon(s) in zweites\n1 Daemon stopped");
  auto* block = section->findChild<CopyableCodeBlock*>(QStringLiteral("maintenanceOutput"));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->isVisible());
  EXPECT_TRUE(tools.calls("pkill").empty());
  inEachScheme([&](const QString& suffix) {
    QWidget frame;
    frame.resize(900, 300);
    auto* column = new QVBoxLayout(&frame);
    auto* fresh = new MaintenanceSection(*state);
    column->addWidget(fresh);
    column->addStretch(1);
    frame.show();
    outputAfterStop(fresh);
    spinFor(100);
    saveSnapshot(frame, QStringLiteral("maintenance_section_") + suffix);
  });
}

TEST_F(MaintenanceLive, WithoutProjectsEveryDaemonIsStoppedAndSilenceReadsFertig) {
  loadState();
  MaintenanceSection* section = showSection();
  EXPECT_EQ(section->projectPath(), std::nullopt);
  EXPECT_EQ(outputAfterStop(section), "Fertig.");
  ASSERT_EQ(tools.calls("pkill").size(), 1u);
  EXPECT_EQ(tools.calls("pkill")[0], (std::vector<std::string>{"-f", "GradleDaemon"}));
}

TEST_F(MaintenanceLive, SitsUnderItsHeaderInTheSettings) {
  loadState();
  window.resize(1100, 900);
  auto* column = new QVBoxLayout(&window);
  auto* tab = new SettingsTab(*state);
  column->addWidget(tab);
  window.show();
  auto* section = tab->findChild<MaintenanceSection*>(QStringLiteral("maintenanceSection"));
  ASSERT_NE(section, nullptr);
  // The header right before it reads "Wartung" with its line.
  QStringList titles;
  for (QLabel* title : tab->findChildren<QLabel*>(QStringLiteral("sectionTitle"))) {
    titles << title->text();
  }
  EXPECT_TRUE(titles.contains(QStringLiteral("Wartung")));
  bool subtitle = false;
  for (QLabel* line : tab->findChildren<QLabel*>(QStringLiteral("sectionSubtitle"))) {
    subtitle = subtitle || line->text() == QStringLiteral(
                                               "Gradle- und Dart-Daemons überleben einen Abbruch – "
                                               "hier lassen sie sich gezielt beenden.");
  }
  EXPECT_TRUE(subtitle);
  EXPECT_LT(titles.indexOf(QStringLiteral("MCP-Server")),
            titles.indexOf(QStringLiteral("Wartung")));
  EXPECT_LT(titles.indexOf(QStringLiteral("Wartung")), titles.indexOf(QStringLiteral("Dateien")));
}

}  // namespace
}  // namespace anvilo::test
