/*
 * Shows a fixed-size square widget as one antialiased disc in the stored colour, which setColor
 * replaces before it asks for a repaint.
 */
#include "ui/common/status_dot.h"

#include <QPainter>

namespace anvilo {

StatusDot::StatusDot(const QColor& color, int size, const QString& tooltip, QWidget* parent)
    : QWidget(parent), color_(color) {
  setFixedSize(size, size);
  if (!tooltip.isEmpty()) setToolTip(tooltip);
}

void StatusDot::setColor(const QColor& color) {
  // An unchanged colour costs no repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(QRectF(rect()));
}

}  // namespace anvilo
