// The clean-up tab over a real backend: the automatic clean's switch and
// chips as stored settings, the retention clean-up of old artifacts and logs
// on disk (fields, preview, deletion), and the machine's caches in a fixture
// home with a fake xcrun (scan, recommended choice, the queue's guard,
// deletion, rescan); snapshots of the whole tab light and dark.
#include "ui/cleanup/cleanup_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>

#include "core/text_paths.h"
#include "ui/cleanup/auto_clean_section.h"
#include "ui/cleanup/cleanup_live.h"
#include "ui/cleanup/cleanup_section.h"
#include "ui/cleanup/number_field.h"
#include "ui/cleanup/system_cleanup_panel.h"
#include "ui/common/named_children.h"
#include "ui/common/snapshot.h"
#include "ui/log/toggle_chip.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two simulator runtimes (an old iOS one to recommend) and no orphaned
// devices; "runtime delete" is noted in the calls.
constexpr std::string_view kXcrun = R"(if [ "$1 $2" = "simctl list" ]; then
  echo '{"devices": {}}'
elif [ "$1 $2 $3" = "simctl runtime list" ]; then
  cat <<'JSON'
{
  "A1": {"identifier": "A1", "platformIdentifier": "com.apple.platform.iphonesimulator",
         "version": "16.4", "build": "20E247", "sizeBytes": 6000000000, "deletable": true},
  "B2": {"identifier": "B2", "platformIdentifier": "com.apple.platform.iphonesimulator",
         "version": "17.5", "build": "21F79", "sizeBytes": 7000000000, "deletable": true}
}
JSON
fi
exit 0
)";

