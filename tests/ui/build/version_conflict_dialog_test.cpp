/*
 * Opens the version conflict dialog over a real window and checks what it shows and what it
 * reports. The fixture's open() shows the dialog and records its callback, helpers read labels and
 * buttons by object name, and closed() waits until the dialog is destroyed. Tests then click,
 * toggle or close, and compare the recorded result, where an empty one means that the user backed
 * out. The last test does without the fixture and builds its conflict from a live backend's upload
 * history.
 */
#include "ui/build/version_conflict_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/date_time.h"
#include "core/json_utils.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

using Choice = VersionConflictChoice;

LastUpload upload(StoreTarget store, std::optional<std::string> version, int64_t build,
                  std::optional<std::string> at = std::nullopt, bool fromStore = false) {
  LastUpload last;
  last.store = store;
  last.versionName = std::move(version);
  last.buildNumber = build;
  // Without a time uploadedAt stays unset, and the dialog then leaves the time out of the upload's
  // line.
  if (at) last.uploadedAt = parseIsoDateTime(*at);
  last.fromStore = fromStore;
  return last;
}

VersionConflict conflictOf(std::optional<std::string> version, int64_t build,
                           std::vector<LastUpload> uploads) {
  std::optional<VersionConflict> conflict = VersionConflict::check(build, uploads, version);
  EXPECT_TRUE(conflict);
  // The default conflict lets the test run on to its other checks after the failed expectation
  // above.
  return conflict.value_or(VersionConflict{});
}

// A shown window, the dialog opened over it, and what the callback reported.
class VersionConflictDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(900, 700);
    window.show();
  }

  void open(const VersionConflict& conflict, bool writeBack) {
    dialog = showVersionConflictDialog(&window, conflict, writeBack,
                                       [this](std::optional<VersionConflictResult> result) {
                                         // Counting the calls shows a result reported twice, which
                                         // the stored value alone would hide.
                                         ++calls;
                                         reported = std::move(result);
                                       });
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
  }

  // Searches nested children too and returns null if no child has both the name and the type.
  // text() dereferences the result at once, so it is meant for labels that must exist.
  template <typename T = QWidget>
  T* control(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  QString text(const char* name) const { return control<QLabel>(name)->text(); }
  // The dialog's buttons, left to right, as "objectName=label (variant)".
  std::vector<std::string> buttons() const {
    // findChildren follows the object tree, not the layout, so each label is paired with its x
    // position and sorted by it.
    std::vector<std::pair<int, std::string>> found;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      // Tests the button's own visibility relative to the dialog, so buttons that are explicitly
      // hidden stay out of the list.
      if (!button->isVisibleTo(dialog)) continue;
      // Mapping to the dialog gives the buttons one common origin even if they sit in different
      // containers.
      found.emplace_back(button->mapTo(dialog, QPoint(0, 0)).x(),
                         (button->objectName() + "=" + button->text() + " (" +
                          button->property("variant").toString() + ")")
                             .toStdString());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> labels;
    for (auto& [x, label] : found) labels.push_back(label);
    return labels;
  }
  std::vector<std::string> uploadLines() const {
    std::vector<std::string> lines;
    // The upload labels share one object name, so a single search finds the whole list.
    for (QLabel* line :
         dialog->findChildren<QLabel*>(QStringLiteral("versionConflictUploadText"))) {
      lines.push_back(line->text().toStdString());
    }
    return lines;
  }
  // The QPointer turns null when the dialog is deleted, so merely hiding it does not count as
  // closed.
  bool closed() {
    return waitUntil([&] { return dialog.isNull(); });
  }

  QWidget window;
  QPointer<VersionConflictDialog> dialog;
  int calls = 0;
  std::optional<VersionConflictResult> reported;
};

