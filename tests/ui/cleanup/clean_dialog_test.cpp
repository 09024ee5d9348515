// The clean dialog over a real backend and a Flutter folder on disk: the
// targets with the sizes du gives, what a clean frees, the queued clean that
// deletes them through the queue (build/web kept byte for byte), a busy
// project whose clean waits, a folder with nothing in it and a failed
// measurement; snapshots light and dark.
#include "ui/cleanup/clean_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <optional>

#include "core/text_paths.h"
#include "ui/cleanup/cleanup_live.h"
#include "ui/common/snapshot.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// Drives the clean dialog from opening to its outcome against a live backend. Each test stores a
// project and calls loadState() before open(), which looks the project up in the client state and
// ties the dialog's callback to outcome and finished. The test then waits for the rows or the
// message that the measurement brings, reads and clicks widgets by object name, and waits for
// finished before it looks at outcome. There true means a clean was queued and false that the user
// cancelled. Expected sizes come from duBytes() on the same folder.
class CleanDialogLive : public CleanupLive {
 protected:
  // Clears the former result first, so a wait on finished cannot pass on an earlier dialog. It
  // returns as soon as the dialog is visible, which says nothing about the measurement: callers
  // wait for a row or a message themselves.
  CleanDialog* open(const std::string& id) {
    const Project* project = state->config().state().config.projectById(id);
    EXPECT_NE(project, nullptr);
    outcome.reset();
    finished = false;
    show(new QWidget);
    CleanDialog* dialog =
        showCleanDialog(&window, *state, *project, [this](std::optional<bool> queued) {
          outcome = queued;
          finished = true;
        });
    EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    return dialog;
  }

  // A missing label gives an empty text, so the comparison in the test fails with both values
  // instead of crashing.
  static QString textOf(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QString();
  }

  // The size label has the same object name in each row, so the search has to start at the
  // target's row, not at the dialog.
  static QString sizeIn(QWidget* dialog, const char* target) {
    QWidget* row = dialog->findChild<QWidget*>(QStringLiteral("cleanTarget:") + target);
    if (row == nullptr) return {};
    return row->findChild<QLabel*>(QStringLiteral("cleanTargetSize"))->text();
  }

  // Also serves as the sign that the measurement has arrived: it stays null until the target's row
  // exists, and tests poll it after open().
  static QCheckBox* checkOf(QWidget* dialog, const char* target) {
    QWidget* row = dialog->findChild<QWidget*>(QStringLiteral("cleanTarget:") + target);
    return row != nullptr ? row->findChild<QCheckBox*>(QStringLiteral("cleanTargetCheck"))
                          : nullptr;
  }

  static QString bytes(int64_t value) { return QString::fromStdString(formatBytes(value)); }

  // The callback's value is itself optional, so an empty outcome cannot tell "not called yet" from
  // "called without an answer". finished settles that.
  std::optional<bool> outcome;
  bool finished = false;
};

