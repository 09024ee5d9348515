// The window's build tab edits the selected project through the project
// editor, and what "Speichern" returns reaches the backend's configuration.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <string>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/load_client_state.h"
#include "client/client_state.h"
#include "client/settle.h"
#include "models/config_state.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

TEST(ProjectEditorWiring, TheBuildTabSavesWhatTheEditorReturns) {
  LiveBackend live;
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
  live.home().write("projekte/kunde/pubspec.yaml", "name: kunde\nversion: 1.0.0+1\n");
  Project project;
  project.id = "kunde";
  project.name = "Kunde";
  project.path = (live.home() / "projekte/kunde").string();
  ASSERT_EQ(live.request("PUT", "/config/projects/kunde", dumpJson(project.toJson())).status, 200);
  client::ClientState state(live.sharedClient());
  state.setHomeDirectory(live.home().path().string());
  settledValue(loadClientState(state));

  {
    ShellWindow ui(state, anviloScreens());
    state.selection().setSelectedProjectId("kunde");
    state.selection().setSelectedTab(AppTab::build);
    QPushButton* edit = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      edit = ui.find<QPushButton>("buildEditProject");
      return edit != nullptr && edit->isVisible() && edit->isEnabled();
    }));
    edit->click();
    QPointer<ProjectEditorDialog> editor = ui.find<ProjectEditorDialog>("projectEditorDialog");
    ASSERT_NE(editor, nullptr);
    editor->findChild<QLineEdit*>(QStringLiteral("projectName"))
        ->setText(QStringLiteral(" Kunde Neu "));
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    save->click();
    ASSERT_TRUE(waitUntil(
        [&] {
          const AppConfig config =
              ConfigState::fromJson(live.request("GET", "/config").json()).config;
          return config.projects.size() == 1 && config.projects[0].name == "Kunde Neu";
        },
        10000));
    EXPECT_TRUE(waitUntil([&] { return editor.isNull(); }));
    spinFor(300);
  }
}

}  // namespace
}  // namespace anvilo::test
