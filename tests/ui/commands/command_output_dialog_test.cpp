/*
 * Drives the command output dialog with real shell commands run by a live backend and checks its
 * footer, output list, buttons and reported result. A test calls open(), which returns before the
 * command has ended, then waits with ended() or for a number of output lines before it judges the
 * outcome, because both arrive through the event loop. Closing the dialog is what fills `result`,
 * and deleting it is what makes `dialog` null, so the tests wait for that null before they compare
 * the result.
 */
#include "ui/commands/command_output_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QBrush>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <chrono>
#include <optional>
#include <string>

#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"
#include "ui/common/visuals.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// A shown window, the dialog opened over it through showCommandOutputDialog,
// and what its callback reported.
class CommandOutputDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Output and ends arrive as events: the socket has to be there first.
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    // Larger than the 820 by 620 that the first test allows the dialog.
    window.resize(1000, 800);
    window.show();
  }

  // Starts the command and keeps the dialog without waiting for it. Without a directory the
  // command runs in the temporary folder, which exists, so a start fails for its folder just where
  // a test passes a missing one.
  void open(const std::string& command, std::optional<std::string> directory = std::nullopt) {
    CommandOutputRequest request;
    request.title = QStringLiteral("Abhängigkeiten aktualisieren");
    request.command = command;
    request.workingDirectory = directory.value_or(work.path().string());
    // This mode still understands shell syntax: the tests chain commands with semicolons and run
    // loops through it.
    request.shellMode = ShellMode::direct;
    request.successMessage = QStringLiteral("Abhängigkeiten aktualisiert.");
    dialog = showCommandOutputDialog(&window, live.client(), std::move(request),
                                     [this](bool succeeded) { result = succeeded; });
  }

  // True once the command no longer runs, which includes a start that failed; false on timeout or
  // if the dialog is gone. The default of 15 s is shorter than the `sleep 30` in the cancel tests,
  // so they pass only if cancelling really cuts the command short.
  bool ended(int timeoutMs = 15000) {
    return waitUntil([&] { return dialog && !dialog->isRunning(); }, timeoutMs);
  }

  // Gives null for an unknown name or a wrong type, and callers use the result unchecked. The
  // dialog must still exist.
  template <typename T = QWidget>
  T* control(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  QString footer() const { return control<QLabel>("commandFooter")->text(); }
  // isVisibleTo asks about the control relative to the dialog, so the answer does not depend on
  // the dialog itself being on screen.
  bool shown(const char* name) const { return control(name)->isVisibleTo(dialog); }

  // The toast the dialog shows next (waits for it), or an empty text.
  QString toastText() const {
    // Searched below the dialog, so a toast shown in the window behind it would not count.
    auto* host = dialog->findChild<ToastHost*>();
    if (!host || !waitUntil([&] { return host->currentToast() != nullptr; })) return {};
    return host->currentToast()->findChild<QLabel*>(QStringLiteral("toastMessage"))->text();
  }

  // Needs an ended command, since the Close button is hidden while one runs. The click does not
  // delete the dialog at once, hence the wait for the null pointer. A failed ASSERT leaves just
  // this helper, not the calling test.
  void closeWithButton() {
    ASSERT_TRUE(shown("commandClose"));
    control<QPushButton>("commandClose")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  }

  // Members are destroyed in reverse order, so the window goes before the backend whose client was
  // handed to the dialog.
  LiveBackend live;
  TempDir work;
  QWidget window;
  QPointer<CommandOutputDialog> dialog;
  // Empty until the dialog's callback has run, which tells "not reported" apart from "reported
  // false".
  std::optional<bool> result;
};