TEST_F(CleanDialogLive, ShowsTheTargetsAndQueuesACleanThatKeepsTheWebBuild) {
  const fs::path folder = writeFlutterFolder("projekte/kunde");
  storeProject("kunde", "Kunde", folder.string());
  loadState();
  CleanDialog* dialog = open("kunde");
  ASSERT_TRUE(waitUntil([&] { return checkOf(dialog, "build") != nullptr; }, 20000));

  // The folder lies below the home that loadState() gave the client, hence the "~".
  EXPECT_EQ(textOf(dialog, "cleanPath"), "~/projekte/kunde");
  EXPECT_EQ(sizeIn(dialog, "build"), bytes(duBytes(folder / "build")));
  EXPECT_EQ(sizeIn(dialog, "dart_tool"), bytes(duBytes(folder / ".dart_tool")));
  EXPECT_EQ(sizeIn(dialog, "ios_pods"), bytes(duBytes(folder / "ios/Pods")));
  // writeFlutterFolder() makes no android/.gradle. The target keeps its row, but cannot be ticked.
  EXPECT_EQ(sizeIn(dialog, "android_build"), "nicht vorhanden");
  EXPECT_FALSE(checkOf(dialog, "android_build")->isEnabled());
  EXPECT_TRUE(checkOf(dialog, "build")->isChecked());
  EXPECT_FALSE(checkOf(dialog, "dart_tool")->isChecked());

  // flutter clean takes .dart_tool with build/, and build/web stays.
  const int64_t flutterClean =
      duBytes(folder / "build") - duBytes(folder / "build/web") + duBytes(folder / ".dart_tool");
  // By file length that is 96 + 64 KiB of build/ without the 40 KiB web build, plus 48 KiB of
  // .dart_tool, about 208 KiB before du's rounding.
  EXPECT_EQ(textOf(dialog, "cleanFreed"), QStringLiteral("Wird frei: ") + bytes(flutterClean));
  const int64_t total =
      duBytes(folder / "build") + duBytes(folder / ".dart_tool") + duBytes(folder / "ios/Pods");
  // The total counts build/ whole, with the web build that the clean leaves in place, so it
  // exceeds what ticking every target would free.
  EXPECT_EQ(textOf(dialog, "cleanTotal"), QStringLiteral("gesamt ") + bytes(total));
  EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("cleanBusyBanner"))->isVisible());

  auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("cleanConfirm"));
  EXPECT_EQ(confirm->text(), "Leeren");
  // No target chosen: nothing to queue.
  checkOf(dialog, "build")->click();
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_EQ(textOf(dialog, "cleanFreed"), QStringLiteral("Wird frei: ") + bytes(0));
  checkOf(dialog, "ios_pods")->click();
  // ios/Pods needs no flutter clean, so neither build/ nor .dart_tool counts here.
  EXPECT_EQ(textOf(dialog, "cleanFreed"),
            QStringLiteral("Wird frei: ") + bytes(duBytes(folder / "ios/Pods")));
  checkOf(dialog, "build")->click();
  EXPECT_EQ(textOf(dialog, "cleanFreed"),
            QStringLiteral("Wird frei: ") + bytes(flutterClean + duBytes(folder / "ios/Pods")));
  // The keys are the ticked boxes alone: dart_tool is absent although its bytes are in the freed
  // sum.
  EXPECT_EQ(dialog->chosenKeys(), (std::set<std::string>{"build", "ios_pods"}));
  const Project project = *state->config().state().config.projectById("kunde");
  // The pictures come from dialogs of their own with an empty callback, so rejecting them leaves
  // outcome, finished and the choice above untouched.
  snapshotEach(
      QStringLiteral("clean_dialog"), QSize(1000, 800),
      [&](QWidget& frame) -> QWidget* { return showCleanDialog(&frame, *state, project, {}); },
      [](QWidget* view) { return view->findChild<QWidget*>(QStringLiteral("cleanFreed")); });

  const std::string web = home().read("projekte/kunde/build/web/main.dart.js");
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
  EXPECT_EQ(outcome, std::optional<bool>(true));

  // The clean runs in the queue and deletes what it was asked to.
  std::string runId;
  // The dialog reports that a clean was queued but not its id, so the run is found by its kind.
  ASSERT_TRUE(waitUntil([&] {
    for (const Json& run : backendRuns()) {
      if (jsonStringOr(jsonAt(run, "kind"), "") == "clean")
        runId = jsonStringOr(jsonAt(run, "id"), "");
    }
    return !runId.empty();
  }));
  waitForLiveEnd(*live, runId, std::chrono::seconds(30));
  EXPECT_EQ(liveRunStatus(*live, runId), "success");
  // Checks build/app and not build/, which has to remain as the parent of build/web.
  EXPECT_FALSE(fs::exists(folder / "build/app"));
  EXPECT_FALSE(fs::exists(folder / ".dart_tool"));
  EXPECT_FALSE(fs::exists(folder / "ios/Pods"));
  // The lock file lies beside ios/Pods, not in it, and still goes with that target.
  EXPECT_FALSE(fs::exists(folder / "ios/Podfile.lock"));
  EXPECT_EQ(home().read("projekte/kunde/build/web/main.dart.js"), web);
  EXPECT_TRUE(fs::exists(folder / "pubspec.yaml"));
}

