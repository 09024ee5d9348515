/*
 * Drives the fastlane setup dialog through its real client and a live backend, while shell scripts
 * stand in for the command-line tools. The fixture connects the backend, loads the settings and
 * shows a parent window; a test then registers its fake tools, opens the dialog for a project and
 * waits for the first check to deliver a report. From there it clicks buttons and reads widgets by
 * object name, polling wherever the result arrives asynchronously. Tools have to be registered
 * before the dialog opens, because opening it already starts the check. One last test needs none
 * of this and looks at a static text function.
 */
#include "ui/setup/fastlane_setup_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/commands/command_output_dialog.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Homebrew that "installs" fastlane by writing a fake of it beside itself.
constexpr std::string_view kBrew = R"(case "$1" in
  --version) echo "Homebrew 4.3.0" ;;
  install)
    echo "==> Installing fastlane"
    printf '#!/bin/sh\necho "fastlane 2.220.0"\n' > "$(dirname "$0")/fastlane"
    chmod +x "$(dirname "$0")/fastlane"
    echo "🍺  fastlane was successfully installed!" ;;
esac)";
// Prints the same version line as the script that kBrew writes, for tests that begin with fastlane
// already present.
constexpr std::string_view kFastlane = R"(echo "fastlane 2.220.0")";

class FastlaneSetupDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, which is one reason why
    // it has to cope with a null dialog.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    prepareLiveBuilds(live, tools);
    // The icon font, so that the snapshots show the symbols.
    loadFonts();
    fs::create_directories(folder());
    state = std::make_unique<client::ClientState>(live.sharedClient());
    settledValue(state->settings().load());
    window.resize(1300, 900);
    new ToastHost(&window, std::chrono::seconds(60));
    window.show();
  }

  void TearDown() override {
    // The QPointer turns null once the dialog has been deleted, so a test may close it itself, as
    // the install test does.
    if (dialog) dialog->reject();
    live.settle();
  }

  fs::path folder() const { return live.home() / "projekte" / "demo"; }

  Project project(const Json& upload) const {
    Project project;
    project.id = "demo";
    project.name = "Demo";
    project.path = folder().string();
    project.bundleId = "com.example.app";
    project.uploadConfig = UploadConfig::fromJson(upload);
    return project;
  }

  void open(const Project& project) {
    shownProject = project;
    showFastlaneSetupDialog(&window, *state, project, [this] { ++closed; });
    // The dialog is looked up among the window's children. Hidden ones are passed over, since a
    // dialog rejected earlier in the same test may still be a child when the next one opens.
    for (auto* candidate : window.findChildren<FastlaneSetupDialog*>()) {
      if (candidate->isVisible()) dialog = candidate;
    }
    ASSERT_TRUE(dialog);
  }

  // False after a timeout. A check that fails leaves no report, so for that case wait on busy()
  // alone instead.
  bool checked() {
    return waitUntil([&] { return dialog && !dialog->busy() && dialog->report(); });
  }

  // First widget of that name not hidden inside the dialog, otherwise null. Null covers both
  // "hidden" and "never created", so a negative expectation holds for either. Visibility is asked
  // relative to the dialog, so the state of the windows above it doesn't matter.
  template <typename T = QWidget>
  T* visible(const char* name) const {
    for (T* candidate : dialog->findChildren<T*>(QString::fromLatin1(name))) {
      if (candidate->isVisibleTo(dialog)) return candidate;
    }
    return nullptr;
  }

  // Empty when the label is hidden or absent, which lets callers poll for a text without checking
  // for the label first.
  QString labelText(const char* name) const {
    auto* label = visible<QLabel>(name);
    return label ? label->text() : QString();
  }

  // Reads the dialog's own toast host, not the one SetUp puts on the window. Without a toast after
  // 15 seconds the text is empty and the caller's comparison fails.
  QString toastText() const {
    auto* host = dialog->findChild<ToastHost*>();
    if (!waitUntil([&] { return host->currentToast() != nullptr; }, 15000)) return {};
    return host->currentToast()->findChild<QLabel*>(QStringLiteral("toastMessage"))->text();
  }

  // The step texts of the guide card with that title.
  QStringList guideSteps(const QString& title) const {
    for (QWidget* card : dialog->findChildren<QWidget*>(QStringLiteral("guideCard"))) {
      if (card->findChild<QLabel*>(QStringLiteral("guideTitle"))->text() != title) continue;
      QStringList steps;
      for (QLabel* step : card->findChildren<QLabel*>(QStringLiteral("guideStepText"))) {
        steps << step->text();
      }
      return steps;
    }
    return {};
  }

  // Pictures of a dialog made afresh in each scheme for the project shown
  // now (a dialog keeps the colours it was made with).
  void snapshots(const QString& name) {
    const Project shown = shownProject;
    inEachScheme([&](const QString& scheme) {
      // Bypasses open(), so the dialog under test, its widgets and the closed counter stay as they
      // were. Rejecting the fresh dialog also deletes it, through the attribute set below.
      auto* fresh = new FastlaneSetupDialog(*state, shown, &window);
      fresh->setAttribute(Qt::WA_DeleteOnClose);
      fresh->open();
      // The result is ignored on purpose of the picture alone: without a report the wait runs out
      // and the snapshot is still taken.
      waitUntil([&] { return !fresh->busy() && fresh->report(); });
      spinFor(100);
      saveSnapshot(*fresh, name + scheme);
      fresh->reject();
      live.settle();
    });
  }

  // Members are destroyed from the bottom up: the window goes first and takes its remaining child
  // dialogs along, then the state those dialogs refer to, and the backend last. Keep this order.
  LiveBackend live;
  FakeTools tools;
  Project shownProject;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
  QPointer<FastlaneSetupDialog> dialog;
  int closed = 0;
};

