// The window's sidebar and build tab edit a project through the project
// editor, and what "Speichern" returns reaches the backend's configuration.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap/anvilo_app.h"
#include "bootstrap/load_client_state.h"
#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "models/config_state.h"
#include "support/live_backend.h"
#include "ui/common/ui_wait.h"
#include "ui/projects/project_editor_dialog.h"
#include "ui/projects/project_tile.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// Opens the editor of the project "kunde" the way a user does.
void openThroughTheBuildTab(ShellWindow& ui, client::ClientState& state) {
  state.selection().setSelectedTab(AppTab::build);
  QPushButton* edit = nullptr;
  // The button is looked up again on each pass and must be visible and enabled, as a click on a
  // disabled button would do nothing.
  ASSERT_TRUE(waitUntil([&] {
    edit = ui.find<QPushButton>("buildEditProject");
    return edit != nullptr && edit->isVisible() && edit->isEnabled();
  }));
  edit->click();
}

// The state is not needed here; the parameter keeps the signature equal to the other way in, so
// both fit the same table. A failed ASSERT leaves only this function, not the calling test.
void openThroughTheSidebar(ShellWindow& ui, client::ClientState&) {
  ProjectTile* tile = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (ProjectTile* each : ui.window->findChildren<ProjectTile*>()) {
      if (each->projectId() == "kunde") tile = each;
    }
    return tile != nullptr && tile->isVisible();
  }));
  tile->findChild<QToolButton*>(QStringLiteral("projectTileActions"))->click();
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Several menus may carry this name, so the one on screen is taken as the one just opened.
    for (QMenu* each : ui.window->findChildren<QMenu*>(QStringLiteral("projectMenu"))) {
      if (each->isVisible()) menu = each;
    }
    return menu != nullptr;
  }));
  auto* edit = menu->findChild<QAction*>(QStringLiteral("edit"));
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(edit->isEnabled());
  // Triggering the action from code does not close the menu as a user's click would, so it is
  // closed by hand.
  edit->trigger();
  menu->close();
}

TEST(ProjectEditorWiring, TheSidebarAndTheBuildTabSaveWhatTheEditorReturns) {
  struct Case {
    const char* where;
    std::function<void(ShellWindow&, client::ClientState&)> open;
  };
  const std::vector<Case> cases{{"build tab", openThroughTheBuildTab},
                                {"sidebar", openThroughTheSidebar}};
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.where);
    // Backend, state and window are new for each case, so the second one starts again from the
    // name "Kunde" and cannot profit from what the first one saved.
    LiveBackend live;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    useDirectShell(live);
    useDirectShell(live);
    live.home().write("projekte/kunde/pubspec.yaml", "name: kunde\nversion: 1.0.0+1\n");
    Project project;
    project.id = "kunde";
    project.name = "Kunde";
    project.path = (live.home() / "projekte/kunde").string();
    // Stored before the client state is loaded, so that the window knows the project from the
    // start.
    ASSERT_EQ(live.request("PUT", "/config/projects/kunde", dumpJson(project.toJson())).status,
              200);
    client::ClientState state(live.sharedClient());
    state.setHomeDirectory(live.home().path().string());
    settledValue(loadClientState(state));

    ShellWindow ui(state, anviloScreens());
    state.selection().setSelectedProjectId("kunde");
    entry.open(ui, state);
    // Turns null when the dialog is deleted, which is how the end of the test sees that saving has
    // closed it.
    QPointer<ProjectEditorDialog> editor;
    ASSERT_TRUE(waitUntil([&] {
      editor = ui.find<ProjectEditorDialog>("projectEditorDialog");
      return editor != nullptr && editor->isVisible();
    }));
    // The name differs per case and is typed with a space on either side: " Kunde über sidebar "
    // has to be stored as "Kunde über sidebar".
    const std::string name = std::string("Kunde über ") + entry.where;
    editor->findChild<QLineEdit*>(QStringLiteral("projectName"))
        ->setText(QString::fromStdString(" " + name + " "));
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    save->click();
    EXPECT_TRUE(waitUntil(
        [&] {
          const AppConfig config =
              ConfigState::fromJson(live.request("GET", "/config").json()).config;
          // Exactly one project may be left, which shows that saving changed the existing entry
          // and did not add another beside it.
          return config.projects.size() == 1 && config.projects[0].name == name;
        },
        10000));
    EXPECT_TRUE(waitUntil([&] { return editor.isNull(); }));
    // The reloads the save started come back before the backend goes.
    EXPECT_TRUE(live.settle());
  }
}

}  // namespace
}  // namespace anvilo::test
