/*
 * Fits a push button's label into whatever width the button has and leaves the rest of the drawing
 * to the style. Painting and the tooltip both ask shownText(), so the tooltip appears just when
 * the painted label differs from text(). The stored text stays whole, so the inherited size hint
 * keeps asking for the full width.
 */
#include "ui/widgets/elided_button.h"

#include <QHelpEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>

namespace anvilo {

namespace {

// What the label keeps at least: its first letters and the "…".
constexpr int kShortestLabel = 80;
// Between icon and label, as QPushButton has it.
constexpr int kIconGap = 4;

}  // namespace

ElidedButton::ElidedButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QStyleOptionButton ElidedButton::option() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  return option;
}

QString ElidedButton::shownText() const {
  const QStyleOptionButton whole = option();
  int room = style()->subElementRect(QStyle::SE_PushButtonContents, &whole, this).width();
  if (!icon().isNull()) room -= iconSize().width() + kIconGap;
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, room));
}

QSize ElidedButton::minimumSizeHint() const {
  const QSize whole = sizeHint();
  const int label = fontMetrics().horizontalAdvance(text());
  // With a hint of 240 and a label of 200 this gives 240 - 200 + 80 = 120. A label of 50 gets its
  // full 50 back, so short labels are not cut.
  const int shortest = whole.width() - label + std::min(label, kShortestLabel);
  return QSize(shortest, whole.height());
}

bool ElidedButton::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (shownText() != text()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QPushButton::event(event);
}

void ElidedButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton shown = option();
  shown.text = shownText();
  painter.drawControl(QStyle::CE_PushButton, shown);
}

}  // namespace anvilo