TEST_F(FastlaneSetupDialogTest, InstallsFastlaneThroughTheCommandOutputAndChecksAgain) {
  tools.add("brew", kBrew);
  // Neither mode is "lane", so a missing Fastfile must not matter in this test.
  open(project(Json{{"androidMode", "supply"}, {"iosMode", "altool"}}));
  // Busy from the first frame on.
  EXPECT_TRUE(dialog->busy());
  EXPECT_TRUE(visible("fastlaneSpinner"));
  EXPECT_FALSE(visible("fastlaneRecheck"));
  EXPECT_TRUE(visible("fastlaneProgress"));
  ASSERT_TRUE(checked());
  EXPECT_FALSE(visible("fastlaneSpinner"));
  EXPECT_EQ(visible<QToolButton>("fastlaneRecheck")->toolTip(), "Erneut prüfen");
  EXPECT_FALSE(dialog->report()->fastlaneInstalled());
  EXPECT_TRUE(dialog->report()->homebrewInstalled());
  // One row per check, its icon after its outcome.
  const auto rows = dialog->findChildren<QWidget*>(QStringLiteral("fastlaneCheck"));
  // Counts visible rows only, so the nth visible row is compared with the nth check. Surplus rows
  // make at() throw, and missing rows show in the size comparison after the loop.
  int shown = 0;
  for (QWidget* row : rows) {
    if (!row->isVisibleTo(dialog)) continue;
    const SetupCheck& check = dialog->report()->checks.at(shown++);
    EXPECT_EQ(row->property("checkKey").toString().toStdString(), check.key);
    // A passed check is "ok" whether optional or not; a failed one gives "hint" if optional and
    // "error" if required.
    EXPECT_EQ(row->property("state").toString(),
              check.ok ? "ok" : (check.optional ? "hint" : "error"))
        << check.key;
  }
  EXPECT_EQ(shown, static_cast<int>(dialog->report()->checks.size()));
  EXPECT_TRUE(visible("fastlaneInstallCard"));
  EXPECT_FALSE(visible("fastlaneFastfileCard"));
  EXPECT_FALSE(visible("fastlaneNoBrewBanner"));
  EXPECT_EQ(labelText("fastlaneInstallHint"),
            "Homebrew ist da – die Installation läuft ohne Administratorrechte und dauert ein "
            "paar Minuten.");
  // Has to come before the install click: the fresh dialogs run their own check, and once the fake
  // brew has written fastlane they would no longer offer the installation.
  snapshots(QStringLiteral("fastlane_installieren_"));

  visible<QPushButton>("fastlaneInstall")->click();
  CommandOutputDialog* output = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    output = dialog->findChild<CommandOutputDialog*>();
    return output != nullptr && output->isVisible() && !output->isRunning();
  }));
  EXPECT_EQ(output->windowTitle(), "fastlane installieren");
  EXPECT_TRUE(output->succeeded()) << output->outputLines().join('\n').toStdString();
  EXPECT_TRUE(output->outputLines().join('\n').contains("successfully installed"));
  // Looks at the last call alone, so earlier ones such as a version query don't disturb it.
  EXPECT_EQ(tools.calls("brew").back(), (std::vector<std::string>{"install", "fastlane"}));
  output->accept();

  // The toast marks the end of the second check: the report is read right after it without another
  // wait, so it must already be the new one.
  EXPECT_EQ(toastText(), "fastlane ist eingerichtet.");
  EXPECT_TRUE(dialog->report()->fastlaneInstalled());
  EXPECT_FALSE(visible("fastlaneInstallCard"));
  // Neither platform runs a lane.
  EXPECT_EQ(labelText("fastlaneFastfileInfo"),
            "Für die gewählten Wege (altool bzw. supply direkt) wird keine Fastfile gebraucht.");
  visible<QPushButton>("fastlaneClose")->click();
  EXPECT_TRUE(waitUntil([&] { return closed == 1; }));
}

