// The project space panel over a real backend and folders on disk: folders
// shared by two projects, rows by size with du's figures, the sums and the
// choice, the chips, the measuring count, and cleans queued per folder whose
// results the panel shows once they ran; snapshots light and dark.
#include "ui/cleanup/project_space_panel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>

#include "core/text_paths.h"
#include "ui/cleanup/cleanup_live.h"
#include "ui/common/snapshot.h"
#include "ui/log/toggle_chip.h"
#include "ui/widgets/elided_label.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// The fixture writes Flutter folders and stores projects that point at them, and the tests then
// drive a panel built on the loaded state. Folders and projects come first, then loadState(), then
// the panel; after that a test waits for measured() before it compares figures. Expected sizes are
// worked out from the disk while the test runs, so they hold whatever block size the file system
// has. Widgets are found by object name, and a row's name carries its folder's path. The last two
// suites need no backend: they check the grouping of paths and the confirmation texts on plain
// values.
class ProjectSpaceLive : public CleanupLive {
 protected:
  // Shop (twice, the second spelled otherwise), a larger app and a project
  // whose folder is gone.
  void writeProjects() {
    // Four projects end up as three rows. The path of "shop-staging" differs from the first in its
    // capital letter and trailing slash, and for "weg" no folder is written at all.
    shop = writeFlutterFolder("apps/shop");
    large = writeFlutterFolder("apps/gross", 3);
    storeProject("shop", "Shop", shop.string());
    storeProject("shop-staging", "Shop Staging", (home() / "apps/Shop/").string());
    storeProject("gross", "Großkunde", large.string());
    storeProject("weg", "Weg", (home() / "apps/weg").string());
  }

  // The rows from top to bottom, once the panel has shown the new ones.
  std::vector<QWidget*> rows() const {
    // Runs the event loop for a moment first, so a call can change the widgets. Look a row up
    // again after an action instead of keeping an old pointer.
    spinFor(20);
    std::vector<QWidget*> shown;
    QWidget* list = find<QWidget>("spaceList");
    for (QWidget* row : list->findChildren<QWidget*>()) {
      // The name prefix picks the rows out of their own child widgets, and hidden rows don't
      // count.
      if (row->objectName().startsWith(QStringLiteral("folderRow:")) && row->isVisible()) {
        shown.push_back(row);
      }
    }
    // findChildren follows the order of the object tree, not the layout, so the rows are sorted by
    // their y position.
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return shown;
  }

  // Compares the path letter by letter. A folder shared by projects has its row under the first
  // project's spelling, so "apps/Shop/" would find nothing here.
  QWidget* row(const fs::path& path) const {
    for (QWidget* each : rows()) {
      if (each->objectName() ==
          QStringLiteral("folderRow:") + QString::fromStdString(path.string())) {
        return each;
      }
    }
    ADD_FAILURE() << "no row for " << path.string();
    return nullptr;
  }