TEST_F(VersionConflictDialogTest, ShowsTheConflictWithEveryWayOut) {
  // The three uploads conflict with build 12 because their numbers 15, 12 and 13 are not below it.
  // The highest, 15, sets the suggested 16, while the title keeps the refused 1.4.9+12.
  open(conflictOf("1.4.9", 12,
                  {upload(StoreTarget::googlePlay, "1.4.9", 15, "2024-05-01T10:07:00"),
                   upload(StoreTarget::appStore, "1.4.8", 12, std::nullopt, true),
                   upload(StoreTarget::macos, "1.4.9", 13, "2024-12-24T08:30:00", true)}),
       false);

  EXPECT_EQ(text("versionConflictTitle"), "1.4.9+12 ist schon hochgeladen");
  EXPECT_EQ(dialog->windowTitle(), "1.4.9+12 ist schon hochgeladen");
  // One line per upload in the conflict's order; no time, no " · ".
  EXPECT_EQ(uploadLines(), (std::vector<std::string>{
                               "Google Play: 1.4.9+15 · 01.05.2024 10:07",
                               "App Store Connect: 1.4.8+12 (laut Store)",
                               "macOS: 1.4.9+13 · 24.12.2024 08:30 (laut Store)",
                           }));
  EXPECT_EQ(dialog->findChildren<QLabel*>(QStringLiteral("versionConflictUploadIcon")).size(), 3);
  EXPECT_EQ(text("versionConflictHint"),
            "Der Store nimmt dieselbe Build-Nummer kein zweites Mal an. Mit der vorgeschlagenen "
            "Version klappt der Upload danach.");
  EXPECT_EQ(text("versionConflictWriteBackTitle"), "Neue Version in pubspec.yaml schreiben");
  EXPECT_EQ(text("versionConflictWriteBackSubtitle"), "Nur die version:-Zeile, ohne Commit.");
  EXPECT_FALSE(control<QCheckBox>("versionConflictWriteBack")->isChecked());
  EXPECT_EQ(buttons(), (std::vector<std::string>{
                           "versionConflictCancel=Abbrechen (text)",
                           "versionConflictBuildAnyway=Trotzdem bauen (text)",
                           "versionConflictBumpVersion=Auf 1.4.10+16 (outlined)",
                           "versionConflictBumpBuildNumber=Auf 1.4.9+16 (filled)",
                       }));
  // The default button is the one that Enter presses, here the suggested way out.
  EXPECT_TRUE(control<QPushButton>("versionConflictBumpBuildNumber")->isDefault());
  EXPECT_TRUE(dialog->isModal());

  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    applyTheme(*dialog, buildBrandTheme(brightness));
    // The fixed-size layout takes the themed fonts on its next pass.
    spinFor(50);
    saveSnapshot(*dialog, brightness == Brightness::light
                              ? QStringLiteral("version_conflict_dialog_light")
                              : QStringLiteral("version_conflict_dialog_dark"));
  }
}

TEST_F(VersionConflictDialogTest, WithoutVersionNameNoVersionIsSuggested) {
  open(conflictOf({}, 41, {upload(StoreTarget::googlePlay, {}, 41)}), true);
  EXPECT_EQ(text("versionConflictTitle"), "–+41 ist schon hochgeladen");
  EXPECT_EQ(uploadLines(), (std::vector<std::string>{"Google Play: –+41"}));
  // The button does not exist at all, which is more than being left out of the visible ones listed
  // below.
  EXPECT_FALSE(control("versionConflictBumpVersion"));
  EXPECT_EQ(buttons(), (std::vector<std::string>{
                           "versionConflictCancel=Abbrechen (text)",
                           "versionConflictBuildAnyway=Trotzdem bauen (text)",
                           "versionConflictBumpBuildNumber=Auf –+42 (filled)",
                       }));
  EXPECT_TRUE(control<QCheckBox>("versionConflictWriteBack")->isChecked());
}

TEST_F(VersionConflictDialogTest, EachButtonReportsItsChoiceWithTheCheckbox) {
  const VersionConflict conflict =
      conflictOf("1.4.9", 12, {upload(StoreTarget::googlePlay, "1.4.9", 15)});
  struct Case {
    const char* button;
    bool initial;
    // Clicks on the checkbox line before the button.
    int toggles;
    std::optional<VersionConflictResult> expected;
  };
  // Traced for the row with initial on and two toggles: the click on the box turns it off, the
  // click on the title turns it on again, and the result carries true. Cancel yields an empty
  // result whatever the checkbox says.
  const std::vector<Case> cases = {
      {"versionConflictBumpBuildNumber", false, 0, {{16, Choice::bumpBuildNumber, "1.4.9", false}}},
      {"versionConflictBumpBuildNumber", true, 0, {{16, Choice::bumpBuildNumber, "1.4.9", true}}},
      {"versionConflictBumpVersion", false, 1, {{16, Choice::bumpVersion, "1.4.10", true}}},
      {"versionConflictBumpVersion", true, 2, {{16, Choice::bumpVersion, "1.4.10", true}}},
      {"versionConflictBuildAnyway", true, 1, {{12, Choice::buildAnyway, "1.4.9", false}}},
      {"versionConflictCancel", true, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " from " + (c.initial ? "on" : "off"));
    // The rows share one fixture, so what the previous dialog reported has to be cleared first.
    calls = 0;
    reported.reset();
    open(conflict, c.initial);
    auto* box = control<QCheckBox>("versionConflictWriteBack");
    for (int i = 0; i < c.toggles; ++i) {
      // Alternately the box itself and its title: the whole line toggles.
      if (i % 2 == 0) {
        box->click();
      } else {
        QWidget* title = control("versionConflictWriteBackTitle");
        // The title is fetched as a plain QWidget, which has no click(), so a press and a release
        // are sent by hand. sendEvent delivers them before it returns, so both events can live on
        // the stack.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2),
                          title->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2),
                            title->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(title, &press);
        QCoreApplication::sendEvent(title, &release);
      }
    }
    // An odd number of toggles flips the initial state: on with one toggle gives off, on with two
    // gives on. It is read before the button click, because the dialog is deleted afterwards.
    EXPECT_EQ(dialog->writeBack(), c.initial != (c.toggles % 2 == 1));
    control<QPushButton>(c.button)->click();
    // The next row reuses the same pointer, so this dialog must be gone before another one is
    // opened.
    ASSERT_TRUE(closed());
    // Exactly one report: the closing that follows a button click must not add an empty second
    // one.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, c.expected);
  }
}

