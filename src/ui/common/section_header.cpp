/*
 * Lays out a section's title, an optional subtitle below it and an optional control at the right.
 * Everything is built once in the constructor, and `trailing` becomes a child of the header.
 */
#include "ui/common/section_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/visuals.h"

// Control names: sectionTitle, sectionSubtitle.

namespace anvilo {

SectionHeader::SectionHeader(const Theme& theme, const QString& title, const QString& subtitle,
                             QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 16, 0, 8);
  row->setSpacing(0);

  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* titleLabel = new QLabel(title);
  titleLabel->setObjectName(QStringLiteral("sectionTitle"));
  titleLabel->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  column->addWidget(titleLabel);
  // The gap is added along with the subtitle, so a header without one gets no extra height.
  if (!subtitle.isEmpty()) {
    column->addSpacing(2);
    auto* subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setObjectName(QStringLiteral("sectionSubtitle"));
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().outline)));
    column->addWidget(subtitleLabel);
  }
  // The stretch gives the texts the spare width, which pushes `trailing` to the right edge.
  row->addLayout(column, 1);
  row->setAlignment(column, Qt::AlignTop);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignTop);
}

}  // namespace anvilo