  // Takes a QLabel of that name, else an ElidedLabel. A missing root or label gives an empty
  // string, so the caller's comparison fails with a readable message instead of a crash.
  static QString textIn(QWidget* root, const char* name) {
    if (root == nullptr) return {};
    if (auto* label = root->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    if (auto* elided = root->findChild<ElidedLabel*>(QString::fromLatin1(name))) {
      return elided->text();
    }
    return {};
  }

  // The 3 is the number of folders from writeProjects(), so a test with other projects needs
  // another condition. The size check also guards rows().back() against an empty list.
  bool measured() const {
    auto* text = find<QLabel>("spaceMeasuringText");
    return text != nullptr && !text->isVisible() && rows().size() == 3 &&
           textIn(rows().back(), "folderDetail") != "wird gemessen …";
  }

  // What flutter clean frees in a folder written above.
  static int64_t flutterClean(const fs::path& folder) {
    // build/web is taken off because the clean keeps the web build. With 100 in build/, 30 of it
    // in build/web, and 20 in .dart_tool, 90 would be freed.
    return duBytes(folder / "build") - duBytes(folder / "build/web") +
           duBytes(folder / ".dart_tool");
  }

  static QString bytes(int64_t value) { return QString::fromStdString(formatBytes(value)); }

  // Set by writeProjects() and empty before it. They serve both for measuring on disk and for
  // finding the rows.
  fs::path shop;
  fs::path large;
};

TEST_F(ProjectSpaceLive, ListsFoldersBySizeAndSumsTheChoice) {
  writeProjects();
  loadState();
  auto* panel = show(new ProjectSpacePanel(*state));
  ASSERT_TRUE(waitUntil([&] { return measured(); }, 20000));

  // One row per folder: the shared folder once, largest first, the missing
  // one with nothing to take last.
  const std::vector<QWidget*> shown = rows();
  // Must stop the test on a mismatch, as the lines below index up to shown[2].
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(textIn(shown[0], "folderNames"), "Großkunde");
  EXPECT_EQ(textIn(shown[1], "folderNames"), "Shop, Shop Staging");
  EXPECT_EQ(textIn(shown[1], "folderPath"), "~/apps/shop");
  EXPECT_EQ(textIn(shown[2], "folderNames"), "Weg");
  EXPECT_EQ(textIn(shown[2], "folderDetail"), "nichts zu holen");
  EXPECT_EQ(textIn(shown[2], "folderFreeable"), bytes(0));
  EXPECT_FALSE(shown[2]->findChild<QToolButton*>(QStringLiteral("folderCleanThis"))->isEnabled());
  // The pods appear in the detail but not in this figure: at the start the build target is chosen
  // and the pods target is not.
  EXPECT_EQ(textIn(shown[1], "folderFreeable"), bytes(flutterClean(shop)));
  EXPECT_EQ(textIn(shown[1], "folderDetail"),
            QStringLiteral("build/ %1 · .dart_tool/ %2 · ios/Pods/ %3")
                .arg(bytes(duBytes(shop / "build")), bytes(duBytes(shop / ".dart_tool")),
                     bytes(duBytes(shop / "ios/Pods"))));

  // Adds the raw bytes and formats the sum once, since adding rounded figures could give another
  // text. The missing folder adds nothing.
  const QString all = bytes(flutterClean(shop) + flutterClean(large));
  EXPECT_EQ(find<QLabel>("spaceFreed")->text(), QStringLiteral("Wird frei: 0 B von ") + all);
  auto* cleanChosen = find<QPushButton>("spaceCleanChosen");
  EXPECT_EQ(cleanChosen->text(), "0 Ordner leeren");
  EXPECT_FALSE(cleanChosen->isEnabled());

  // A tick moves the first figure and the button's count, while the total after "von" stays the
  // same.
  shown[1]->findChild<QCheckBox*>(QStringLiteral("folderCheck"))->click();
  EXPECT_EQ(
      find<QLabel>("spaceFreed")->text(),
      QStringLiteral("Wird frei: ") + bytes(flutterClean(shop)) + QStringLiteral(" von ") + all);
  EXPECT_EQ(cleanChosen->text(), "1 Ordner leeren");
  EXPECT_TRUE(cleanChosen->isEnabled());

  auto* chooseAll = find<QPushButton>("spaceChooseAll");
  EXPECT_EQ(chooseAll->text(), "Alle wählen");
  chooseAll->click();
  EXPECT_EQ(chooseAll->text(), "Keinen wählen");
  // Choosing all ticks the missing folder too, so the count is 3 although just two folders have
  // something to free.
  EXPECT_EQ(cleanChosen->text(), "3 Ordner leeren");
  EXPECT_EQ(find<QLabel>("spaceFreed")->text(),
            QStringLiteral("Wird frei: ") + all + QStringLiteral(" von ") + all);
  snapshotEach(QStringLiteral("project_space_panel"), QSize(1100, 600), [&](QWidget& frame) {
    auto* fresh = new ProjectSpacePanel(*state, &frame);
    fresh->resize(frame.size());
    // The new panel gets its own click on the choose-all button before its picture is taken.
    fresh->findChild<QPushButton*>(QStringLiteral("spaceChooseAll"))->click();
    return fresh;
  });

  // Without targets nothing is freed anywhere.
  find<ToggleChip>("spaceChip:build")->click();
  EXPECT_EQ(panel->chosenKeys(), std::set<std::string>());
  EXPECT_FALSE(cleanChosen->isEnabled());
  for (QWidget* each : rows()) {
    EXPECT_EQ(textIn(each, "folderFreeable"), bytes(0));
    EXPECT_FALSE(each->findChild<QToolButton*>(QStringLiteral("folderCleanThis"))->isEnabled());
  }
  // With the build chip still off, the figure is the pods folder alone.
  find<ToggleChip>("spaceChip:ios_pods")->click();
  EXPECT_EQ(textIn(row(shop), "folderFreeable"), bytes(duBytes(shop / "ios/Pods")));

  // The ticks outlived the chip changes, so this click clears them. Had they been lost, it would
  // tick the rows and the label would read "Keinen wählen".
  chooseAll->click();
  EXPECT_EQ(chooseAll->text(), "Alle wählen");
  EXPECT_EQ(cleanChosen->text(), "0 Ordner leeren");
  EXPECT_FALSE(cleanChosen->isEnabled());
}

TEST_F(ProjectSpaceLive, CountsTheFoldersStillBeingMeasured) {
  writeProjects();
  loadState();
  // Has to come before the panel is shown, or the answer could arrive before the measuring state
  // is checked.
  transport->hold("/cleanup/project-space");
  show(new ProjectSpacePanel(*state));
  // Waits for the rows alone, as measured() can't become true while the answer is held back.
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }));
  // Counts folders, not projects: four projects, three folders, the missing one included.
  EXPECT_EQ(find<QLabel>("spaceMeasuringText")->text(), "messe noch 3 …");
  EXPECT_TRUE(find<QLabel>("spaceMeasuringText")->isVisible());
  for (QWidget* each : rows()) {
    EXPECT_EQ(textIn(each, "folderFreeable"), "…");
    EXPECT_EQ(textIn(each, "folderDetail"), "wird gemessen …");
  }
  transport->open("/cleanup/project-space");
  EXPECT_TRUE(waitUntil([&] { return measured(); }, 20000));
}