TEST_F(CommandOutputDialogTest, SilentSuccessShowsTheMessageAndReportsTrue) {
  // Prints nothing and exits with 0, so the success message in the footer is all there is to show.
  open("true");
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_LE(dialog->width(), 820);
  EXPECT_LE(dialog->height(), 620);
  EXPECT_EQ(control<QLabel>("commandTitle")->text(), "Abhängigkeiten aktualisieren");
  // The end of the command is delivered by the event loop, so the dialog is still in its running
  // state here.
  EXPECT_TRUE(shown("commandSpinner"));
  EXPECT_TRUE(shown("commandCancel"));
  EXPECT_FALSE(shown("commandClose"));

  ASSERT_TRUE(ended());
  EXPECT_TRUE(dialog->succeeded());
  EXPECT_EQ(dialog->exitCode(), 0);
  EXPECT_TRUE(dialog->outputLines().isEmpty());
  EXPECT_EQ(footer(), "Abhängigkeiten aktualisiert.");
  // Without output there is nothing to copy.
  EXPECT_FALSE(shown("commandCopyOutput"));
  EXPECT_FALSE(shown("commandSpinner"));
  EXPECT_FALSE(shown("commandCancel"));
  EXPECT_EQ(control("commandStatusIcon")->property("status").toString(), "succeeded");
  // The end alone reports nothing; the callback waits for the dialog to close.
  EXPECT_FALSE(result.has_value());

  // The command's own copy button toasts inside the dialog.
  control("commandLine")->findChild<QAbstractButton*>(QStringLiteral("codeCopy"))->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "true");
  EXPECT_EQ(toastText(), "Befehl kopiert");

  closeWithButton();
  EXPECT_EQ(result, true);
}

TEST_F(CommandOutputDialogTest, FailingCommandShowsItsExitCodeAndCopiesTheOutput) {
  open("echo eins; echo zwei; exit 3");
  ASSERT_TRUE(ended());
  EXPECT_FALSE(dialog->succeeded());
  EXPECT_EQ(footer(), "Fehlgeschlagen (Exit 3)");
  EXPECT_EQ(control("commandStatusIcon")->property("status").toString(), "failed");
  EXPECT_EQ(dialog->outputLines(), (QStringList{"eins", "zwei"}));

  loadFonts();
  applyTheme(*dialog, buildBrandTheme(Brightness::light));
  spinFor(50);  // the new style's sizes reach the layout
  EXPECT_TRUE(saveSnapshot(*dialog, QStringLiteral("command_output_failed")));

  ASSERT_TRUE(shown("commandCopyOutput"));
  // Emptied first, so that text left by an earlier copy cannot satisfy the check.
  QGuiApplication::clipboard()->clear();
  control<QPushButton>("commandCopyOutput")->click();
  // The lines are joined by a newline, with none after the last.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "eins\nzwei");
  EXPECT_EQ(toastText(), "Ausgabe kopiert");

  closeWithButton();
  EXPECT_EQ(result, false);
}

TEST_F(CommandOutputDialogTest, CannotBeClosedWhileTheCommandRuns) {
  open("echo läuft; sleep 30");
  // A first line proves that the command is running before the attempts to close begin.
  ASSERT_TRUE(waitUntil([&] { return !dialog->outputLines().isEmpty(); }, 10000));

  pressKey(dialog, Qt::Key_Escape);
  dialog->reject();
  dialog->accept();
  QCloseEvent close;
  QCoreApplication::sendEvent(dialog, &close);
  // A new QCloseEvent starts out accepted, so this shows that the dialog refused it.
  EXPECT_FALSE(close.isAccepted());
  EXPECT_FALSE(dialog->close());
  // Gives a delayed close or delete the chance to happen before the dialog is checked.
  spinFor(50);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->isRunning());
  EXPECT_FALSE(result.has_value());

  control<QPushButton>("commandCancel")->click();
  ASSERT_TRUE(ended());
  // Once the command has ended the dialog closes by any way.
  pressKey(dialog, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  // A cancelled command counts as failed, whichever way the dialog is closed.
  EXPECT_EQ(result, false);
}

TEST_F(CommandOutputDialogTest, CancelWaitsForTheReportedEndThenOffersClose) {
  open("echo gestartet; sleep 30; echo nie");
  ASSERT_TRUE(waitUntil([&] { return !dialog->outputLines().isEmpty(); }, 10000));
  control<QPushButton>("commandCancel")->click();
  // The request is under way; the end has not been reported yet.
  EXPECT_TRUE(dialog->isVisible());
  // No events have been processed since the click, so the dialog must not assume the end by
  // itself.
  EXPECT_TRUE(dialog->isRunning());
  EXPECT_TRUE(shown("commandCancel"));

  ASSERT_TRUE(ended());
  // The dialog stays open after a cancel, so the output so far can still be read.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->succeeded());
  // The shell convention for a process ended by a signal: 128 plus the signal number, here 15 for
  // SIGTERM, which gives 143.
  EXPECT_EQ(dialog->exitCode(), 128 + 15);
  EXPECT_EQ(footer(), "Fehlgeschlagen (Exit 143)");
  // The signal has to end the whole command line; stopping just the `sleep` would let the last
  // echo run.
  EXPECT_FALSE(dialog->outputLines().contains("nie"));
  EXPECT_FALSE(shown("commandCancel"));
  closeWithButton();
  EXPECT_EQ(result, false);
}

