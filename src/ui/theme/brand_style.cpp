#include "ui/theme/brand_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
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

constexpr qreal kFocusRingWidth = 2;
// The ring lies this far inside a push button's edge, so that it shows on a
// filled button and beside an outlined one's border.
constexpr qreal kPushButtonRingInset = 3;
constexpr qreal kButtonRadius = 3;
// The outer corners of the first and last segment of a segmented button, as
// the stylesheet rounds them.
constexpr qreal kSegmentRadius = 15;

// `rect` with each corner rounded by its own radius (top left, top right,
// bottom right, bottom left); 0 gives a square corner.
QPainterPath roundedPath(const QRectF& rect, qreal tl, qreal tr, qreal br, qreal bl) {
  QPainterPath path;
  path.moveTo(rect.left() + tl, rect.top());
  path.lineTo(rect.right() - tr, rect.top());
  path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(rect.right(), rect.bottom() - br);
  path.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(rect.left() + bl, rect.bottom());
  path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(rect.left(), rect.top() + tl);
  path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

// The ring of a push button: inside its edge, following its corners (a
// segment's outer corners are round), in the highlight colour, or in the
// label's colour on a button with a background of its own, where the
// highlight might not show.
QPainterPath pushButtonRing(const QPushButton& button, const QPalette& palette, QColor& color) {
  const QRectF ring = QRectF(button.rect())
                          .adjusted(kPushButtonRingInset, kPushButtonRingInset,
                                    -kPushButtonRingInset, -kPushButtonRingInset)
                          .adjusted(kFocusRingWidth / 2, kFocusRingWidth / 2, -kFocusRingWidth / 2,
                                    -kFocusRingWidth / 2);
  // A stylesheet's background becomes the button's Button colour (and its
  // Window and Base); a button without one has its surroundings' colour.
  const QWidget* around = button.parentWidget();
  const QColor aroundColor =
      (around ? around->palette() : QApplication::palette()).color(QPalette::Button);
  const bool filled = palette.color(QPalette::Button).alpha() == 255 &&
                      palette.color(QPalette::Button) != aroundColor;
  color = palette.color(filled ? QPalette::ButtonText : QPalette::Highlight);
  const QString segment = button.property("segment").toString();
  const qreal inner = kButtonRadius;
  const qreal outer = std::max(inner, kSegmentRadius - kPushButtonRingInset);
  if (segment == QLatin1String("first")) return roundedPath(ring, outer, inner, inner, outer);
  if (segment == QLatin1String("last")) return roundedPath(ring, inner, outer, outer, inner);
  if (segment == QLatin1String("only")) return roundedPath(ring, outer, outer, outer, outer);
  return roundedPath(ring, inner, inner, inner, inner);
}

// Keyboard focus on a button or a check box shows as a clear ring. Fusion's
// own mark is a faint tint; like Fusion, the ring shows only while the focus
// came from the keyboard (Tab), not after a click.
bool drawFocusRing(const QStyleOption& option, QPainter& painter, const QWidget* widget) {
  if (!qobject_cast<const QAbstractButton*>(widget)) return false;
  if (!(option.state & QStyle::State_KeyboardFocusChange)) return true;
  const QPalette& palette = option.palette;
  QColor color = palette.color(QPalette::Highlight);
  QPainterPath ring;
  if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
    ring = pushButtonRing(*button, palette, color);
  } else if (qobject_cast<const QToolButton*>(widget)) {
    const qreal half = kFocusRingWidth / 2;
    ring.addRoundedRect(QRectF(widget->rect()).adjusted(half, half, -half, -half), kButtonRadius,
                        kButtonRadius);
  } else {
    // Check boxes and radio buttons: around the label, as far as the
    // widget reaches.
    const qreal half = kFocusRingWidth / 2;
    const QRectF around = QRectF(option.rect.adjusted(-2, -1, 2, 1))
                              .intersected(QRectF(widget->rect()))
                              .adjusted(half, half, -half, -half);
    ring.addRoundedRect(around, kButtonRadius, kButtonRadius);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, kFocusRingWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(ring);
  painter.restore();
  return true;
}

}  // namespace

BrandStyle::BrandStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void BrandStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
  if (element == PE_IndicatorCheckBox && option && painter) {
    drawCheckBox(*option, *painter);
    return;
  }
  if (element == PE_FrameFocusRect && option && painter &&
      drawFocusRing(*option, *painter, widget)) {
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace anvilo
