/*
 * Builds a chip from a frame with an icon label and a text label, coloured from the theme at the
 * time of the call. The chip has no parent yet, so the caller must put it into a layout or give it
 * one.
 */
#include "ui/widgets/small_chip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/common/visuals.h"
#include "ui/theme/icons.h"

namespace anvilo {

QWidget* smallChip(const Theme& theme, std::string_view iconName, const QString& text) {
  const ColorScheme& colors = theme.colors();
  auto* chip = new QFrame;
  // The selector below needs this property: QLabel is a QFrame too, and without it the labels
  // would get the border and background as well.
  chip->setProperty("smallChip", true);
  // Only the chip's own frame gets the tint; the labels inside keep theirs.
  chip->setStyleSheet(
      QStringLiteral("QFrame[smallChip=\"true\"] { background: %1; border: 1px "
                     "solid %2; border-radius: 8px; }")
          .arg(cssColor(colors.surfaceContainerHigh), cssColor(colors.outlineVariant)));
  auto* line = new QHBoxLayout(chip);
  line->setContentsMargins(6, 1, 8, 1);
  line->setSpacing(4);
  auto* symbol = new QLabel;
  symbol->setPixmap(iconPixmap(iconName, colors.onSurfaceVariant, 14));
  line->addWidget(symbol);
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("smallChipText"));
  label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(colors.onSurfaceVariant)));
  line->addWidget(label);
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return chip;
}

}  // namespace anvilo