TEST_F(CleanDialogLive, ABusyProjectsCleanWaitsInTheQueue) {
  const fs::path folder = writeFlutterFolder("projekte/kunde");
  storeProject("kunde", "Kunde", folder.string());
  // Has to exist before the preset starts: the fake flutter loops while it finds this file, which
  // keeps the project busy for as long as the test needs.
  home().write("projekte/kunde/warten", "");
  loadState();
  const std::string build = startLivePreset(*live, "kunde");
  // Waits for the client's view of the queue, since the dialog is given the client state and not
  // the backend.
  ASSERT_TRUE(waitUntil([&] { return state->buildQueue().isProjectBusy("kunde"); }));
  CleanDialog* dialog = open("kunde");
  ASSERT_TRUE(waitUntil([&] { return checkOf(dialog, "build") != nullptr; }, 20000));
  auto* banner = dialog->findChild<QWidget*>(QStringLiteral("cleanBusyBanner"));
  EXPECT_TRUE(banner->isVisible());
  auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("cleanConfirm"));
  EXPECT_EQ(confirm->text(), "Zur Warteschlange");
  const Project project = *state->config().state().config.projectById("kunde");
  snapshotEach(
      QStringLiteral("clean_dialog_busy"), QSize(1000, 800),
      [&](QWidget& frame) -> QWidget* { return showCleanDialog(&frame, *state, project, {}); },
      [](QWidget* view) { return view->findChild<QWidget*>(QStringLiteral("cleanFreed")); });
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
  EXPECT_EQ(outcome, std::optional<bool>(true));

  // Behind the running build.
  std::string clean;
  for (const Json& run : backendRuns()) {
    if (jsonStringOr(jsonAt(run, "kind"), "") == "clean")
      clean = jsonStringOr(jsonAt(run, "id"), "");
  }
  ASSERT_FALSE(clean.empty());
  EXPECT_EQ(liveRunStatus(*live, clean), "queued");
  // While the clean is queued, nothing may be deleted under the running build.
  EXPECT_TRUE(fs::exists(folder / "build/app"));
  // Lets the fake build finish, after which the queue can reach the clean.
  fs::remove(folder / "warten");
  waitForLiveEnd(*live, build, std::chrono::seconds(30));
  waitForLiveEnd(*live, clean, std::chrono::seconds(30));
  EXPECT_EQ(liveRunStatus(*live, clean), "success");
  // The build creates build/app again at its end, so its absence shows that the clean ran after
  // the build and not before it.
  EXPECT_FALSE(fs::exists(folder / "build/app"));
}

TEST_F(CleanDialogLive, AnEmptyFolderStillQueuesTheStartChoice) {
  // A pubspec alone: the folder exists, but none of the four targets does, so a message takes the
  // place of the rows.
  home().write("projekte/leer/pubspec.yaml", "name: leer\n");
  storeProject("leer", "Leer", (home() / "projekte/leer").string());
  loadState();
  CleanDialog* dialog = open("leer");
  ASSERT_TRUE(waitUntil(
      [&] { return dialog->findChild<QLabel*>(QStringLiteral("cleanNothing")) != nullptr; },
      20000));
  EXPECT_EQ(textOf(dialog, "cleanNothing"),
            "Hier ist nichts zu holen – der Ordner ist schon leer.");
  EXPECT_EQ(textOf(dialog, "cleanFreed"), QStringLiteral("Wird frei: ") + bytes(0));
  EXPECT_EQ(textOf(dialog, "cleanTotal"), QStringLiteral("gesamt ") + bytes(0));
  auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("cleanConfirm"));
  // Freeing 0 bytes does not lock the button. What counts is that a target is chosen, and the
  // start choice still is.
  EXPECT_TRUE(confirm->isEnabled());
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
  EXPECT_EQ(outcome, std::optional<bool>(true));
}

TEST_F(CleanDialogLive, CancelAndAFailedMeasurement) {
  const fs::path folder = writeFlutterFolder("projekte/kunde");
  storeProject("kunde", "Kunde", folder.string());
  loadState();
  // Goes between loadState(), which makes the transport, and open(), after which the dialog asks
  // for the sizes.
  transport->refuse("GET", "/cleanup/project-space",
                    ApiException(500, "Lesefehler im Projektordner."));
  CleanDialog* dialog = open("kunde");
  ASSERT_TRUE(waitUntil(
      [&] { return dialog->findChild<QLabel*>(QStringLiteral("cleanFailed")) != nullptr; }, 20000));
  EXPECT_EQ(textOf(dialog, "cleanFailed"), "Größe nicht ermittelbar: Lesefehler im Projektordner.");
  // The start choice can still be queued; cancelling queues nothing.
  EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("cleanConfirm"))->isEnabled());
  dialog->findChild<QPushButton*>(QStringLiteral("cleanCancel"))->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(outcome, std::optional<bool>(false));
  // Asks the backend itself, so a run that the client had not heard of yet would show as well.
  EXPECT_TRUE(backendRuns().empty());
}

}  // namespace
}  // namespace anvilo::test
