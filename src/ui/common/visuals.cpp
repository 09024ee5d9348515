/*
 * Supplies the drawing and text helpers that the controls share: vector symbols painted into
 * pixmaps, the code font and its HTML wrapper, stylesheet colours, a centring row and small note
 * labels. The functions keep no state between calls. Colours come in from the caller, except in
 * themeOfApplication, which derives a whole theme from the palette in force at the moment of the
 * call, so a later palette change needs another call.
 */
#include "ui/common/visuals.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace anvilo {

QPixmap glyphPixmap(Glyph glyph, const QColor& color, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap starts with undefined pixels, so it must be cleared before outlines are drawn on
  // it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  // Coordinates are fractions of the size, and so is the pen: 22 px gives a 2 px line, while
  // anything under 11 px stays at 1 px.
  QPen pen(color, std::max(1.0, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::errorOutline:
      painter.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      painter.drawLine(QPointF(s / 2, s * 0.28), QPointF(s / 2, s * 0.55));
      painter.drawPoint(QPointF(s / 2, s * 0.7));
      break;
    case Glyph::warningOutline: {
      QPainterPath triangle;
      triangle.moveTo(s / 2, s * 0.1);
      triangle.lineTo(s * 0.92, s * 0.88);
      triangle.lineTo(s * 0.08, s * 0.88);
      triangle.closeSubpath();
      painter.drawPath(triangle);
      painter.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.6));
      painter.drawPoint(QPointF(s / 2, s * 0.74));
      break;
    }
    case Glyph::edit:
      painter.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.75, s * 0.25));
      painter.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.18, s * 0.82));
      painter.drawLine(QPointF(s * 0.15, s * 0.9), QPointF(s * 0.85, s * 0.9));
      break;
    case Glyph::copy:
      painter.drawRoundedRect(QRectF(s * 0.32, s * 0.12, s * 0.5, s * 0.58), s * 0.06, s * 0.06);
      painter.drawPolyline(QPolygonF(
          {QPointF(s * 0.18, s * 0.3), QPointF(s * 0.18, s * 0.88), QPointF(s * 0.64, s * 0.88)}));
      break;
    case Glyph::arrowDown:
      painter.drawLine(QPointF(s / 2, s * 0.15), QPointF(s / 2, s * 0.85));
      painter.drawPolyline(QPolygonF(
          {QPointF(s * 0.22, s * 0.57), QPointF(s / 2, s * 0.85), QPointF(s * 0.78, s * 0.57)}));
      break;
    case Glyph::visibility:
    case Glyph::visibilityOff: {
      QPainterPath eye;
      eye.moveTo(s * 0.08, s / 2);
      // The control point lies twice as far out as the curve gets: with ends at 0.5 and control at
      // 0.05, the lid peaks at 0.275 of the size.
      eye.quadTo(s / 2, s * 0.05, s * 0.92, s / 2);
      eye.quadTo(s / 2, s * 0.95, s * 0.08, s / 2);
      painter.drawPath(eye);
      painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.13, s * 0.13);
      if (glyph == Glyph::visibilityOff)
        painter.drawLine(QPointF(s * 0.15, s * 0.15), QPointF(s * 0.85, s * 0.85));
      break;
    }
    case Glyph::removeCircleOutline:
      painter.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      painter.drawLine(QPointF(s * 0.3, s / 2), QPointF(s * 0.7, s / 2));
      break;
    case Glyph::add:
      painter.drawLine(QPointF(s / 2, s * 0.2), QPointF(s / 2, s * 0.8));
      painter.drawLine(QPointF(s * 0.2, s / 2), QPointF(s * 0.8, s / 2));
      break;
  }
  return pixmap;
}

QFont codeFont() {
  QFont font(QStringLiteral("Menlo"));
  font.setFamilies({QStringLiteral("Menlo"), QStringLiteral("SF Mono"),
                    QStringLiteral("Courier New"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(12);
  return font;
}

QString codeHtml(const QString& text) {
  // Escaping makes markup in the text show literally. The text goes in with the last arg, so a
  // "%1" inside it is not taken for a placeholder.
  return QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1%;\">%2</div>")
      .arg(static_cast<int>(kCodeLineHeight * 100))
      .arg(text.toHtmlEscaped());
}

QString cssColor(const QColor& color) { return color.name(QColor::HexRgb); }

Theme themeOfApplication() {
  const QColor window = QApplication::palette().color(QPalette::Window);
  // Judged by the window colour: #202020 has a lightness near 0.13 and gives dark; exactly 0.5
  // counts as light.
  return buildBrandTheme(window.lightnessF() < 0.5 ? Brightness::dark : Brightness::light);
}

QHBoxLayout* centered(QWidget* widget) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The widget takes what its maximum allows; the rest is shared on both
  // sides.
  row->addStretch(1);
  // In a row 1002 px wide, a widget with a maximum of 600 leaves 201 px on each side; without a
  // maximum it gets nearly everything.
  row->addWidget(widget, 1000);
  row->addStretch(1);
  return row;
}

QLabel* smallText(const Theme& theme, const QString& text, const QString& name) {
  auto* label = new QLabel(text);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setWordWrap(true);
  label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().outline)));
  return label;
}

}  // namespace anvilo