TEST_F(FastlaneSetupDialogTest, WithoutHomebrewItOnlyShowsTheWaysByHand) {
  // No fake brew is registered here. iOS does run a lane, yet the Fastfile card is expected to
  // stay hidden as long as the install card is showing.
  open(project(Json{{"iosMode", "lane"}}));
  ASSERT_TRUE(checked());
  EXPECT_FALSE(dialog->report()->homebrewInstalled());
  EXPECT_TRUE(visible("fastlaneNoBrewBanner"));
  EXPECT_TRUE(visible("fastlaneOpenTerminal"));
  EXPECT_FALSE(visible("fastlaneInstall"));
  EXPECT_FALSE(visible("fastlaneFastfileCard"));
  QStringList commands;
  for (auto* code :
       visible("fastlaneInstallCard")->findChildren<QLabel*>(QStringLiteral("codeText"))) {
    commands << code->text();
  }
  // Fatal, because the two commands are indexed next.
  ASSERT_EQ(commands.size(), 2) << commands.join('|').toStdString();
  EXPECT_TRUE(commands[0].contains("Homebrew/install/HEAD/install.sh"));
  EXPECT_TRUE(commands[1].contains("sudo gem install fastlane -NV"));
  // The guides, with the key id's place and without the marks.
  const QStringList apple = guideSteps(QStringLiteral("App Store Connect · API-Key"));
  ASSERT_EQ(apple.size(), 5);
  EXPECT_EQ(apple[2],
            "Die .p8-Datei lässt sich nur einmal herunterladen – danach ist sie weg und man "
            "braucht einen neuen Schlüssel");
  EXPECT_EQ(apple[3], "Datei ablegen unter ~/.appstoreconnect/private_keys/AuthKey_<KEY-ID>.p8");
  EXPECT_EQ(guideSteps(QStringLiteral("Play Console · Service-Account")).size(), 5);
  EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("guideStepLink")).size(), 2);
  snapshots(QStringLiteral("fastlane_ohne_homebrew_"));
}

