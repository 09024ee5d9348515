// The build tab's split while a log shows, in the window as the user sees it
// (sidebar, tab strip, status bar): the form keeps its natural height with
// its start buttons in sight, the log takes the rest, and where the window is
// too short the tab scrolls as one instead of the form scrolling on its own.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>
#include <string>

#include "ui/build/build_tab.h"
#include "ui/build/build_tab_live.h"
#include "ui/common/snapshot.h"
#include "ui/log/log_view.h"
#include "ui/projects/project_sidebar.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

class BuildTabLayout : public BuildTabLive {
 protected:
  // A running build of a project (it sleeps while "langsam" is in its
  // folder), started from the tab in the shell, its log shown.
  void showRunningBuild() {
    addProject("kunde", "Kunde", "1.2.3+4",
               Json::array({presetJson("apk", "Android APK"), presetJson("web", "Web", "web")}));
    live.home().write("projekte/kunde/langsam", "");
    loadState();
    ShellScreens screens;
    screens.sidebar = [](client::ClientState& shown) { return new ProjectSidebar(shown); };
    screens.buildTab = [](client::ClientState& shown) { return new BuildTab(shown); };
    shell = std::make_unique<ShellWindow>(*state, std::move(screens));
    shell->window->resize(1280, 800);
    state->selection().setSelectedProjectId("kunde");
    built = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          built = shell->find<BuildTab>("buildTab");
          return built != nullptr && !built->preparing() && !built->lastPreview().isEmpty();
        },
        10000));
    shell->find<QPushButton>("buildStart")->click();
    ASSERT_TRUE(waitUntil([&] { return shell->find("buildLogArea")->isVisible(); }, 10000));
    spinFor(100);
  }

  QScrollArea* outer() const { return shell->find<QScrollArea>("buildScroll"); }
  QWidget* form() const { return shell->find("buildForm"); }

  // Whether `widget` lies wholly inside what the outer scroll area shows.
  bool inSight(const QWidget* widget) const {
    QWidget* viewport = outer()->viewport();
    const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return viewport->rect().contains(shown);
  }

  // No scroll area inside the form shows a vertical scroll bar: nothing of it
  // scrolls apart from the tab.
  bool formScrollsOnlyWithTheTab() const {
    for (QAbstractScrollArea* inner : form()->findChildren<QAbstractScrollArea*>()) {
      if (inner->isVisible() && inner->verticalScrollBar()->isVisible()) return false;
    }
    return true;
  }

  std::unique_ptr<ShellWindow> shell;
  BuildTab* built = nullptr;
};

TEST_F(BuildTabLayout, TheFormKeepsItsHeightBesideTheLog) {
  showRunningBuild();
  auto* log = shell->find<LogView>("buildLog");
  ASSERT_TRUE(waitUntil(
      [&] {
        return log->buffer() != nullptr &&
               log->buffer()->asText().find("Zeile zwei") != std::string::npos;
      },
      15000));
  EXPECT_TRUE(saveSnapshot(*shell->window, QStringLiteral("build_tab_log_1280x800")));

  // The start row in sight without scrolling, the form whole, the log below
  // it down to the bottom.
  EXPECT_EQ(outer()->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(inSight(shell->find("buildCancel"))) << "the project is busy";
  EXPECT_TRUE(inSight(shell->find("buildStart")));
  EXPECT_TRUE(inSight(shell->find("buildClean")));
  EXPECT_GE(form()->height(), form()->minimumSizeHint().height());
  EXPECT_TRUE(inSight(form())) << form()->height() << " of " << outer()->viewport()->height();
  EXPECT_TRUE(formScrollsOnlyWithTheTab());
  QWidget* logArea = shell->find("buildLogArea");
  EXPECT_EQ(logArea->y(), form()->y() + form()->height());
  EXPECT_GE(log->height(), 160);
  EXPECT_TRUE(inSight(log)) << "the log's newest lines show too";

  // Taller, the log grows and the form stays as it was.
  const int formHeight = form()->height();
  const int logHeight = log->height();
  shell->window->resize(1280, 1000);
  ASSERT_TRUE(waitUntil([&] { return log->height() > logHeight; }));
  EXPECT_EQ(form()->height(), formHeight);
  EXPECT_EQ(outer()->verticalScrollBar()->maximum(), 0);

  // Just room for the form and the log's least height: all of it shows, the
  // log's newest lines too, without scrolling. (The page's least height can
  // be a few pixels above the form's height plus the log's: a wrapping note
  // asks for its lines at a narrower width.)
  const int chrome = shell->window->height() - outer()->viewport()->height();
  const int least = outer()->widget()->minimumSizeHint().height();
  EXPECT_LE(least, formHeight + 1 + 160 + 16);
  shell->window->resize(1280, least + chrome);
  ASSERT_TRUE(waitUntil([&] { return log->height() < logHeight; }));
  spinFor(50);
  EXPECT_EQ(outer()->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(inSight(log));
  EXPECT_GE(log->height(), 160);

  // Too short for the form and the log's least height: the tab scrolls as
  // one, the log keeps that height, the form its own.
  shell->window->resize(1280, 500);
  ASSERT_TRUE(waitUntil([&] { return outer()->verticalScrollBar()->isVisible(); }));
  EXPECT_GT(outer()->verticalScrollBar()->maximum(), 0);
  EXPECT_GE(log->height(), 160);
  EXPECT_EQ(form()->height(), formHeight);
  EXPECT_TRUE(formScrollsOnlyWithTheTab());
  EXPECT_TRUE(saveSnapshot(*shell->window, QStringLiteral("build_tab_log_1280x500")));
  outer()->verticalScrollBar()->setValue(outer()->verticalScrollBar()->maximum());
  spinFor(50);
  EXPECT_TRUE(inSight(log)) << "scrolled down, the whole log shows";

  shell.reset();
}

// Without a log the form fills the tab, its stretch below the start row.
TEST_F(BuildTabLayout, WithoutALogTheFormFillsTheTab) {
  addProject("kunde", "Kunde", "1.2.3+4", Json::array({presetJson("apk", "Android APK")}));
  loadState();
  showTab();
  window.resize(1280, 900);
  ASSERT_TRUE(select("kunde"));
  spinFor(50);
  EXPECT_FALSE(find("buildLogArea")->isVisible());
  auto* scroll = find<QScrollArea>("buildScroll");
  EXPECT_EQ(find("buildForm")->height(), scroll->viewport()->height());
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace anvilo::test