// Sets the time stamp of the path itself. For a folder this has to follow the writing of its
// files, because a new entry would set the folder's time to now again.
void ageBy(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// A day as 24 hours, so that 400 * kDay is a duration of 9600 hours that ageBy() can subtract
// directly.
constexpr std::chrono::hours kDay(24);

// Adds a second home to the fixture. live->home() holds projects, artifacts and logs, while
// machine stands in for the user's home with the caches of Xcode, Gradle and pub. Tests write
// their files and projects first, then call openTab(), and compare what the tab shows with the
// backend's settings and the files on disk.
class CleanupTabLive : public CleanupLive {
 protected:
  // SetUp() calls this for the argument of LiveBackend's constructor, so environment, cache files
  // and fake xcrun are in place before the backend exists.
  BackendOptions options() override {
    // The machine's caches live in a home of their own, found by the backend
    // as it finds the user's; its tools come first on PATH.
    const std::filesystem::path xcrun = tools.add("xcrun", kXcrun);
    env.set("HOME", machine.path().c_str());
    // Values from the machine that runs the test could lead the scan to SDKs and caches outside
    // the fixture home.
    env.set("ANDROID_HOME", nullptr);
    env.set("ANDROID_SDK_ROOT", nullptr);
    env.set("FVM_CACHE_PATH", nullptr);
    env.set("PATH", tools.pathWithSystem().c_str());
    const auto write = [&](const std::string& file, size_t kib) {
      machine.write(file, std::string(kib * 1024, 'x'));
    };
    write("Library/Developer/Xcode/DerivedData/Runner-abc/Build/Intermediates.noindex/a.o", 200);
    write("Library/Caches/CocoaPods/Pods/Release/Firebase.tar", 50);
    // Two distributions, so that the scan has an older one to recommend (7.5) and a newer one to
    // leave alone (8.7).
    write(".gradle/wrapper/dists/gradle-7.5-all/abc/gradle-7.5.zip", 100);
    write(".gradle/wrapper/dists/gradle-8.7-bin/def/gradle-8.7.zip", 60);
    write(".pub-cache/hosted/pub.dev/http-1.2.0/lib/http.dart", 30);
    BackendOptions options;
    // Names the fake by its full path, so the runtimes that are listed and deleted are the two in
    // its answer and not those of the machine.
    options.state.xcrunProgram = xcrun.string();
    return options;
  }

  // The retention fixtures: three run folders of one preset (400 and 200
  // days old and new) and two logs (100 days old and new).
  void writeRunsAndLogs() {
    const fs::path root = home() / "artefakte/kunde/apk";
    for (const char* run : {"lauf-1", "lauf-2", "lauf-3"}) {
      home().write("artefakte/kunde/apk/" + std::string(run) + "/app-release.apk",
                   std::string(8192, 'a'));
    }
    // Ages after the files are written. Both old runs are past the 180 days the field starts with,
    // but only this one is past the 300 days set later, which makes the effect of the new limit
    // visible.
    ageBy(root / "lauf-1", 400 * kDay);
    ageBy(root / "lauf-2", 200 * kDay);
    const fs::path logs = live->paths().logsDir();
    // The folder may not exist yet, and writing the logs needs it.
    fs::create_directories(logs);
    writeFile(logs / "alt.log", std::string(4096, 'l'));
    writeFile(logs / "neu.log", "neu\n");
    // 100 days is just past the 90 that the preview names as the limit for logs.
    ageBy(logs / "alt.log", 100 * kDay);
  }

  // loadState() has to come first: it creates the state the tab is built on and the layout that
  // show() puts it into. The tall window gives room for all sections.
  CleanupTab* openTab() {
    loadState(QSize(1280, 1600));
    return show(new CleanupTab(*state));
  }

  // Asks the backend and not the client's mirror, so a test can tell a stored setting from one
  // that is merely shown.
  AppSettings backendSettings() {
    return AppSettings::fromJson(live->request("GET", "/settings").json());
  }

  static QString bytes(int64_t value) { return QString::fromStdString(formatBytes(value)); }

  // Null while the button does not exist. Tests use that to wait for "systemDelete", which appears
  // once the scan is shown.
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }

  // The whole tab made anew in each scheme, at the window's full height,
  // once its scan is shown; `then` acts on it first.
  void snapshotTab(const QString& name, const std::function<void(CleanupTab*)>& then) {
    snapshotEach(
        name, QSize(1280, 1600),
        [&](QWidget& frame) {
          // The frame has no layout, so the tab gets its size by hand.
          auto* tab = new CleanupTab(*state, &frame);
          tab->resize(frame.size());
          return tab;
        },
        [&](QWidget* view) {
          auto* tab = static_cast<CleanupTab*>(view);
          // Before the scan is shown, the buttons that `then` presses may not exist.
          if (tab->findChild<QPushButton*>(QStringLiteral("systemDelete")) == nullptr) return false;
          // waitUntil() can call this check many times. The property on the tab lets `then` run
          // once per tab, and the tab of the next scheme starts without it.
          if (tab->property("acted").isNull()) {
            then(tab);
            tab->setProperty("acted", true);
          }
          return true;
        });
  }

  // Holds the cache files and is the HOME that options() sets.
  TempDir machine;
};

