/*
 * Builds a card of numbered instructions: a heading row, a grid with number, text and optional
 * link button per step, and an optional command block at the bottom. Everything is laid out once
 * in the constructor with the colours the theme has then, so other steps or another theme need a
 * new card. The card opens no address itself but hands it to the callback it was given.
 */
#include "ui/upload/guide_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/copyable_code_block.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

// Control names: guideCard, guideTitle, guideStepNumber, guideStepText,
// guideStepLink (its "link" property the address), and the code block's own.
//
//   ┌──────────────────────────────────────────────────────────┐
//   │ [icon] Title                                              │
//   │  1.  Step text that may wrap over                  [↗]    │
//   │      several lines                                         │
//   │  2.  Step text                                            │
//   │ ┌ command ───────────────────────────────────── [copy] ┐ │
//   └──────────────────────────────────────────────────────────┘

namespace anvilo {

namespace {

constexpr int kIconSize = 20;
// A minimum, not a fixed width: short numbers such as "1." and "2." leave the texts aligned, and a
// wider number can still stretch the column.
constexpr int kNumberWidth = 22;

}  // namespace

// Removes each double asterisk, paired or not, and leaves single ones: "Tap **Save**" becomes "Tap
// Save". The emphasis is dropped, not rendered as bold.
QString GuideCard::shownText(const QString& text) {
  QString shown = text;
  shown.remove(QStringLiteral("**"));
  return shown;
}

GuideCard::GuideCard(const Theme& theme, std::string_view iconName, const QString& title,
                     std::vector<GuideCardStep> steps, std::optional<QString> command,
                     std::function<void(std::string)> openUrl, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("guideCard"));
  setProperty(kRoleProperty, QStringLiteral("card"));
  const ColorScheme& colors = theme.colors();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  auto* symbol = new QLabel;
  symbol->setPixmap(iconPixmap(iconName, colors.primary, kIconSize));
  symbol->setFixedSize(kIconSize, kIconSize);
  head->addWidget(symbol);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("guideTitle"));
  heading->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  head->addWidget(heading, 1);
  column->addLayout(head);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  grid->setColumnMinimumWidth(0, kNumberWidth);
  // The text column takes all spare width, which pushes the link buttons to the right edge.
  grid->setColumnStretch(1, 1);
  const QString muted = QStringLiteral("color: %1;").arg(cssColor(colors.outline));
  int row = 0;
  for (const GuideCardStep& step : steps) {
    // Rows count from zero, so the step in row 0 is labelled "1.".
    auto* number = new QLabel(QStringLiteral("%1.").arg(row + 1));
    number->setObjectName(QStringLiteral("guideStepNumber"));
    number->setStyleSheet(muted);
    // Top alignment keeps the number level with the first line of a step that wraps.
    grid->addWidget(number, row, 0, Qt::AlignTop);
    auto* line = new QLabel(shownText(step.text));
    line->setObjectName(QStringLiteral("guideStepText"));
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(line, row, 1, Qt::AlignTop);
    if (step.link) {
      auto* open = new QToolButton;
      open->setObjectName(QStringLiteral("guideStepLink"));
      open->setProperty("link", QString::fromStdString(*step.link));
      open->setToolTip(QStringLiteral("Öffnen"));
      open->setAutoRaise(true);
      open->setIcon(icon("open_in_new", colors.primary, 16));
      // The address and the callback are copied into the handler, since the steps and parameters
      // are gone once the constructor returns. Calling an empty std::function would throw, so
      // without a callback the click does nothing.
      connect(open, &QToolButton::clicked, this, [openUrl, link = *step.link] {
        if (openUrl) openUrl(link);
      });
      grid->addWidget(open, row, 2, Qt::AlignTop);
    }
    // Advances for steps without a link too, which keeps numbering and grid rows in step.
    ++row;
  }
  column->addLayout(grid);
  // Only an absent command omits the block; an empty string still counts as a command and gets
  // one.
  if (command) column->addWidget(new CopyableCodeBlock(theme, *command));
}

}  // namespace anvilo