TEST_F(CommandOutputDialogTest, AStartThatFailsShowsTheReasonInTheOutputArea) {
  struct Case {
    const char* name;
    bool stopBackend;
    std::string directory;
  };
  // The order matters: the second case stops the backend and nothing starts it again.
  const Case cases[] = {
      {"folder missing", false, (work / "fehlt").string()},
      {"backend gone", true, work.path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the false from the first case would satisfy the last check of the second.
    result.reset();
    if (c.stopBackend) live.stop();
    open("echo nie", c.directory);
    ASSERT_TRUE(ended());
    ASSERT_TRUE(dialog->startError().has_value());
    auto* error = control<QLabel>("commandStartError");
    EXPECT_TRUE(error->isVisibleTo(dialog));
    // The reason takes the place of the output list.
    EXPECT_FALSE(shown("commandOutput"));
    EXPECT_EQ(error->text(), "Prozess konnte nicht gestartet werden: " + *dialog->startError());
    EXPECT_FALSE(dialog->startError()->isEmpty());
    // The command never ran, so there is no exit code to report.
    EXPECT_EQ(footer(), "");
    EXPECT_EQ(control("commandStatusIcon")->property("status").toString(), "failed");
    closeWithButton();
    EXPECT_EQ(result, false);
  }
}

TEST_F(CommandOutputDialogTest, LinesThatLookLikeErrorsAreDrawnInTheErrorColour) {
  // Gives five rows. The third contains "failed" inside "unfailedness" and must stay plain, so a
  // bare substring search would not do; the fourth is empty.
  open(
      "echo 'java.lang.IllegalStateException: kaputt'; echo 'Build failed'; "
      "echo 'no unfailedness here'; echo; echo fertig");
  ASSERT_TRUE(ended());
  auto* list = control<QListView>("commandOutput");
  QAbstractItemModel* model = list->model();
  ASSERT_EQ(model->rowCount(), 5);
  const QColor error = themeOfApplication().colors().error;
  struct Row {
    int row;
    bool isError;
  };
  for (const Row r : {Row{0, true}, Row{1, true}, Row{2, false}, Row{3, false}, Row{4, false}}) {
    SCOPED_TRACE(r.row);
    const QVariant foreground = model->index(r.row, 0).data(Qt::ForegroundRole);
    if (r.isError) {
      ASSERT_TRUE(foreground.canConvert<QBrush>());
      EXPECT_EQ(foreground.value<QBrush>().color(), error);
    } else {
      // No colour of its own: the list draws the row in its normal text colour.
      EXPECT_FALSE(foreground.isValid());
    }
  }
  // An empty line is held as a single space, which keeps its row as high as its neighbours.
  EXPECT_EQ(model->index(3, 0).data().toString(), " ");
  EXPECT_EQ(list->visualRect(model->index(3, 0)).height(),
            list->visualRect(model->index(4, 0)).height());
  closeWithButton();
  EXPECT_EQ(result, true);
}

TEST_F(CommandOutputDialogTest, NewOutputJumpsToTheEndEvenWhenScrolledUp) {
  // Two bursts of 200 lines with a second between them, in which the test scrolls up. The final
  // sleep keeps the command running during the checks.
  open(
      "i=1; while [ $i -le 200 ]; do echo erste $i; i=$((i+1)); done; sleep 1; "
      "i=1; while [ $i -le 200 ]; do echo zweite $i; i=$((i+1)); done; sleep 30");
  auto* list = control<QListView>("commandOutput");
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_TRUE(waitUntil([&] { return dialog->outputLines().size() >= 200; }, 10000));
  // The maximum must be above 0, because before the layout catches up 0 equals 0 and the check
  // would pass too early.
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  bar->setValue(0);
  ASSERT_TRUE(waitUntil([&] { return dialog->outputLines().size() >= 400; }, 10000));
  EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
  // Rows count from 0, so this is the 400th line.
  const QModelIndex last = list->model()->index(399, 0);
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(last).center()));

  // The last sleep is still running, and Close is offered only after the end.
  control<QPushButton>("commandCancel")->click();
  ASSERT_TRUE(ended());
  closeWithButton();
}

}  // namespace
}  // namespace anvilo::test
