/*
 * Assembles the common skeleton of a sidebar row and paints its background and fading highlight.
 * The layout function hands back pointers into the finished row, which the caller fills further;
 * Qt's parent chain under the owner holds the widgets. RowHighlight only keeps a level and asks
 * the row to repaint, so the row's own paint code has to call paint().
 */
#include "ui/widgets/sidebar_row.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_circle.h"

namespace anvilo {

namespace {

constexpr int kRadius = 8;
constexpr int kFadeMs = 200;

}  // namespace

SidebarRowParts layOutSidebarRow(QWidget* owner, const QMargins& margins, int markSize,
                                 int spinnerSize, const QColor& spinnerColor, QWidget* title) {
  SidebarRowParts parts{};
  parts.row = new QHBoxLayout(owner);
  parts.row->setContentsMargins(margins);
  parts.row->setSpacing(10);

  auto* mark = new QWidget;
  mark->setFixedSize(markSize, markSize);
  parts.mark = new QHBoxLayout(mark);
  parts.mark->setContentsMargins(0, 0, 0, 0);
  parts.spinner = new ProgressCircle(spinnerSize, 2);
  parts.spinner->setColor(spinnerColor);
  // Hidden explicitly, so that showing the row does not show it too; its timer runs only once it
  // is made visible.
  parts.spinner->setVisible(false);
  parts.mark->addWidget(parts.spinner, 0, Qt::AlignCenter);
  parts.row->addWidget(mark, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(title);
  parts.subtitle = new ElidedLabel;
  texts->addWidget(parts.subtitle);
  // The stretch gives the texts all the width that the mark and later controls leave.
  parts.row->addLayout(texts, 1);
  return parts;
}

void paintSidebarRowBackground(QPainter& painter, const QWidget& row, const QColor& color) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(row.rect()), kRadius, kRadius);
}

RowHighlight::RowHighlight(QWidget* row)
    : QObject(row), row_(row), fade_(new QVariantAnimation(this)) {
  fade_->setDuration(kFadeMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    level_ = value.toReal();
    row_->update();
  });
}

bool RowHighlight::set(bool on) {
  if (on == on_) return false;
  on_ = on;
  fade_->stop();
  // Back to 0 before the start, so a row switched on again fades in from nothing and does not
  // flash at its old level.
  level_ = 0;
  if (on) fade_->start();
  row_->update();
  return true;
}

void RowHighlight::paint(QPainter& painter, QColor color) const {
  if (!on_) return;
  // Scales the colour's own alpha: 0.5 at level 0.4 paints with 0.2.
  color.setAlphaF(color.alphaF() * level_);
  paintSidebarRowBackground(painter, *row_, color);
}

}  // namespace anvilo
