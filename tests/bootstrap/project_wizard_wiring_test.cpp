// A folder dropped onto the window's sidebar goes through the project wizard,
// and the project it creates is stored by the backend and selected.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <chrono>
#include <string>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/load_client_state.h"
#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "models/config_state.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"
#include "ui/projects/project_sidebar.h"
#include "ui/projects/project_wizard_dialog.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

TEST(ProjectWizardWiring, ADroppedFolderBecomesAStoredAndSelectedProject) {
  LiveBackend live;
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
  useDirectShell(live);
  live.home().write("projekte/kunde/pubspec.yaml",
                    "name: kunde_app\nversion: 2.1.0+5\nflutter:\n  uses-material-design: true\n");
  const std::string folder = (live.home() / "projekte/kunde").string();
  client::ClientState state(live.sharedClient());
  state.setHomeDirectory(live.home().path().string());
  settledValue(loadClientState(state));

  ShellWindow ui(state, anviloScreens());
  ProjectSidebar* sidebar = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    sidebar = ui.window->findChild<ProjectSidebar*>();
    return sidebar != nullptr && sidebar->isVisible();
  }));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(sidebar)->event(&enter);
  ASSERT_TRUE(enter.isAccepted());
  // Straight to the widget: without a drag of the system the application
  // would not route a drop.
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject*>(sidebar)->event(&drop);

  QPointer<ProjectWizardDialog> wizard;
  ASSERT_TRUE(waitUntil([&] {
    wizard = ui.find<ProjectWizardDialog>("projectWizardDialog");
    return wizard != nullptr && wizard->isVisible() && wizard->detected().has_value() &&
           !wizard->isDetecting();
  }));
  auto* primary = wizard->findChild<QPushButton*>(QStringLiteral("primaryButton"));
  ASSERT_TRUE(primary->isEnabled());
  primary->click();  // "Weiter"
  ASSERT_EQ(wizard->step(), 1);
  ASSERT_TRUE(waitUntil([&] { return primary->isEnabled(); }));
  primary->click();  // "Projekt anlegen"

  std::string id;
  EXPECT_TRUE(waitUntil(
      [&] {
        const AppConfig config =
            ConfigState::fromJson(live.request("GET", "/config").json()).config;
        if (config.projects.size() != 1 || config.projects[0].path != folder) return false;
        id = config.projects[0].id;
        return true;
      },
      10000));
  EXPECT_FALSE(id.empty());
  EXPECT_TRUE(waitUntil([&] { return state.selection().selectedProjectId() == id; }));
  EXPECT_TRUE(waitUntil([&] { return wizard.isNull(); }));
  // The selected project's build tab reads its folder; those answers and the
  // reloads the save started come back before the backend goes.
  EXPECT_TRUE(live.settle());
}

}  // namespace
}  // namespace anvilo::test
