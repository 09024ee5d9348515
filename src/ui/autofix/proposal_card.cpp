/*
 * Builds the whole card for one fix proposal in its constructor, from top to bottom, leaving out
 * the matched line, changes and commands when the proposal has none. The card applies nothing
 * itself: a click only passes a rebuild flag to the caller's callback. The buttons are collected
 * as they are made, so that setBusy can switch them together, both at the end of construction and
 * later when the caller's state changes. The remaining content is fixed, so a different proposal
 * needs a new card.
 */
#include "ui/autofix/proposal_card.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/autofix/autofix_parts.h"
#include "ui/common/copyable_code_block.h"
#include "ui/common/visuals.h"
#include "ui/files/diff_view.h"
#include "ui/history/history_style.h"
#include "ui/theme/theme.h"
#include "ui/widgets/flow_layout.h"

// Control names: proposalCard, proposalIcon, proposalTitle, proposalBadge,
// proposalCause, proposalMatchedLine, proposalNote, proposalChangesToggle,
// proposalDiff, proposalCommandsLabel, proposalCommand, applyRebuildButton,
// applyOnlyButton, applyButton.

namespace anvilo {

// The length is passed along with the pointer, so the conversion does not depend on a terminating
// zero after the label's text.
QString ProposalCard::sourceLabel(client::FixSource source) {
  return QString::fromUtf8(label(source).data(), static_cast<qsizetype>(label(source).size()));
}

// Only high and medium have fixed colours. Low leaves the switch and gets the error colour passed
// in, as would a value outside the listed cases, so an unknown confidence is never shown as a good
// one.
QColor ProposalCard::confidenceColor(client::FixConfidence confidence, const QColor& error) {
  switch (confidence) {
    case client::FixConfidence::high:
      return QColor(0x38, 0x8E, 0x3C);
    case client::FixConfidence::medium:
      return QColor(0xEF, 0x6C, 0x00);
    case client::FixConfidence::low:
      break;
  }
  return error;
}

ProposalCard::ProposalCard(client::FixProposal proposal, QString projectFolder, bool busy,
                           bool changesExpanded, bool offerRebuild,
                           std::function<void(bool rebuild)> apply, QWidget* parent)
    : QFrame(parent), proposal_(std::move(proposal)) {
  setObjectName(QStringLiteral("proposalCard"));
  setProperty(kRoleProperty, QStringLiteral("card"));
  const Theme theme = themeOfApplication();
  const ColorScheme& colors = theme.colors();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);