TEST_F(CleanupTabLive, TheAutomaticCleanStoresItsSwitchAndTargetsInOrder) {
  openTab();
  auto* toggle = find<QCheckBox>("autoCleanSwitch");
  auto* build = find<ToggleChip>("autoCleanChip:build");
  auto* dartTool = find<ToggleChip>("autoCleanChip:dart_tool");
  ASSERT_TRUE(toggle && build && dartTool);
  // Off: the stored targets show but cannot change, and no warning.
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(build->isChecked());
  EXPECT_FALSE(build->isEnabled());
  EXPECT_FALSE(find<QLabel>("autoCleanNoTarget")->isVisible());

  toggle->click();
  ASSERT_TRUE(waitUntil([&] { return backendSettings().autoCleanAfterBuild; }));
  // The stored value alone is not enough: the next click needs the chip itself to be enabled.
  ASSERT_TRUE(waitUntil([&] { return build->isEnabled(); }));
  build->click();
  // Removing the last target is allowed and stores an empty list. The switch stays on, and the
  // warning tells the user that nothing will be cleaned.
  ASSERT_TRUE(waitUntil([&] { return backendSettings().autoCleanTargets.empty(); }));
  EXPECT_TRUE(waitUntil([&] { return find<QLabel>("autoCleanNoTarget")->isVisible(); }));
  EXPECT_EQ(find<QLabel>("autoCleanNoTarget")->text(),
            "Kein Ziel gewählt – es wird nichts aufgeräumt.");
  dartTool->click();
  // The click on build has to add to a choice that already holds dart_tool, so this one must have
  // settled first.
  ASSERT_TRUE(waitUntilSteady([&] { return dartTool->isChecked(); }));
  build->click();
  EXPECT_TRUE(waitUntil([&] {
    // dart_tool was clicked first, yet build is stored first: the order is that of the target
    // table, not of the clicks.
    return backendSettings().autoCleanTargets == std::vector<std::string>{"build", "dart_tool"};
  }));
  EXPECT_TRUE(waitUntil([&] { return !find<QLabel>("autoCleanNoTarget")->isVisible(); }));
  // Adding ios_pods drops the unknown "x" and sorts the rest into table order, so android_build
  // moves from first to last.
  EXPECT_EQ(AutoCleanSection::toggledTargets({"android_build", "x", "build"}, "ios_pods", true),
            (std::vector<std::string>{"build", "ios_pods", "android_build"}));
}

TEST_F(CleanupTabLive, PreviewsAndDeletesOldArtifactsAndLogs) {
  writeRunsAndLogs();
  openTab();
  auto* days = find<NumberField>("retentionArtifactDays");
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->field()->text(), "180");
  // Zero, a negative number and a word change nothing; blanks around a
  // number are fine.
  for (const char* refused : {"0", "-3", "viele"}) {
    retype(days->field(), QString::fromLatin1(refused));
    pressKey(days->field(), Qt::Key_Return);
  }
  // Gives a request sent by mistake time to arrive. Without it the check below could pass too
  // early.
  live->settle();
  EXPECT_EQ(backendSettings().keepArtifactDays, 180);
  // 300 lies between the ages of the two old runs, 200 and 400 days, so the preview has to find
  // exactly one of them.
  retype(days->field(), QStringLiteral("  300 "));
  pressKey(days->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return backendSettings().keepArtifactDays == 300; }));
  // The preview is pressed only when backend and client agree on the new limit.
  ASSERT_TRUE(waitUntil([&] { return state->settings().state().keepArtifactDays == 300; }));
  EXPECT_FALSE(button("retentionDelete")->isVisible());

  button("retentionPreview")->click();
  auto* section = find<CleanupSection>("cleanupSection");
  ASSERT_TRUE(waitUntil([&] { return section->candidates().has_value(); }, 20000));
  // The run older than 300 days, then the old log; the 200 days old run stays.
  const std::vector<CleanupCandidate>& found = *section->candidates();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, (home() / "artefakte/kunde/apk/lauf-1").string());
  // The reason names the limit that applied: the 300 just entered for artifacts, the untouched 90
  // for logs.
  EXPECT_EQ(found[0].reason, "älter als 300 Tage");
  EXPECT_EQ(found[1].path, (live->paths().logsDir() / "alt.log").string());
  EXPECT_EQ(found[1].reason, "älter als 90 Tage");
  std::vector<QString> shown;
  for (QLabel* path : find<QWidget>("retentionList")->findChildren<QLabel*>("retentionPath")) {
    shown.push_back(path->text());
  }
  // The candidate keeps the full path, while the row shortens the home to "~".
  EXPECT_EQ(shown.front(), "~/artefakte/kunde/apk/lauf-1");
  auto* remove = button("retentionDelete");
  EXPECT_TRUE(remove->isVisible());
  EXPECT_EQ(remove->text(), "2 Einträge löschen");
  // These tabs press just the preview. The files stay, and the tab under test keeps its own
  // candidates for the deletion below.
  snapshotTab(QStringLiteral("cleanup_tab_retention"), [](CleanupTab* tab) {
    tab->findChild<QPushButton*>(QStringLiteral("retentionPreview"))->click();
  });

  remove->click();
  EXPECT_EQ(acceptConfirmation(), "2 Einträge löschen?");
  EXPECT_EQ(toastText(), "Gelöscht.");
  // After the deletion the list would name paths that are gone, so it is dropped and the button
  // hides until the next preview.
  EXPECT_FALSE(section->candidates().has_value());
  EXPECT_FALSE(remove->isVisible());
  EXPECT_FALSE(fs::exists(home() / "artefakte/kunde/apk/lauf-1"));
  EXPECT_FALSE(fs::exists(live->paths().logsDir() / "alt.log"));
  // Past the former limit of 180 days but within 300: its survival shows that the deletion follows
  // the entered value.
  EXPECT_TRUE(fs::exists(home() / "artefakte/kunde/apk/lauf-2"));
  EXPECT_TRUE(fs::exists(live->paths().logsDir() / "neu.log"));

  // Nothing left to find.
  button("retentionPreview")->click();
  // An empty list is a value too: it means "looked and found nothing", unlike the empty optional
  // before a preview.
  ASSERT_TRUE(waitUntil([&] { return section->candidates().has_value(); }, 20000));
  EXPECT_TRUE(find<QLabel>("retentionNothing")->isVisible());
  EXPECT_EQ(find<QLabel>("retentionNothing")->text(), "Nichts zu löschen.");
  EXPECT_FALSE(remove->isVisible());
}

