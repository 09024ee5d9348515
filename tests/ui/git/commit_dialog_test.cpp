/*
 * Checks the suggested commit message as a plain function and the commit dialog through its
 * widgets. The dialog tests open it over a shown window, find its controls by object name, and
 * click or type as a user would. The outcome comes through the callback, which the fixture counts
 * in `answers` and keeps in `answer`: a request after confirming, nullopt after the other ways of
 * closing. The dialog is destroyed once it has closed, so tests that close it wait for the
 * QPointer to turn null before they look at the answer.
 */
#include "ui/git/commit_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <optional>
#include <string>
#include <vector>

#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// A changed pubspec.yaml at the root with a known version gives "Version 2.0.0+12", or "Version
// 2.0.0" when there is no build number. The path has to match as a whole, so app/pubspec.yaml does
// not count. .fvmrc gets its own message when it is the sole change, and the remaining cases fall
// back to the general text.
TEST(SuggestCommitMessage, NamesTheVersionOrTheFlutterPinOrNeither) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::optional<int64_t> build;
    std::optional<std::string> version;
    std::string message;
  };
  const std::vector<Case> cases{
      {"pubspec with build", {"lib/main.dart", "pubspec.yaml"}, 12, "2.0.0", "Version 2.0.0+12"},
      {"pubspec without build", {"pubspec.yaml"}, std::nullopt, "2.0.0", "Version 2.0.0"},
      {"pubspec unreadable",
       {"pubspec.yaml"},
       std::nullopt,
       std::nullopt,
       "Änderungen aus der Anvilo"},
      {"nested pubspec", {"app/pubspec.yaml"}, 3, "1.0.0", "Änderungen aus der Anvilo"},
      {"lone fvmrc", {".fvmrc"}, 3, "1.0.0", "Flutter-Version aktualisiert"},
      {"fvmrc and more", {".fvmrc", "README.md"}, 3, "1.0.0", "Änderungen aus der Anvilo"},
      {"other files", {"a.txt"}, 3, "1.0.0", "Änderungen aus der Anvilo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GitChange> changes;
    for (const std::string& path : c.paths) changes.push_back(GitChange{" M", path});
    EXPECT_EQ(suggestCommitMessage(changes, c.build, c.version), c.message);
  }
}

// A shown window and the dialog opened over it with three changes.
class CommitDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(900, 700);
    window.show();
  }

  void open(std::optional<std::string> branch = "main",
            std::vector<GitChange> changes = {GitChange{" M", "pubspec.yaml"},
                                              GitChange{"??", "lib/neu.dart"},
                                              GitChange{" D", "alt.txt"}}) {
    dialog = openCommitDialog(&window, std::move(changes), QStringLiteral("Version 1.2.0+7"),
                              branch, [this](std::optional<CommitRequest> request) {
                                // Counting the calls shows that closing after a confirm or cancel
                                // does not answer a second time.
                                ++answers;
                                answer = std::move(request);
                              });
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(waitUntil([&] { return dialog && dialog->isVisible(); }));
  }

  // Gives null when no child has both this name and type T. Callers use the result unchecked, so a
  // renamed control crashes the test instead of failing it.
  template <typename T = QWidget>
  T* control(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  // Tests index this list in the order of the changes passed to open(): with the defaults,
  // ticks()[1] is lib/neu.dart.
  QList<QCheckBox*> ticks() const {
    return dialog->findChildren<QCheckBox*>(QStringLiteral("gitCommitFile"));
  }
  QPushButton* confirm() const { return control<QPushButton>("gitCommitConfirm"); }

  QWidget window;
  QPointer<CommitDialog> dialog;
  int answers = 0;
  std::optional<CommitRequest> answer;
};

TEST_F(CommitDialogTest, OpensWithEverythingTickedAndTheSuggestion) {
  open();
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->width(), 560);
  EXPECT_EQ(control<QLabel>("gitCommitTitle")->text(), QStringLiteral("Commit & Push auf „main\""));
  auto* message = control<QLineEdit>("gitCommitMessage");
  EXPECT_EQ(message->text(), QStringLiteral("Version 1.2.0+7"));
  // QWidget::focusWidget() names the child that gets the focus once the window is active, so the
  // check does not depend on the platform activating the window.
  EXPECT_EQ(dialog->focusWidget(), message);
  ASSERT_EQ(ticks().size(), 3);
  QStringList paths;
  for (QCheckBox* tick : ticks()) {
    EXPECT_TRUE(tick->isChecked());
    paths << tick->property("path").toString();
  }
  EXPECT_EQ(paths, (QStringList{"pubspec.yaml", "lib/neu.dart", "alt.txt"}));
  // The German label of each change is shown under its path.
  QStringList labels;
  for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
  for (const char* word : {"geändert", "neu", "gelöscht"}) {
    EXPECT_TRUE(labels.contains(QString::fromUtf8(word))) << word;
  }
  EXPECT_TRUE(control<QCheckBox>("gitCommitPushSwitch")->isChecked());
  EXPECT_EQ(confirm()->text(), QStringLiteral("Committen und pushen"));
  EXPECT_TRUE(confirm()->isEnabled());

  saveSnapshot(*dialog, QStringLiteral("git_commit_dialog_light"));
  // The theme changes on the open dialog, so both snapshots show the same state.
  applyTheme(*dialog, buildBrandTheme(Brightness::dark));
  saveSnapshot(*dialog, QStringLiteral("git_commit_dialog_dark"));
}

