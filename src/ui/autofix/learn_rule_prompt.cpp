/*
 * Shows one card per learnable round of a run and sends the user's answer for each. The cards
 * mirror the run's entry in the client state: every change signal of that entry rebuilds all of
 * them. A click starts a coroutine that sends the decision and then refreshes the same entry, so a
 * card goes away through the rebuild and not through the click handler.
 */
#include "ui/autofix/learn_rule_prompt.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "client/client_state.h"
#include "ui/autofix/autofix_parts.h"
#include "ui/common/feedback.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/theme.h"

// Control names: learnRulePrompt, learnRuleCard, learnRuleText,
// learnRuleDismiss, learnRuleSave.

namespace anvilo {
namespace {

// The round and the run id are taken by value, so the coroutine frame owns them while it is
// suspended. A rebuild in that time destroys the buttons and the round captured in their handlers,
// which a reference would still point to.
QCoro::Task<void> decideAndReload(client::ClientState& state, client::AutoFixRound round,
                                  std::string runId, bool save) {
  QCoro::Task<void> decision =
      save ? state.autoFixApi().saveRule(round) : state.autoFixApi().dismissRule(round);
  // A decision that throws ends the coroutine here, so the rounds are not asked again and the card
  // stays.
  co_await std::move(decision);
  QCoro::Task<std::vector<client::AutoFixRound>> reload = state.learnableRounds().refresh(runId);
  co_await std::move(reload);
}

}  // namespace

LearnRulePrompt::LearnRulePrompt(client::ClientState& state, BuildRun run, QWidget* parent)
    : QWidget(parent), state_(state), run_(std::move(run)) {
  setObjectName(QStringLiteral("learnRulePrompt"));
  cards_ = new QVBoxLayout(this);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(8);
  auto& entry = state_.learnableRounds().of(run_.id);
  connect(&entry, &client::FamilyEntry::changed, this, &LearnRulePrompt::refresh);
  refresh();
}

void LearnRulePrompt::refresh() {
  // takeAt hands over the layout item but not its widget, so both are freed separately; it returns
  // null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = cards_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      // Deletion waits for the event loop, so a card whose signal handler is still running is not
      // destroyed beneath it. Hiding and detaching already take it off the prompt.
      widget->deleteLater();
    }
    delete item;
  }
  const auto& entry = state_.learnableRounds().of(run_.id);
  // An entry with an error hides the prompt even if it still holds rounds from an earlier answer.
  const bool show = entry.value().has_value() && !entry.error() && !entry.value()->empty();
  setVisible(show);
  if (!show) return;
  const Theme theme = themeOfApplication();
  for (const client::AutoFixRound& round : *entry.value()) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("learnRuleCard"));
    card->setProperty(kRoleProperty, QStringLiteral("card"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel("school", theme.colors().primary, 20), 0, Qt::AlignTop);
    const QString text =
        QStringLiteral(
            "Die KI-Reparatur „%1“ hat zu diesem erfolgreichen Build geführt. Als Regel "
            "speichern, damit der gleiche Fehler künftig ohne KI behoben wird?")
            .arg(QString::fromStdString(round.title));
    row->addWidget(plainLabel(text, QStringLiteral("learnRuleText")), 1);
    auto* dismiss = variantButton(QStringLiteral("learnRuleDismiss"),
                                  QStringLiteral("Nicht speichern"), "text");
    auto* save = variantButton(QStringLiteral("learnRuleSave"),
                               QStringLiteral("Als Regel speichern"), "filled");
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    row->addWidget(save, 0, Qt::AlignVCenter);
    // Each handler keeps its own copy of the round, because the loop variable refers into the
    // entry, whose list can be replaced before the click.
    connect(dismiss, &QPushButton::clicked, this, [this, round] { decide(round, false); });
    connect(save, &QPushButton::clicked, this, [this, round] { decide(round, true); });
    cards_->addWidget(card);
  }
}

void LearnRulePrompt::decide(const client::AutoFixRound& round, bool save) {
  // Runs after the reload as well as the decision. Only saving is confirmed with a toast; after a
  // dismissal the vanishing card is the only feedback.
  auto done = [this, save] {
    if (save) showToast(this, QStringLiteral("Regel gespeichert."));
  };
  auto failed = [this](const std::string& error) {
    showToast(this, QString::fromStdString(error));
  };
  ifStillShown(this, decideAndReload(state_, round, run_.id, save), std::move(done),
               std::move(failed));
}

}  // namespace anvilo