TEST_F(CleanupTabLive, AFailedPreviewEndsTheBusyStateAndSaysWhy) {
  openTab();
  // Refuses the preview of the logs alone. One failed half is enough for the whole preview to be
  // reported as failed.
  transport->refuse("POST", "/cleanup/logs/preview",
                    ApiException(500, "Der Log-Ordner ist nicht lesbar."));
  button("retentionPreview")->click();
  ASSERT_TRUE(waitUntil([&] { return find<QLabel>("retentionFailure") != nullptr; }, 20000));
  EXPECT_EQ(find<QLabel>("retentionFailure")->text(),
            "Vorschau fehlgeschlagen: Der Log-Ordner ist nicht lesbar.");
  // The user can try again at once, without reopening the tab.
  EXPECT_TRUE(button("retentionPreview")->isEnabled());
  EXPECT_FALSE(find<CleanupSection>("cleanupSection")->busy());
}

TEST_F(CleanupTabLive, ScansTheMachineAndDeletesTheRecommendedItems) {
  openTab();
  auto* panel = find<SystemCleanupPanel>("systemCleanupPanel");
  ASSERT_TRUE(waitUntil([&] { return button("systemDelete") != nullptr; }, 30000));
  ASSERT_NE(find<QWidget>("groupCard:xcode"), nullptr);
  ASSERT_NE(find<QWidget>("groupCard:android"), nullptr);
  ASSERT_NE(find<QWidget>("groupCard:flutter"), nullptr);

  // Measured now, because the folders are gone by the time the toast names the sum.
  const int64_t derived = duBytes(machine / "Library/Developer/Xcode/DerivedData");
  const int64_t gradle75 = duBytes(machine / ".gradle/wrapper/dists/gradle-7.5-all");
  // The runtime has no files here. Its size is the one the fake xcrun lists for A1.
  const int64_t oldRuntime = 6000000000;
  const int64_t recommended = derived + gradle75 + oldRuntime;
  auto* choose = button("systemRecommended");
  // The three are DerivedData, Gradle 7.5 and runtime A1. The CocoaPods and pub caches, Gradle 8.7
  // and runtime B2 are found but not recommended.
  EXPECT_EQ(choose->text(), QStringLiteral("Empfohlene wählen (3, %1)").arg(bytes(recommended)));
  EXPECT_FALSE(button("systemClear")->isEnabled());
  EXPECT_FALSE(button("systemDelete")->isEnabled());
  EXPECT_EQ(button("systemDelete")->text(), QStringLiteral("0 löschen (0 B)"));

  // The old runtime is deleted by its command, which its row shows.
  QWidget* runtime = find<QWidget>("systemItem:sim-runtime:A1");
  ASSERT_NE(runtime, nullptr);
  const QString detail = runtime->findChild<QLabel*>(QStringLiteral("systemItemDetail"))->text();
  // Compares the start and the end only, because the command begins with the fake's path in a
  // temporary folder.
  EXPECT_TRUE(detail.startsWith(QStringLiteral("Ältere Runtime.")) &&
              detail.contains(QStringLiteral("\n")) &&
              detail.endsWith(QStringLiteral("simctl runtime delete A1")))
      << detail.toStdString();
  EXPECT_NE(runtime->findChild<QWidget*>(QStringLiteral("systemItemRecommended")), nullptr);

  choose->click();
  EXPECT_EQ(panel->selection(),
            (std::set<std::string>{"xcode-derived-data", "gradle:7.5", "sim-runtime:A1"}));
  EXPECT_EQ(button("systemDelete")->text(),
            QStringLiteral("3 löschen (%1)").arg(bytes(recommended)));
  EXPECT_TRUE(button("systemDelete")->isEnabled());
  // Each pictured tab has a panel and a choice of its own, so the selection checked above still
  // holds for the deletion.
  snapshotTab(QStringLiteral("cleanup_tab_system"), [](CleanupTab* tab) {
    tab->findChild<QPushButton*>(QStringLiteral("systemRecommended"))->click();
  });

  button("systemDelete")->click();
  EXPECT_EQ(acceptConfirmation(),
            QStringLiteral("3 Einträge löschen (%1)?").arg(bytes(recommended)));
  // The sum includes the 6000000000 bytes of the runtime, although no file of that size was
  // removed.
  EXPECT_EQ(toastText(), bytes(recommended) + QStringLiteral(" freigegeben."));
  EXPECT_FALSE(fs::exists(machine / "Library/Developer/Xcode/DerivedData"));
  EXPECT_FALSE(fs::exists(machine / ".gradle/wrapper/dists/gradle-7.5-all"));
  EXPECT_TRUE(fs::exists(machine / ".gradle/wrapper/dists/gradle-8.7-bin"));
  bool runtimeDeleted = false;
  // With no file to look for, the deletion of the runtime shows in the calls the fake recorded.
  for (const auto& call : tools.calls("xcrun")) {
    runtimeDeleted =
        runtimeDeleted || call == std::vector<std::string>{"simctl", "runtime", "delete", "A1"};
  }
  EXPECT_TRUE(runtimeDeleted);

  // The scan comes again, without what went; nothing is chosen.
  EXPECT_TRUE(panel->selection().empty());
  ASSERT_TRUE(waitUntil(
      [&] {
        // Waits for the 8.7 row as well: a missing 7.5 row alone could just mean that the new scan
        // is not shown yet. The fake goes on listing A1, so the runtimes cannot serve as the sign.
        return button("systemDelete") && find<QWidget>("systemItem:gradle:8.7") != nullptr &&
               find<QWidget>("systemItem:gradle:7.5") == nullptr;
      },
      30000));
}

