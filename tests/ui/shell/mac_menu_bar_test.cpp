// The menu bar on the main window: its entries, and what they do to the shell
// and to dialogs on top of the window.
#include "ui/shell/mac_menu_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <string>
#include <vector>

#include "ui/common/feedback.h"
#include "ui/shell/shell_harness.h"

namespace anvilo::test {
namespace {

// Presses Ctrl+`key` on `widget`. A key press sent from here goes through
// the shortcuts of the active window first, as the user's does.
void pressWithCtrl(QWidget* widget, Qt::Key key) {
  // Both events can live on the stack because sendEvent delivers them before it returns. Whatever
  // the key sets off directly has therefore happened by the time this function ends.
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
  QApplication::sendEvent(widget, &release);
}

// The search is recursive, so it does not matter which menu or object below the window owns the
// action. The result is null when no action there has this object name.
QAction* action(const ShellWindow& ui, const char* name) {
  return ui.window->findChild<QAction*>(QString::fromLatin1(name));
}

TEST(MacMenuBar, HasTheApplicationFileAndWindowMenus) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ui.shell->installMenuBar(*ui.window);
  // QMainWindow::menuBar() creates an empty plain QMenuBar when none is set, so a null check on it
  // would prove nothing. The cast gives null for such a bar and shows that installMenuBar put its
  // own in place.
  auto* bar = qobject_cast<MacMenuBar*>(ui.window->menuBar());
  ASSERT_TRUE(bar);

  std::vector<std::string> menus;
  for (QAction* menu : bar->actions()) menus.push_back(menu->text().toStdString());
  EXPECT_EQ(menus, (std::vector<std::string>{"qv Anvilo", "Ablage", "Fenster"}));

  // An entry with empty braces for `keys` expects an empty shortcut, so a key added to it later
  // fails the test. TextHeuristicRole is what a QAction has by default; the other roles tell Qt on
  // macOS which items belong in the application menu.
  struct Entry {
    const char* name;
    const char* text;
    QKeySequence keys;
    QAction::MenuRole role;
  };
  // The quit and full screen keys are given as standard keys, which Qt resolves for the platform
  // the test runs on. The others are fixed sequences.
  const std::vector<Entry> entries = {
      {"actionAbout", "Über qv Anvilo", {}, QAction::AboutRole},
      {"actionSettings", "Einstellungen …", QKeySequence("Ctrl+,"), QAction::PreferencesRole},
      {"actionQuit", "qv Anvilo beenden", QKeySequence(QKeySequence::Quit), QAction::QuitRole},
      {"actionCloseWindow", "Fenster schließen", QKeySequence("Ctrl+W"),
       QAction::TextHeuristicRole},
      {"actionMinimize", "Minimieren", QKeySequence("Ctrl+M"), QAction::TextHeuristicRole},
      {"actionZoom", "Zoomen", {}, QAction::TextHeuristicRole},
      {"actionFullScreen", "Vollbild", QKeySequence(QKeySequence::FullScreen),
       QAction::TextHeuristicRole},
      {"actionBringAllToFront", "Alle nach vorne bringen", {}, QAction::TextHeuristicRole},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    QAction* found = action(ui, entry.name);
    ASSERT_TRUE(found);
    // The expected texts hold characters outside ASCII, such as "Ü" and "ß". Read as Latin-1, each
    // of their UTF-8 bytes would become a character of its own and the comparison would fail.
    EXPECT_EQ(found->text(), QString::fromUtf8(entry.text));
    EXPECT_EQ(found->shortcut(), entry.keys);
    EXPECT_EQ(found->menuRole(), entry.role);
  }
}

TEST(MacMenuBar, SettingsOpensTheSettingsTab) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ui.shell->installMenuBar(*ui.window);
  action(ui, "actionSettings")->trigger();
  // Read without waiting: the tab has to be selected by the time trigger() returns.
  EXPECT_EQ(backend.state.selection().selectedTab(), AppTab::settings);
}

TEST(MacMenuBar, CloseWindowClosesTheDialogOnTopFirst) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ui.shell->installMenuBar(*ui.window);
  // Empty until the dialog reports back. The comparison with false below therefore fails both for
  // a yes and for a dialog that vanished without calling back.
  std::optional<bool> answer;
  confirm(ui.shell, QStringLiteral("Wirklich?"), QStringLiteral("Frage"),
          [&](bool confirmed) { answer = confirmed; });
  ASSERT_TRUE(ui.openConfirm());

  action(ui, "actionCloseWindow")->trigger();
  EXPECT_TRUE(waitUntil([&] { return ui.openConfirm() == nullptr; }));
  EXPECT_EQ(answer, false) << "closed the polite way";
  EXPECT_EQ(ui.window->closeRequests, 0);
  EXPECT_TRUE(ui.window->isVisible());

  // Nothing on top: the window is asked to close, which runs the close
  // sequence (no builds: save the history, then close).
  action(ui, "actionCloseWindow")->trigger();
  EXPECT_EQ(ui.window->closeRequests, 1);
  // The close request is counted inside trigger(), but closeWindow comes only after the history
  // has been saved through the transport, so this one needs a wait.
  ASSERT_TRUE(waitUntil([&] { return ui.closeCalls == 1; }));
  // The list covers the whole test, so it also shows that closing the dialog sent no request.
  EXPECT_EQ(backend.sent(), std::vector<std::string>{"POST /runs/flush"});
}

