// The proposal card as it shows a proposal: its changes section by the
// number of files, its commands, its badge, its buttons, busy or not.
#include "ui/autofix/proposal_card.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <vector>

#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using client::FixConfidence;
using client::FixProposal;
using client::FixSource;

// Checks the proposal card on its own, with proposals made by hand and no backend behind it.
// proposalWith() varies what decides the card's sections, the number of changed files and whether
// there are commands; two files give f0.gradle and f1.gradle under /p/android. The tests look
// widgets up by object name, where a null result means that the section was left out. Clicks end
// in the callback given to the constructor, whose bool tells whether a rebuild was asked for.
FixProposal proposalWith(size_t files, bool commands) {
  FixProposal proposal{.id = "p",
                       .title = "Kotlin anheben",
                       .cause = "Kotlin 1.7.10 ist älter als die Mindestversion.",
                       .confidence = FixConfidence::medium,
                       .source = FixSource::learned,
                       .matchedLine = "Error: Your project's Kotlin version (1.7.10) is lower",
                       .notes = {"Danach einmal pub get."}};
  for (size_t i = 0; i < files; ++i) {
    proposal.changes.push_back(FileChange{.path = "/p/android/f" + std::to_string(i) + ".gradle",
                                          .before = "a = 1\n",
                                          .after = "a = 2\n"});
  }
  if (commands)
    proposal.commands.push_back(CommandStep{.label = "pub get", .command = "flutter pub get"});
  return proposal;
}

TEST(ProposalCardView, ShowsWhatTheProposalHas) {
  struct Case {
    size_t files;
    bool commands;
    // The numbers 1 and 2 are both there because the title changes from "Datei" to "Dateien"
    // between them.
    QString toggle;  // empty: no changes section
  };
  for (const Case& c : std::vector<Case>{{0, true, {}},
                                         {1, false, QStringLiteral("Änderungen (1 Datei)")},
                                         {2, true, QStringLiteral("Änderungen (2 Dateien)")}}) {
    SCOPED_TRACE(c.files);
    // The flags after the project path are, in order, busy, changes unfolded at the start and
    // rebuild offered. The empty callback will do, as nothing is clicked here.
    ProposalCard card(proposalWith(c.files, c.commands), QStringLiteral("/p"), false, true, false,
                      {});
    auto* toggle = card.findChild<QToolButton*>(QStringLiteral("proposalChangesToggle"));
    EXPECT_EQ(toggle != nullptr, !c.toggle.isEmpty());
    // The EXPECT before it does not end the test, so a missing toggle must not be dereferenced.
    if (toggle != nullptr) {
      EXPECT_EQ(toggle->text(), c.toggle);
    }
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("proposalCommandsLabel")) != nullptr,
              c.commands);
    // Without a rebuild offer there is exactly one button.
    EXPECT_EQ(card.findChildren<QPushButton*>(QStringLiteral("applyButton")).size(), 1);
    EXPECT_FALSE(card.findChild<QPushButton*>(QStringLiteral("applyRebuildButton")));
  }

  ProposalCard learned(proposalWith(1, true), QStringLiteral("/p"), false, true, true, {});
  auto* badge = learned.findChild<QLabel*>(QStringLiteral("proposalBadge"));
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->text(), QStringLiteral("Gelernte Regel · mittel"));
  // The short badge leaves out what "mittel" refers to; the tooltip adds the word "Sicherheit".
  EXPECT_EQ(badge->toolTip(), QStringLiteral("Gelernte Regel · Sicherheit mittel"));
}

TEST(ProposalCardView, AppliesWithOrWithoutRebuildUnlessBusy) {
  std::vector<bool> calls;
  ProposalCard card(proposalWith(1, true), QStringLiteral("/p"), true, false, true,
                    [&](bool rebuild) { calls.push_back(rebuild); });
  // Needed for the last check: in a card that was never shown the diff would count as invisible in
  // any case.
  card.show();
  auto* rebuild = card.findChild<QPushButton*>(QStringLiteral("applyRebuildButton"));
  auto* only = card.findChild<QPushButton*>(QStringLiteral("applyOnlyButton"));
  ASSERT_TRUE(rebuild && only);
  // Busy: no button reacts.
  rebuild->click();
  only->click();
  EXPECT_TRUE(calls.empty());
  // The pointers taken above are used again afterwards, so setBusy() has to change the existing
  // buttons and not build new ones.
  card.setBusy(false);
  rebuild->click();
  only->click();
  // The order follows the clicks: the rebuild button passes true, the other one false.
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  // The changes start collapsed as asked.
  EXPECT_FALSE(card.findChild<QWidget*>(QStringLiteral("proposalDiff"))->isVisible());

  loadFonts();
  inEachScheme([](const QString& suffix) {
    FixProposal ai = proposalWith(2, true);
    ai.source = FixSource::ai;
    ai.confidence = FixConfidence::high;
    ProposalCard shown(ai, QStringLiteral("/p"), false, true, true, {});
    // Width fixed, height from the card's own hint, so the picture neither cuts the card off nor
    // adds empty space.
    shown.resize(760, shown.sizeHint().height());
    shown.show();
    spinFor(50);
    saveSnapshot(shown, QStringLiteral("autofix_proposal_card_%1").arg(suffix));
  });
}

}  // namespace
}  // namespace anvilo::test