TEST_F(VersionConflictDialogTest, EscapeAndClosingTheWindowYieldNothing) {
  const VersionConflict conflict =
      conflictOf("2.0.0", 3, {upload(StoreTarget::appStore, "2.0.0", 3, std::nullopt, true)});
  open(conflict, true);
  pressKey(dialog, Qt::Key_Escape);
  ASSERT_TRUE(closed());
  // The count matters here, because reported would be just as empty if the callback had never run.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reported);

  calls = 0;
  open(conflict, false);
  // Closes the widget directly, without any button or key, and has to end in the same single empty
  // report.
  dialog->close();
  ASSERT_TRUE(closed());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reported);
}

// The conflict as the build tab finds it: the upload history merged with the
// store lookup the backend answers. A project the configuration does not know
// gets 404 for its lookup, which counts as empty, so the history alone
// decides.
TEST(VersionConflictDialogLive, ConflictFromWhatTheBackendAnswers) {
  LiveBackend live;
  // Seeded before the history is loaded below, so that the load already finds the upload.
  seedPlayUpload(live, "unbekannt", "1.4.9", 15);
  client::ClientState state(live.sharedClient());
  settledValue(state.uploadHistory().load());
  ASSERT_EQ(state.uploadHistory().state().size(), 1u);

  client::LastUploadsEntry& last = state.lastUploads().of("unbekannt");
  client::AsyncEntry<client::StoreLookups>& lookup = state.storeLookups().of("unbekannt");
  // Errors arrive asynchronously too, so the lookup has to finish before its error and its missing
  // value mean anything.
  ASSERT_TRUE(waitUntil([&] { return !lookup.loading(); }, 10000));
  EXPECT_TRUE(lookup.error()) << "the backend refuses a project it does not know";
  EXPECT_FALSE(lookup.value());

  // The entries are keyed by store, while the check takes a plain list, so the keys are dropped.
  std::vector<LastUpload> uploads;
  for (const auto& [store, entry] : last.value()) uploads.push_back(entry);
  // Build 12 against the seeded 15 is a conflict, with 16 as the next free number on both raise
  // buttons below.
  std::optional<VersionConflict> conflict = VersionConflict::check(12, uploads, "1.4.9");
  ASSERT_TRUE(conflict);

  QWidget window;
  window.show();
  // Declared before the dialog is opened because the callback writes to it by reference.
  std::optional<VersionConflictResult> reported;
  QPointer<VersionConflictDialog> dialog = showVersionConflictDialog(
      &window, *conflict, false,
      [&](std::optional<VersionConflictResult> result) { reported = std::move(result); });
  ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
  // No "(laut Store)" at the end: the entry comes from the upload history and not from a store's
  // answer.
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("versionConflictUploadText"))->text(),
            "Google Play: 1.4.9+15 · 01.05.2024 10:00");
  EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("versionConflictBumpVersion"))->text(),
            "Auf 1.4.10+16");
  auto* raise = dialog->findChild<QPushButton*>(QStringLiteral("versionConflictBumpBuildNumber"));
  EXPECT_EQ(raise->text(), "Auf 1.4.9+16");
  raise->click();
  ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  EXPECT_EQ(reported, (VersionConflictResult{16, Choice::bumpBuildNumber, "1.4.9", false}));
}

}  // namespace
}  // namespace anvilo::test
