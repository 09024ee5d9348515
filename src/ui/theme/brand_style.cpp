#include "ui/theme/brand_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace anvilo {
namespace {

constexpr qreal kCheckBoxRadius = 2;

//   +----------+   the box: the option's rectangle made square, half a pixel
//   |       /  |   in so that a 1 px border falls on whole pixels; the mark
//   |  \   /   |   runs from the left third over the bottom back up to the
//   |   \ /    |   right edge, drawn with round caps.
//   +----------+
void drawCheckBox(const QStyleOption& option, QPainter& painter) {
  const qreal side = std::min(option.rect.width(), option.rect.height());
  const QRectF box =
      QRectF(option.rect.x(), option.rect.y() + (option.rect.height() - side) / 2, side, side)
          .adjusted(0.5, 0.5, -0.5, -0.5);
  const bool enabled = option.state & QStyle::State_Enabled;
  const bool on = option.state & QStyle::State_On;
  const bool partial = option.state & QStyle::State_NoChange;
  const QPalette& palette = option.palette;
  const QColor accent = enabled ? palette.color(QPalette::Highlight)
                                : palette.color(QPalette::Disabled, QPalette::WindowText);

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (!on && !partial) {
    painter.setPen(QPen(enabled ? palette.color(QPalette::Text) : accent, 1.5));
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), kCheckBoxRadius,
                            kCheckBoxRadius);
    painter.restore();
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  painter.drawRoundedRect(box, kCheckBoxRadius, kCheckBoxRadius);
  QPen mark(palette.color(QPalette::HighlightedText), std::max<qreal>(1.5, side / 8));
  mark.setCapStyle(Qt::RoundCap);
  mark.setJoinStyle(Qt::RoundJoin);
  painter.setPen(mark);
  painter.setBrush(Qt::NoBrush);
  const qreal w = box.width();
  const QPointF origin = box.topLeft();
  if (partial) {
    painter.drawLine(origin + QPointF(w * 0.25, w * 0.5), origin + QPointF(w * 0.75, w * 0.5));
  } else {
    QPainterPath path(origin + QPointF(w * 0.22, w * 0.52));
    path.lineTo(origin + QPointF(w * 0.42, w * 0.72));
    path.lineTo(origin + QPointF(w * 0.78, w * 0.30));
    painter.drawPath(path);
  }
  painter.restore();
}

}  // namespace

BrandStyle::BrandStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void BrandStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  if (element == PE_IndicatorCheckBox && option && painter) {
    drawCheckBox(*option, *painter);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace anvilo