// The key goes where the user's key goes: to the focused control of the
// active window, here a dialog that blocks the window the menu belongs to.
TEST(MacMenuBar, CtrlWInADialogClosesTheDialogAndNotTheWindow) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ui.shell->installMenuBar(*ui.window);
  // The version is global to the process. It is put back right after the trigger so that other
  // tests keep theirs, which means the dialog has to take its text while the action runs.
  const QString ownVersion = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
  action(ui, "actionAbout")->trigger();
  QCoreApplication::setApplicationVersion(ownVersion);
  std::optional<bool> answer;
  confirm(ui.shell, QStringLiteral("Wirklich?"), QStringLiteral("Frage"),
          [&](bool confirmed) { answer = confirmed; });

  // Looks the dialog up afresh on each call and treats a hidden one as closed.
  const auto openAbout = [&]() -> QMessageBox* {
    auto* about = ui.find<QMessageBox>("aboutDialog");
    return about && about->isVisible() ? about : nullptr;
  };
  ASSERT_TRUE(openAbout());
  EXPECT_EQ(openAbout()->text(), QStringLiteral("qv Anvilo 9.8.7")) << "the application's version";
  // The newest dialog is on top; each Ctrl+W closes the top one.
  for (QDialog* top : std::vector<QDialog*>{ui.openConfirm(), openAbout()}) {
    // Both pointers were collected before the first round, while both dialogs were open: the
    // question first, as it was opened last, then the about box.
    ASSERT_TRUE(top);
    // Activation is only a request to the window system, so the test waits for it. A key sent
    // earlier would be matched against the shortcuts of whichever window was still active.
    top->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == top; }));
    // With no focused control in the application, the dialog itself takes the key.
    QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : top;
    pressWithCtrl(focused, Qt::Key_W);
    EXPECT_TRUE(waitUntil([&] { return !top->isVisible(); })) << top->objectName().toStdString();
  }
  EXPECT_EQ(answer, false) << "the question closed the polite way";
  EXPECT_EQ(ui.window->closeRequests, 0);

  // In the window itself, the menu's shortcut closes the window.
  ui.window->activateWindow();
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == ui.window.get(); }));
  pressWithCtrl(ui.window.get(), Qt::Key_W);
  EXPECT_EQ(ui.window->closeRequests, 1);
}

TEST(MacMenuBar, QuitRunsTheCloseSequence) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ui.shell->installMenuBar(*ui.window);
  // Returns once the mirror holds the run. With an empty queue the shell would save and close
  // without a question, as in the test of the close entry.
  backend.publishQueue({makeRun("r1", "alpha", RunStatus::running)});

  action(ui, "actionQuit")->trigger();
  EXPECT_EQ(ui.window->closeRequests, 1);
  ASSERT_TRUE(ui.openConfirm()) << "a running build is asked about";
  EXPECT_EQ(ui.confirmText("confirmTitle"), "Build läuft noch");
  ui.answerConfirm("confirmCancel");
  // Cancelling stops the sequence before its first step: the window stays and not even the history
  // flush is sent.
  EXPECT_EQ(ui.closeCalls, 0);
  EXPECT_TRUE(backend.sent().empty());
}

TEST(MacMenuBar, ZoomAndFullScreenToggle) {
  ScriptedClient backend;
  ShellWindow ui(backend.state);
  ui.shell->installMenuBar(*ui.window);
  // Window states may change only after the window system answers, hence the waits. Each toggle
  // starts from the state the one before left, and minimising comes last because nothing after it
  // needs the window on screen.
  action(ui, "actionZoom")->trigger();
  EXPECT_TRUE(waitUntil([&] { return ui.window->isMaximized(); }));
  action(ui, "actionZoom")->trigger();
  EXPECT_TRUE(waitUntil([&] { return !ui.window->isMaximized(); }));
  action(ui, "actionFullScreen")->trigger();
  EXPECT_TRUE(waitUntil([&] { return ui.window->isFullScreen(); }));
  action(ui, "actionFullScreen")->trigger();
  EXPECT_TRUE(waitUntil([&] { return !ui.window->isFullScreen(); }));
  action(ui, "actionMinimize")->trigger();
  EXPECT_TRUE(waitUntil([&] { return ui.window->isMinimized(); }));
}

}  // namespace
}  // namespace anvilo::test
