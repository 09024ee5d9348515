// The versions dialog against a real backend: a project whose Gradle is too
// old for its Android Gradle plugin and for the JDK 21 that the fake flutter
// doctor names; its version table, its findings, a line edit written to the
// file on disk, a command fix queued as a run, and a project without an
// Android part.
#include "ui/toolchain/toolchain_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <map>
#include <string>

#include "ui/common/snapshot.h"
#include "ui/toolchain/toolchain_live.h"

namespace anvilo::test {
namespace {

// Holds the dialog under test and reads its table and cards through object names and properties.
// `closed` records that the callback given to the dialog has run.
class ToolchainDialogLive : public ToolchainLive {
 protected:
  ToolchainCompatDialog* open(const Project& project) {
    // The callback writes to this fixture through `this`, so it must not run after the fixture is
    // gone.
    dialog = showToolchainCompatDialog(window.get(), *state, project, [this] { closed = true; });
    return dialog;
  }

  // The version table's rows, label to value and note.
  std::map<QString, std::pair<QString, QString>> rows() {
    std::map<QString, std::pair<QString, QString>> found;
    QWidget* table = shown(dialog, "versionTable");
    // Gives an empty map instead of failing, so that rows() can be polled while the table is not
    // there yet.
    if (table == nullptr) return found;
    for (QLabel* label : table->findChildren<QLabel*>(QStringLiteral("versionLabel"))) {
      // The lookup alone creates the row with an empty value and note. A row with neither
      // therefore still counts in the size of the map.
      found[label->text()];
    }
    // Values and notes name their row in the "label" property, whereas the row label itself
    // carries the name as its text.
    for (QLabel* value : table->findChildren<QLabel*>(QStringLiteral("versionValue"))) {
      found[value->property("label").toString()].first = value->text();
    }
    for (QLabel* note : table->findChildren<QLabel*>(QStringLiteral("versionNote"))) {
      found[note->property("label").toString()].second = note->text();
    }
    return found;
  }

  // Returns the first shown card with exactly this id. nullptr means that there is none, which the
  // tests also use to check that a finding has gone.
  QWidget* card(const char* findingId) {
    for (QWidget* each : shownAll(dialog, "findingCard")) {
      if (each->property("findingId").toString() == QLatin1String(findingId)) return each;
    }
    return nullptr;
  }

  // Waits until the JDK probe has answered and its findings are shown.
  bool environmentShown() {
    // A missing spinner alone could also mean that the probe has not started to show, so the
    // finding it leads to is required as well. This suits only projects that get this finding,
    // such as one with Gradle 8.3 under JDK 21; for others the wait ends with false.
    return waitUntil([&] {
      return shown(dialog, "versionJdkSpinner") == nullptr && card("jdk_too_new") != nullptr;
    });
  }

