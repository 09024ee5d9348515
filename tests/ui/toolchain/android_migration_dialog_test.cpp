// The SDK migration dialog against a real backend: a project whose
// compileSdk comes from the Flutter SDK and whose targetSdk is 34, both
// raised to 36 in the build file on disk; the count of the ticked lines; a
// project without Android part.
#include "ui/toolchain/android_migration_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <map>
#include <string>

#include "ui/common/snapshot.h"
#include "ui/toolchain/toolchain_live.h"

namespace anvilo::test {
namespace {

// Keeps the dialog that a test opened and finds its parts by object name. The tests check what is
// shown and what the build file on disk contains.
class MigrationLive : public ToolchainLive {
 protected:
  AndroidMigrationDialog* open(const Project& project) {
    dialog = showAndroidMigrationDialog(window.get(), *state, project);
    return dialog;
  }
  QPushButton* applyButton() {
    return dialog->findChild<QPushButton*>(QStringLiteral("migrationApply"));
  }
  // Joins two sets of labels into one table, since the "label" property of a value or note names
  // its row. A row without a note keeps an empty second part. The map is a copy of what is shown
  // at the time of the call, so call this again after the dialog has reloaded.
  std::map<QString, std::pair<QString, QString>> rows() {
    std::map<QString, std::pair<QString, QString>> found;
    for (QLabel* value : shownAll<QLabel>(dialog, "sdkValue")) {
      found[value->property("label").toString()].first = value->text();
    }
    for (QLabel* note : shownAll<QLabel>(dialog, "sdkNote")) {
      found[note->property("label").toString()].second = note->text();
    }
    return found;
  }