TEST_F(CommitDialogTest, TitleWithoutBranchAndALongListScrolls) {
  std::vector<GitChange> many;
  for (int i = 0; i < 40; ++i) many.push_back(GitChange{"??", "datei_" + std::to_string(i)});
  open(std::nullopt, many);
  EXPECT_EQ(control<QLabel>("gitCommitTitle")->text(), QStringLiteral("Commit & Push"));
  EXPECT_EQ(ticks().size(), 40);
  // Forty rows would need more room than this, so the list has to stay within its 280 pixels and
  // scroll.
  EXPECT_LE(control<QScrollArea>("gitCommitFiles")->height(), 280);
  // The title does not follow the switch.
  control<QCheckBox>("gitCommitPushSwitch")->click();
  EXPECT_EQ(control<QLabel>("gitCommitTitle")->text(), QStringLiteral("Commit & Push"));
}

TEST_F(CommitDialogTest, ConfirmNeedsATickedFileAndAMessage) {
  open();
  auto* message = control<QLineEdit>("gitCommitMessage");
  // Everything starts ticked, so one click on each box clears the whole list.
  for (QCheckBox* tick : ticks()) tick->click();
  EXPECT_FALSE(confirm()->isEnabled());
  ticks()[1]->click();
  EXPECT_TRUE(confirm()->isEnabled());

  for (const char* blank : {"", "   ", "\t"}) {
    SCOPED_TRACE(blank);
    message->setText(QString::fromLatin1(blank));
    EXPECT_FALSE(confirm()->isEnabled());
  }
  // Blanks around a word do not make the message blank; the button looks for any visible text.
  message->setText(QStringLiteral("  Fix  "));
  EXPECT_TRUE(confirm()->isEnabled());

  control<QCheckBox>("gitCommitPushSwitch")->click();
  EXPECT_EQ(confirm()->text(), QStringLiteral("Committen"));
  control<QCheckBox>("gitCommitPushSwitch")->click();
  EXPECT_EQ(confirm()->text(), QStringLiteral("Committen und pushen"));
}

TEST_F(CommitDialogTest, ConfirmAnswersTheTickedPathsInListOrder) {
  open();
  // Unticking and ticking the first file again would move it behind alt.txt if paths were
  // collected in click order. The expected answer still begins with pubspec.yaml.
  ticks()[0]->click();
  ticks()[0]->click();
  ticks()[1]->click();
  control<QLineEdit>("gitCommitMessage")->setText(QStringLiteral(" Aufräumen "));
  control<QCheckBox>("gitCommitPushSwitch")->click();
  confirm()->click();
  ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  EXPECT_EQ(answers, 1);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->paths, (std::vector<std::string>{"pubspec.yaml", "alt.txt"}));
  // As typed, not trimmed.
  EXPECT_EQ(answer->message, " Aufräumen ");
  EXPECT_FALSE(answer->push);
}

TEST_F(CommitDialogTest, EveryOtherWayOfClosingIsACancel) {
  struct Case {
    const char* name;
    std::function<void(CommitDialog&)> close;
  };
  const std::vector<Case> cases{
      {"Abbrechen",
       [](CommitDialog& d) {
         d.findChild<QPushButton*>(QStringLiteral("gitCommitCancel"))->click();
       }},
      {"Escape", [](CommitDialog& d) { pressKey(&d, Qt::Key_Escape); }},
      {"window closed", [](CommitDialog& d) { d.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers = 0;
    // A filled answer to start with makes the later check meaningful: it can be empty only if the
    // callback stored nullopt.
    answer = CommitRequest{};
    open();
    c.close(*dialog);
    // The next round's open() reuses the pointer, so the old dialog has to be gone first.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer.has_value());
  }
}

}  // namespace
}  // namespace anvilo::test