  // Becomes null by itself when the dialog is deleted.
  QPointer<ToolchainCompatDialog> dialog;
  bool closed = false;
};

TEST_F(ToolchainDialogLive, ShowsThePinsAndWritesAGradleEditToTheFile) {
  const auto folder = writeProject("kunde", true);
  const Project project = storeProject("kunde", folder);
  open(project);
  ASSERT_TRUE(await(dialog, "versionTable"));
  ASSERT_TRUE(environmentShown());

  auto table = rows();
  EXPECT_EQ(table[QStringLiteral("Flutter (.fvmrc)")].first, QStringLiteral("3.35.2"));
  // The note gives the place where the version was read, as path and line: ":3" is the third line
  // of the wrapper properties.
  EXPECT_EQ(table[QStringLiteral("Gradle")],
            std::make_pair(QStringLiteral("8.3"),
                           QStringLiteral("android/gradle/wrapper/gradle-wrapper.properties:3")));
  EXPECT_EQ(table[QStringLiteral("Android-Gradle-Plugin")],
            std::make_pair(QStringLiteral("8.7.0"), QStringLiteral("android/settings.gradle:6")));
  EXPECT_EQ(table[QStringLiteral("Kotlin")].first, QStringLiteral("1.9.0"));
  // Only the start is compared, so the test does not depend on the full version number.
  EXPECT_TRUE(table[QStringLiteral("JDK für Gradle")].first.startsWith(QStringLiteral("21")));
  EXPECT_TRUE(
      table[QStringLiteral("JDK für Gradle")].second.startsWith(QStringLiteral("flutter doctor")));
  // Uses contains() because operator[] would insert the missing row. The "Android" row stands in
  // only when a project has no Android part, as the last test shows.
  EXPECT_FALSE(table.contains(QStringLiteral("Android")));
  // The plan knows a newer release.
  ASSERT_TRUE(waitUntil([&] {
    return rows()[QStringLiteral("Flutter (.fvmrc)")].second ==
           QStringLiteral("neueste stabile: 3.38.5");
  }));
  // The card is used again after the snapshots, which is possible because they work on dialogs of
  // their own.
  QWidget* gradle = card("gradle_too_old_for_agp");
  ASSERT_TRUE(gradle);
  EXPECT_EQ(shown(dialog, "findingsFine"), nullptr);
  inEachScheme([&](const QString& suffix) {
    // Opened without a callback, so rejecting it leaves `closed` as it was.
    auto* fresh = showToolchainCompatDialog(window.get(), *state, project);
    ASSERT_TRUE(waitUntil([&] { return shown(fresh, "findingCard") != nullptr; }));
    // The result is not checked: a spinner that still turns would affect only the picture.
    waitUntil([&] { return shown(fresh, "versionJdkSpinner") == nullptr; });
    saveSnapshot(*fresh, QStringLiteral("toolchain_dialog_%1").arg(suffix));
    fresh->reject();
  });

  // The first fix of the Gradle finding raises the wrapper's version.
  auto* apply = gradle->findChild<QPushButton*>(QStringLiteral("fixApply"));
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->text(), QStringLiteral("Zeile ändern"));
  apply->click();
  const auto [title, message] = acceptConfirmation();
  EXPECT_TRUE(title.startsWith(QStringLiteral("„"))) << title.toStdString();
  EXPECT_EQ(message,
            QStringLiteral("Geändert wird android/gradle/wrapper/gradle-wrapper.properties "
                           "– genau die gezeigte Zeile. Hat sich die Datei seit der "
                           "Prüfung geändert, bleibt sie unangetastet."));
  EXPECT_EQ(toastIn(dialog), QStringLiteral("1 Datei(en) geändert."));
  const std::string wrapper =
      readFile(folder / "android" / "gradle" / "wrapper" / "gradle-wrapper.properties");
  // The old archive name must be gone, but the version that replaces it is left open. The next
  // check shows that another line of the file survived the edit.
  EXPECT_EQ(wrapper.find("gradle-8.3-all.zip"), std::string::npos) << wrapper;
  EXPECT_NE(wrapper.find("distributionBase=GRADLE_USER_HOME\n"), std::string::npos);
  // The dialog read the files anew: the Gradle row shows the new version.
  ASSERT_TRUE(waitUntil([&] { return rows()[QStringLiteral("Gradle")].first != "8.3"; }));
  // Looked up only after the row has changed; earlier, the card from the previous reading could
  // still be found.
  EXPECT_EQ(card("gradle_too_old_for_agp"), nullptr);
}

TEST_F(ToolchainDialogLive, QueuesACommandFixAsARunOfTheProject) {
  const auto folder = writeProject("kunde", true);
  const Project project = storeProject("kunde", folder);
  open(project);
  ASSERT_TRUE(await(dialog, "versionTable"));
  ASSERT_TRUE(environmentShown());
  // Some finding of the JDK offers commands.
  QPushButton* run = nullptr;
  // Holds a copy of the text, so the comparison at the end does not need the label to exist still.
  QString fixLabel;
  for (QWidget* block : shownAll(dialog, "fixBlock")) {
    auto* button = block->findChild<QPushButton*>(QStringLiteral("fixRun"));
    // Keeps the first block that has a run button and passes over blocks without one.
    if (run == nullptr && button != nullptr) {
      run = button;
      fixLabel = block->findChild<QLabel*>(QStringLiteral("fixLabel"))->text();
    }
  }
  ASSERT_TRUE(run) << "no command fix";
  // Counted before the click, so that exactly one additional run is expected whatever was queued
  // earlier.
  const size_t before = runs().size();
  run->click();
  const auto [title, message] = acceptConfirmation();
  EXPECT_TRUE(title.endsWith(QStringLiteral("\" ausführen?"))) << title.toStdString();
  EXPECT_TRUE(message.startsWith(QStringLiteral("Das führt ")));
  EXPECT_TRUE(message.endsWith(QStringLiteral(
      " aus. Der Fortschritt steht im Tab „Warteschlange\"; danach hier „Neu prüfen\".")));
  EXPECT_EQ(toastIn(dialog), QStringLiteral("Eingereiht."));
  ASSERT_TRUE(waitUntil([&] { return runs().size() == before + 1; }));
  // The wait above guarantees at least one run, which front() needs.
  const Json queued = runs().front();
  EXPECT_EQ(queued["projectId"], "kunde");
  // A repair job named after the fix.
  EXPECT_EQ(queued["kind"], "fix");
  EXPECT_EQ(jsonStringOr(jsonAt(queued, "presetName"), ""), fixLabel.toStdString());
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ToolchainDialogLive, AProjectWithoutAndroidShowsOnlyTheFlutterRows) {
  const auto folder = writeProject("web", false);
  open(storeProject("web", folder));
  ASSERT_TRUE(await(dialog, "versionTable"));
  // Waits for the wording and not just for the label, because its presence alone does not say that
  // everything fits.
  ASSERT_TRUE(waitUntil([&] {
    auto* fine = shown<QLabel>(dialog, "findingsFine");
    return fine != nullptr && fine->text() == QStringLiteral("Alles passt zusammen.");
  }));
  auto table = rows();
  // The two rows are Flutter and the Android placeholder. The size has to be checked before the
  // lookup below, since operator[] adds a missing key and would change the count.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table[QStringLiteral("Android")],
            std::make_pair(QStringLiteral("—"),
                           QStringLiteral("kein android/-Ordner mit Gradle-Wrapper")));
  EXPECT_EQ(shown(dialog, "jdkUnknownBanner"), nullptr);
  // The callback from open() sets `closed`. Waiting for it allows the callback to run after
  // click() has returned.
  dialog->findChild<QPushButton*>(QStringLiteral("toolchainClose"))->click();
  EXPECT_TRUE(waitUntil([&] { return closed; }));
}

}  // namespace
}  // namespace anvilo::test