TEST_F(CleanupTabLive, ARunningBuildHoldsTheDeletionBackButNotTheChoice) {
  const fs::path folder = writeFlutterFolder("projekte/kunde");
  storeProject("kunde", "Kunde", folder.string());
  // Keeps the fake build running until the file is removed, so the queue stays occupied through
  // the checks and the pictures.
  home().write("projekte/kunde/warten", "");
  openTab();
  ASSERT_TRUE(waitUntil([&] { return button("systemDelete") != nullptr; }, 30000));
  startLivePreset(*live, "kunde");
  ASSERT_TRUE(waitUntil([&] { return find<QWidget>("systemQueueBanner")->isVisible(); }));
  button("systemRecommended")->click();
  // Enabled because there is a choice to clear, which shows that choosing works during a build.
  EXPECT_TRUE(button("systemClear")->isEnabled());
  // Three items are chosen, so it is the running build that holds the button back.
  EXPECT_FALSE(button("systemDelete")->isEnabled());
  EXPECT_TRUE(button("systemRescan")->isEnabled());
  snapshotTab(QStringLiteral("cleanup_tab_busy"), [](CleanupTab* tab) {
    tab->findChild<QPushButton*>(QStringLiteral("systemRecommended"))->click();
  });
  fs::remove(folder / "warten");
  // Nothing is clicked in between: the choice made during the build survives and can be deleted
  // once the queue is free.
  EXPECT_TRUE(waitUntil([&] { return button("systemDelete")->isEnabled(); }, 30000));
  EXPECT_FALSE(find<QWidget>("systemQueueBanner")->isVisible());
}