TEST_F(FastlaneSetupDialogTest, WritesTheTemplatesOnceAndThenLeavesTheFastfileAlone) {
  tools.add("fastlane", kFastlane);
  // Two platforms with a lane, each with a Fastfile and an Appfile, make the four files expected
  // below.
  open(project(Json{{"androidMode", "lane"}, {"iosMode", "lane"}}));
  ASSERT_TRUE(checked());
  EXPECT_TRUE(dialog->report()->fastlaneInstalled());
  auto* write = visible<QPushButton>("fastlaneWriteTemplates");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->text(), "Fastfile und Appfile anlegen");
  snapshots(QStringLiteral("fastlane_vorlagen_"));
  write->click();
  // The toast gives bare file names without folders, so both names appear twice, once per
  // platform.
  EXPECT_EQ(toastText(), "4 Datei(en) angelegt: Fastfile, Appfile, Fastfile, Appfile");
  for (const char* file : {"android/fastlane/Fastfile", "android/fastlane/Appfile",
                           "ios/fastlane/Fastfile", "ios/fastlane/Appfile"}) {
    EXPECT_TRUE(fs::is_regular_file(folder() / file)) << file;
  }
  // Polled, because the info text may follow later than the toast; until the label shows,
  // labelText() returns an empty string.
  EXPECT_TRUE(waitUntil([&] {
    return labelText("fastlaneFastfileInfo") ==
           "Eine Fastfile ist vorhanden – sie wird nicht angefasst.";
  }));
  EXPECT_FALSE(visible("fastlaneWriteTemplates"));
  snapshots(QStringLiteral("fastlane_fertig_"));
}

TEST_F(FastlaneSetupDialogTest, AFailedRequestEndsTheBusyStateAndShowsWhy) {
  tools.add("fastlane", kFastlane);
  // A folder the backend refuses to write templates into.
  Project relative = project(Json{{"androidMode", "lane"}});
  // The relative path still passes the check; the refusal comes when the templates are to be
  // written.
  relative.path = "projekte/demo";
  open(relative);
  ASSERT_TRUE(checked());
  visible<QPushButton>("fastlaneWriteTemplates")->click();
  ASSERT_TRUE(waitUntil([&] { return visible("fastlaneError") != nullptr; }));
  EXPECT_FALSE(dialog->busy());
  EXPECT_TRUE(visible("fastlaneRecheck"));
  EXPECT_TRUE(dialog->error()->startsWith("Dateien nicht angelegt: "))
      << dialog->error()->toStdString();
  // The button must be usable again after the failure, so that the user can retry.
  EXPECT_TRUE(visible<QPushButton>("fastlaneWriteTemplates")->isEnabled());
  // Closes the first dialog and settles its work while the backend still runs, so that the failure
  // below belongs to the second dialog's check.
  dialog->reject();
  live.settle();

  // The check itself, with the backend gone.
  live.stop();
  open(project(Json::object()));
  // checked() would wait in vain here, as no report arrives.
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  EXPECT_FALSE(dialog->report());
  EXPECT_TRUE(waitUntil([&] { return visible("fastlaneError") != nullptr; }));
  EXPECT_FALSE(visible("fastlaneProgress"));
  EXPECT_TRUE(dialog->error()->startsWith("Prüfung fehlgeschlagen: "))
      << dialog->error()->toStdString();
  // Back again, the next check replaces the error by the report.
  live.restart();
  // The event connection has to be back before the recheck, just as SetUp awaits it before the
  // first dialog.
  ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
  visible<QToolButton>("fastlaneRecheck")->click();
  ASSERT_TRUE(checked());
  EXPECT_FALSE(dialog->error());
  EXPECT_TRUE(waitUntil([&] { return visible("fastlaneError") == nullptr; }));
}

// The function is static, so neither backend nor window is needed. An empty list gets a sentence
// of its own instead of a count of 0; two paths give "2" and their last components in the order
// passed.
TEST(FastlaneTexts, TheToastNamesTheWrittenFiles) {
  EXPECT_EQ(FastlaneSetupDialog::writtenText({}), "Nichts angelegt – die Dateien gab es schon.");
  EXPECT_EQ(FastlaneSetupDialog::writtenText(
                {"/p/android/fastlane/Fastfile", "/p/android/fastlane/Appfile"}),
            "2 Datei(en) angelegt: Fastfile, Appfile");
}

}  // namespace
}  // namespace anvilo::test