TEST_F(ProjectSpaceLive, QueuesOneCleanPerFolderAndShowsWhatIsLeft) {
  writeProjects();
  loadState();
  show(new ProjectSpacePanel(*state));
  ASSERT_TRUE(waitUntil([&] { return measured(); }, 20000));
  row(shop)->findChild<QCheckBox*>(QStringLiteral("folderCheck"))->click();
  row(large)->findChild<QCheckBox*>(QStringLiteral("folderCheck"))->click();
  find<QPushButton>("spaceCleanChosen")->click();
  EXPECT_EQ(acceptConfirmation(), "2 Projektordner leeren?");
  EXPECT_EQ(toastText(), "2× Aufräumen eingereiht – Fortschritt im Tab „Warteschlange\".");
  // Queuing clears the choice, so the same folders aren't queued again by a second click.
  EXPECT_EQ(find<QPushButton>("spaceCleanChosen")->text(), "0 Ordner leeren");

  // One clean per folder, for its first project.
  std::vector<std::string> cleaned;
  for (const Json& run : backendRuns()) {
    if (jsonStringOr(jsonAt(run, "kind"), "") != "clean") continue;
    cleaned.push_back(jsonStringOr(jsonAt(run, "projectId"), ""));
    // The checks on disk below need the cleans to have ended, so each one is waited for here.
    waitForLiveEnd(*live, jsonStringOr(jsonAt(run, "id"), ""), std::chrono::seconds(30));
  }
  // Sorted so that the order in which the runs are listed doesn't matter. "shop-staging" must not
  // turn up, since its folder is cleaned through "shop".
  std::sort(cleaned.begin(), cleaned.end());
  EXPECT_EQ(cleaned, (std::vector<std::string>{"gross", "shop"}));
  EXPECT_FALSE(fs::exists(shop / ".dart_tool"));
  EXPECT_TRUE(fs::exists(shop / "build/web/index.html"));

  // The finished cleans are measured anew without "Neu messen".
  const QString webOnly = bytes(duBytes(shop / "build"));
  // Polls the row until the new sizes arrive. The .dart_tool part drops out of the text, as that
  // folder is gone, and on a timeout the last text is printed.
  EXPECT_TRUE(waitUntil(
      [&] {
        return textIn(row(shop), "folderDetail") ==
               QStringLiteral("build/ %1 · ios/Pods/ %2")
                   .arg(webOnly, bytes(duBytes(shop / "ios/Pods")));
      },
      20000))
      << textIn(row(shop), "folderDetail").toStdString();
  // What is left of build/ is the kept web build in its folder.
  EXPECT_EQ(textIn(row(shop), "folderFreeable"), bytes(flutterClean(shop)));

  // One folder alone, from its row.
  find<ToggleChip>("spaceChip:ios_pods")->click();
  row(shop)->findChild<QToolButton*>(QStringLiteral("folderCleanThis"))->click();
  // A single folder is named by its projects, where several are given as a number.
  EXPECT_EQ(acceptConfirmation(), "Shop, Shop Staging leeren?");
  // The toast of the first clean may still show.
  EXPECT_TRUE(waitUntil([&] {
    return shownToastText(toasts, 50) ==
           QStringLiteral("1× Aufräumen eingereiht – Fortschritt im Tab „Warteschlange\".");
  }));
}

