// A project folder removed while the window is open: the window notices it
// when the configuration is reloaded, when the window becomes active again
// and when a build is started, and then shows the missing-folder banner, the
// sidebar's mark and disabled start buttons; a start over the missing folder
// sends no build request.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/build/build_tab.h"
#include "ui/build/build_tab_live.h"
#include "ui/projects/project_sidebar.h"
#include "ui/projects/project_tile.h"
#include "ui/shell/shell_harness.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

class FolderRecheck : public BuildTabLive {
 protected:
  // The shell with the real sidebar and build tab, the project selected and
  // prepared.
  void showShell() {
    ShellScreens screens;
    screens.sidebar = [](client::ClientState& shown) { return new ProjectSidebar(shown); };
    screens.buildTab = [](client::ClientState& shown) { return new BuildTab(shown); };
    shell = std::make_unique<ShellWindow>(*state, std::move(screens));
    shell->window->resize(1280, 800);
    shell->window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == shell->window.get(); }));
    state->selection().setSelectedProjectId("kunde");
    ASSERT_TRUE(waitUntil(
        [&] {
          auto* built = shell->find<BuildTab>("buildTab");
          return built != nullptr && !built->preparing() && built->gitContext().has_value();
        },
        10000));
    ASSERT_TRUE(waitUntil([&] { return tile() != nullptr; }));
  }

  ProjectTile* tile() const {
    for (ProjectTile* row : shell->window->findChildren<ProjectTile*>()) {
      if (row->projectId() == "kunde") return row;
    }
    return nullptr;
  }
  QWidget* banner() const { return shell->find("buildMissingFolder"); }

  // What the window says about the folder: banner, sidebar mark, start
  // buttons.
  bool showsMissing() const {
    if (!banner()->isVisible() || !tile()->folderMissing()) return false;
    for (const char* name : {"buildStart", "buildClean", "buildQueue"}) {
      if (shell->find<QPushButton>(name)->isEnabled()) return false;
    }
    return true;
  }
  bool showsPresent() const {
    return !banner()->isVisible() && !tile()->folderMissing() &&
           shell->find<QPushButton>("buildStart")->isEnabled();
  }

  std::unique_ptr<ShellWindow> shell;
};

TEST_F(FolderRecheck, EachTriggerAsksTheDiskAgain) {
  struct Case {
    const char* name;
    std::function<void()> trigger;
  };
  const std::vector<Case> cases{
      {"Konfiguration neu laden", [this] { shell->find<QToolButton>("sidebarReload")->click(); }},
      {"window active again",
       [this] {
         QWidget other;
         other.resize(200, 100);
         other.show();
         other.activateWindow();
         ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }));
         shell->window->activateWindow();
         ASSERT_TRUE(
             waitUntil([&] { return QApplication::activeWindow() == shell->window.get(); }));
       }},
      {"Build starten", [this] { shell->find<QPushButton>("buildStart")->click(); }},
  };
  addProject("kunde", "Kunde", "1.2.3+4", Json::array({presetJson("apk", "Android APK")}));
  loadState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live.home().write("projekte/kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    showShell();
    ASSERT_TRUE(waitUntil([&] { return showsPresent(); }, 10000));

    std::filesystem::remove_all(projectPath("kunde"));
    spinFor(300);
    EXPECT_TRUE(showsPresent()) << "nothing asks the disk without a reason";

    c.trigger();
    EXPECT_TRUE(waitUntil([&] { return showsMissing(); }, 10000));
    EXPECT_TRUE(tile()
                    ->findChild<ElidedLabel*>(QStringLiteral("projectTileSubtitle"))
                    ->text()
                    .endsWith(QStringLiteral(" · Ordner fehlt")));
    spinFor(300);
    EXPECT_TRUE(transport->starts().empty()) << "no build over a missing folder";

    // Back on the disk, the next trigger shows it present again.
    live.home().write("projekte/kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    shell->find<QToolButton>("sidebarReload")->click();
    EXPECT_TRUE(waitUntil([&] { return showsPresent(); }, 10000));
    shell.reset();
    spinFor(100);
  }
}

}  // namespace
}  // namespace anvilo::test