  // Header: icon, title, badge.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  // Only the ai source has its own icon; all other sources share the second one and are told apart
  // by the badge text.
  header->addWidget(
      iconLabel(proposal_.source == client::FixSource::ai ? "auto_awesome" : "auto_fix_high",
                colors.primary, 20, QStringLiteral("proposalIcon")),
      0, Qt::AlignTop);
  QLabel* title =
      plainLabel(QString::fromStdString(proposal_.title), QStringLiteral("proposalTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  header->addWidget(title, 1);
  const QString source = sourceLabel(proposal_.source);
  const QString confidence =
      QString::fromUtf8(label(proposal_.confidence).data(),
                        static_cast<qsizetype>(label(proposal_.confidence).size()));
  auto* badge = new TintBadge(source + QStringLiteral(" · ") + confidence,
                              confidenceColor(proposal_.confidence, colors.error));
  badge->setObjectName(QStringLiteral("proposalBadge"));
  badge->setToolTip(source + QStringLiteral(" · Sicherheit ") + confidence);
  header->addWidget(badge, 0, Qt::AlignTop);
  column->addLayout(header);

  QLabel* cause =
      plainLabel(QString::fromStdString(proposal_.cause), QStringLiteral("proposalCause"));
  cause->setFont(history_style::smallFont(cause->font()));
  column->addWidget(cause);

  // The matched line is optional and is dereferenced only inside this check; without one, no empty
  // row is left in the column.
  if (proposal_.matchedLine) {
    auto* line = new ClampedText(QString::fromStdString(*proposal_.matchedLine), 2);
    line->setObjectName(QStringLiteral("proposalMatchedLine"));
    column->addWidget(line);
  }

  for (const std::string& note : proposal_.notes) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(iconLabel("info", colors.onSurfaceVariant, 16), 0, Qt::AlignTop);
    row->addWidget(plainLabel(QString::fromStdString(note), QStringLiteral("proposalNote")), 1);
    column->addLayout(row);
  }

  if (!proposal_.changes.empty()) {
    const size_t files = proposal_.changes.size();
    // The noun follows the count: one changed file gives "Änderungen (1 Datei)", three give
    // "Änderungen (3 Dateien)". Zero does not reach this point, because the section is skipped for
    // an empty list.
    const QString heading =
        QStringLiteral("Änderungen (%1 %2)")
            .arg(files)
            .arg(files == 1 ? QStringLiteral("Datei") : QStringLiteral("Dateien"));
    // The diff is built even when the section starts closed; changesExpanded only sets the
    // section's initial state.
    auto* diff = new DiffView(theme, proposal_.changes, projectFolder);
    diff->setObjectName(QStringLiteral("proposalDiff"));
    column->addWidget(
        new Collapsible(heading, QStringLiteral("proposalChangesToggle"), changesExpanded, diff));
  }

  if (!proposal_.commands.empty()) {
    QLabel* after = plainLabel(QStringLiteral("Danach:"), QStringLiteral("proposalCommandsLabel"));
    column->addWidget(after);
    // The commands are shown one block each, in the proposal's order, for reading and copying; no
    // handler here runs them.
    for (const CommandStep& command : proposal_.commands) {
      auto* block = new CopyableCodeBlock(theme, QString::fromStdString(command.command), {}, 2);
      block->setObjectName(QStringLiteral("proposalCommand"));
      column->addWidget(block);
    }
  }

  auto* buttonsHost = new QWidget;
  auto* buttons = new FlowLayout(buttonsHost, 8, 8);
  buttons->setContentsMargins(0, 4, 0, 0);
  // The outer lambda may capture by reference because it is called only within this constructor.
  // The click handler outlives the constructor, so it copies the callback and the flag.
  // Registering the button in buttons_ here is what puts it under setBusy.
  auto add = [&](QPushButton* button, bool rebuild) {
    buttons->addWidget(button);
    buttons_ << button;
    connect(button, &QPushButton::clicked, this, [apply, rebuild] {
      // An empty callback is allowed: the button stays clickable but the click does nothing, where
      // calling an empty std::function would throw.
      if (apply) apply(rebuild);
    });
  };
  // With a rebuild on offer there are two buttons, and the filled one passes true. Otherwise a
  // single filled button passes false, so the callback can receive true only when offerRebuild was
  // set.
  if (offerRebuild) {
    add(variantButton(QStringLiteral("applyRebuildButton"),
                      QStringLiteral("Anwenden und neu bauen"), "filled", "play_arrow",
                      QColor(Qt::white)),
        true);
    add(variantButton(QStringLiteral("applyOnlyButton"), QStringLiteral("Nur anwenden"),
                      "outlined"),
        false);
  } else {
    add(variantButton(QStringLiteral("applyButton"), QStringLiteral("Anwenden"), "filled"), false);
  }
  column->addWidget(buttonsHost);
  // Has to follow the creation of the buttons, since it walks buttons_; any earlier, the list
  // would be empty and a busy card would start with enabled buttons.
  setBusy(busy);
}

// Sets every button from the argument alone, so repeated calls are harmless and the last one
// counts. The diff toggle is not in the list and stays usable while busy.
void ProposalCard::setBusy(bool busy) {
  for (QPushButton* button : buttons_) button->setEnabled(!busy);
}

}  // namespace anvilo