TEST_F(ProjectSpaceLive, SaysSoWithoutProjects) {
  loadState();
  show(new ProjectSpacePanel(*state));
  // isVisible() is true only if the parents are shown as well, so the panel has to be in a window
  // by now.
  EXPECT_TRUE(find<QLabel>("spaceNoProjects")->isVisible());
  EXPECT_FALSE(find<QWidget>("spaceList")->isVisible());
  EXPECT_EQ(find<QLabel>("spaceNoProjects")->text(), "Noch keine Projekte angelegt.");
}

TEST(ProjectFolderGroup, OneFolderPerPathWhateverItsSpelling) {
  Project shop{.id = "a", .name = "Shop", .path = "~/apps/shop"};
  Project staging{.id = "b", .name = "Staging", .path = "/Users/x/apps/Shop/"};
  Project blank{.id = "c", .name = "Leer", .path = "  "};
  Project other{.id = "d", .name = "Andere", .path = "/Users/x/apps/andere"};
  // The home folder replaces "~", and case and the trailing slash are ignored, so "a" and "b"
  // share a folder though "d" stands between them. The blank path is left out. Folders come in the
  // order of their first project, with that project's spelling.
  const std::vector<ProjectFolder> folders =
      ProjectFolder::group({shop, blank, other, staging}, "/Users/x");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].path, "/Users/x/apps/shop");
  EXPECT_EQ(folders[0].names().toStdString(), "Shop, Staging");
  EXPECT_EQ(folders[1].names().toStdString(), "Andere");
}

TEST(ProjectSpaceTexts, ConfirmationForOneAndForSeveralFolders) {
  ProjectFolder one{"/a", {Project{.id = "a", .name = "Shop"}}};
  ProjectFolder two{"/b", {Project{.id = "b", .name = "Kasse"}}};
  EXPECT_EQ(ProjectSpacePanel::confirmationTitle({one}).toStdString(), "Shop leeren?");
  EXPECT_EQ(ProjectSpacePanel::confirmationTitle({one, two}).toStdString(),
            "2 Projektordner leeren?");
  // The targets go in with the pods first, yet the text names build/ first: its order doesn't
  // follow the order given here.
  EXPECT_EQ(ProjectSpacePanel::confirmationMessage({one, two}, {"ios_pods", "build"}).toStdString(),
            "Gelöscht wird build/, ios/Pods/ in jedem der 2 Ordner. Alles davon entsteht beim "
            "nächsten Build neu, kostet dann aber Zeit (und bei Pods/Gradle einen Download).");
  EXPECT_EQ(ProjectSpacePanel::confirmationMessage({one}, {"dart_tool"}).toStdString(),
            "Gelöscht wird .dart_tool/ in diesem Ordner. Alles davon entsteht beim nächsten Build "
            "neu, kostet dann aber Zeit (und bei Pods/Gradle einen Download).");
}

}  // namespace
}  // namespace anvilo::test