  // Becomes null when the dialog is deleted instead of pointing at freed memory.
  QPointer<AndroidMigrationDialog> dialog;
};

TEST_F(MigrationLive, RaisesBothLevelsTo36InTheBuildFile) {
  const auto folder = writeProject("kunde", true);
  const Project project = storeProject("kunde", folder);
  open(project);
  // The dialog fills only after it has opened, so both edit lines have to be there before the
  // table is read.
  ASSERT_TRUE(waitUntil([&] { return shownAll(dialog, "migrationEdit").size() == 2; }));
  auto table = rows();
  EXPECT_EQ(table[QStringLiteral("compileSdk")],
            std::make_pair(QStringLiteral("flutter.compileSdkVersion"),
                           QStringLiteral("kommt aus dem Flutter-SDK")));
  EXPECT_EQ(table[QStringLiteral("targetSdk")].first, QStringLiteral("34"));
  EXPECT_EQ(table[QStringLiteral("minSdk")],
            std::make_pair(QStringLiteral("21"), QStringLiteral("bleibt unverändert")));
  EXPECT_EQ(table[QStringLiteral("Gradle-Plugin")].first, QStringLiteral("8.7.0"));
  EXPECT_EQ(table[QStringLiteral("Gradle")].first, QStringLiteral("8.3"));
  // AGP 8.7.0 and Gradle 8.3 stand in the way of 36.
  EXPECT_TRUE(shown(dialog, "migrationIssues"));
  EXPECT_EQ(shownAll(dialog, "migrationCheck").size(), 5u);
  EXPECT_EQ(applyButton()->text(), QStringLiteral("2 Zeile(n) ändern"));
  EXPECT_TRUE(applyButton()->isEnabled());
  // Each scheme gets a dialog of its own, which is rejected after its picture. The one in `dialog`
  // stays open with its boxes untouched, and the steps below go on with it.
  inEachScheme([&](const QString& suffix) {
    auto* fresh = showAndroidMigrationDialog(window.get(), *state, project);
    ASSERT_TRUE(waitUntil([&] { return shownAll(fresh, "migrationEdit").size() == 2; }));
    saveSnapshot(*fresh, QStringLiteral("android_migration_dialog_%1").arg(suffix));
    fresh->reject();
  });

  // Clearing one counts one; clearing both disables the button.
  std::vector<QCheckBox*> boxes = shownAll<QCheckBox>(dialog, "migrationEditCheck");
  ASSERT_EQ(boxes.size(), 2u);
  // Both boxes start ticked, as the count of 2 above shows. The two clicks take the count from 2
  // to 1 and then to 0, where the button is disabled.
  boxes[1]->click();
  EXPECT_EQ(applyButton()->text(), QStringLiteral("1 Zeile(n) ändern"));
  boxes[0]->click();
  EXPECT_EQ(applyButton()->text(), QStringLiteral("0 Zeile(n) ändern"));
  EXPECT_FALSE(applyButton()->isEnabled());
  // Ticks both again, because the confirmation below has to speak of two lines.
  boxes[0]->click();
  boxes[1]->click();

  // The click leads to a confirmation first; the toast and the changed file are checked after it
  // has been accepted.
  applyButton()->click();
  const auto [title, message] = acceptConfirmation();
  EXPECT_EQ(title, QStringLiteral("2 Zeile(n) ändern?"));
  EXPECT_EQ(message, QStringLiteral("Die Gradle-Datei wird direkt bearbeitet. Auf einem sauberen "
                                    "Git-Stand lässt sich das mit einem Befehl zurücknehmen."));
  EXPECT_EQ(toastIn(dialog), QStringLiteral("1 Datei(en) geändert."));
  const std::string build = readFile(folder / "android" / "app" / "build.gradle");
  // Indentation and line end are part of the search, so each line must keep its place in the block
  // and end right after the number: "compileSdk 360" would not match.
  EXPECT_NE(build.find("    compileSdk 36\n"), std::string::npos) << build;
  EXPECT_NE(build.find("        targetSdk 36\n"), std::string::npos) << build;
  EXPECT_NE(build.find("        minSdk 21\n"), std::string::npos) << build;
  // The status read anew: nothing left to raise, and what was changed.
  auto* nothing = await<QLabel>(dialog, "migrationNothing");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->text(),
            QStringLiteral("Nichts zu tun – das Projekt zielt bereits auf 36 oder höher."));
  auto* file = await<QLabel>(dialog, "migrationChangedFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->text(), QStringLiteral("android/app/build.gradle"));
  EXPECT_FALSE(applyButton()->isEnabled());
  EXPECT_TRUE(dialog->isVisible());
}

// A plan made from an earlier state of the file must not overwrite newer content. Both planned
// lines are changed on disk before the button is clicked, so neither is found as it was read.
TEST_F(MigrationLive, AStaleLineIsLeftAlone) {
  const auto folder = writeProject("kunde", true);
  open(storeProject("kunde", folder));
  ASSERT_TRUE(waitUntil([&] { return shownAll(dialog, "migrationEdit").size() == 2; }));
  // Edited by hand after the status was read.
  const std::string edited = readFile(folder / "android/app/build.gradle");
  std::string changed = edited;
  // The text has to be present, since replace() throws std::out_of_range when find() returns npos.
  // The new value of 35 is neither the one that was read nor the target of 36.
  changed.replace(changed.find("compileSdk flutter.compileSdkVersion"),
                  std::string("compileSdk flutter.compileSdkVersion").size(), "compileSdk 35");
  changed.replace(changed.find("targetSdk 34"), std::string("targetSdk 34").size(), "targetSdk 35");
  // This is the same file as the one read through `folder`, addressed relative to the projects
  // directory.
  projects.write("kunde/android/app/build.gradle", changed);
  applyButton()->click();
  acceptConfirmation();
  EXPECT_EQ(toastIn(dialog),
            QStringLiteral("Nichts geändert – die Datei sieht anders aus als beim Einlesen."));
  // Compares the whole file, so a partial edit would be noticed as well.
  EXPECT_EQ(readFile(folder / "android/app/build.gradle"), changed);
  // The plan follows the file as it is now.
  ASSERT_TRUE(waitUntil([&] { return rows()[QStringLiteral("targetSdk")].first == "35"; }));
}

TEST_F(MigrationLive, AProjectWithoutAndroidHasOnlyTheBanner) {
  // The second argument of writeProject leaves out the Android part, so there is no build file
  // from which edits or checks could be made.
  open(storeProject("web", writeProject("web", false)));
  ASSERT_TRUE(await(dialog, "migrationNoBuildFile"));
  EXPECT_EQ(shownAll(dialog, "migrationEdit").size(), 0u);
  EXPECT_EQ(shown(dialog, "migrationCheck"), nullptr);
  EXPECT_FALSE(applyButton()->isEnabled());
}

}  // namespace
}  // namespace anvilo::test