TEST(SystemCleanupTexts, TwelveTitlesAtMostAndTheRestCounted) {
  std::vector<SystemCleanItem> items;
  // Thirteen is one more than the limit: twelve titles are listed and 13 - 12 = 1 is counted in
  // the closing line.
  for (int i = 1; i <= 13; ++i)
    items.push_back(SystemCleanItem{.title = "Teil " + std::to_string(i)});
  const QString thirteen = SystemCleanupPanel::confirmationMessage(items);
  EXPECT_TRUE(thirteen.startsWith(QStringLiteral("• Teil 1\n• Teil 2\n")));
  EXPECT_TRUE(
      thirteen.contains(QStringLiteral("• Teil 12\n… und 1 weitere\n\nDas ist endgültig.")));
  EXPECT_FALSE(thirteen.contains(QStringLiteral("Teil 13")));
  // Exactly at the limit all titles fit, and the line with the rest must disappear instead of
  // counting 0.
  items.pop_back();
  const QString twelve = SystemCleanupPanel::confirmationMessage(items);
  EXPECT_TRUE(
      twelve.contains(QStringLiteral("• Teil 12\n\nDas ist endgültig. Was gebraucht wird, "
                                     "laden Xcode, Gradle oder fvm beim nächsten Mal neu "
                                     "herunter.")));
  EXPECT_FALSE(twelve.contains(QStringLiteral("weitere")));
}

TEST(CleanupToasts, FirstThreeErrorLinesEachWithItsSeparator) {
  const std::vector<std::string> four = {"a", "b", "c", "d"};
  // The fourth error is cut without a hint. This toast joins with commas, the one of the system
  // panel with semicolons.
  EXPECT_EQ(CleanupSection::deletionToast(four).toStdString(), "Mit Fehlern gelöscht: a, b, c");
  // With errors the freed size is left out, although 2048 bytes are passed.
  EXPECT_EQ(SystemCleanupPanel::deletionToast(2048, four).toStdString(),
            "Mit Fehlern gelöscht: a; b; c");
  EXPECT_EQ(CleanupSection::deletionToast({}).toStdString(), "Gelöscht.");
  // 1536 / 1024 = 1.5, so sizes are counted in steps of 1024.
  EXPECT_EQ(SystemCleanupPanel::deletionToast(1536, {}).toStdString(), "1.5 KB freigegeben.");
}

TEST(NumberFieldInput, OnlyWholeNumbersAboveZeroCount) {
  EXPECT_EQ(NumberField::accepted(QStringLiteral(" 12 ")), std::optional<int64_t>(12));
  // "1.5" is refused, not cut to 1, and an empty field counts as no number rather than as zero.
  for (const char* refused : {"0", "-1", "1.5", "", "zehn"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(NumberField::accepted(QString::fromLatin1(refused)));
  }
}

}  // namespace
}  // namespace anvilo::test
