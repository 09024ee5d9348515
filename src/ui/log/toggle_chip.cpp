/*
 * Paints a two-state button by hand and reports each change of state to a callback. The base class
 * holds the checked state and emits toggled(), which the constructor connects to a new layout
 * request and the callback. sizeHint() and paintEvent() share the paddings, the check size and the
 * font, so a change to the layout of one has to be made in the other.
 */
#include "ui/log/toggle_chip.h"

#include <QEnterEvent>
#include <QPainter>

#include "ui/theme/icons.h"

namespace anvilo {

namespace {

constexpr int kPadding = 12;
constexpr int kCheckSize = 16;
constexpr int kCheckGap = 6;
constexpr double kRadius = 8;

QFont chipFont() {
  QFont font = Theme::brandFont(QFont());
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

ToggleChip::ToggleChip(const Theme& theme, const QString& label, bool selected,
                       std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent),
      border_(theme.colors().outline),
      text_(theme.colors().onSurfaceVariant),
      selectedFill_(theme.colors().secondaryContainer),
      selectedText_(theme.colors().onSecondaryContainer),
      hover_(theme.colors().onSurface),
      focus_(theme.colors().primary) {
  // Nearly transparent because it is painted over the box, whose fill must show through.
  hover_.setAlphaF(0.08F);
  setText(label);
  setFont(chipFont());
  setCheckable(true);
  // Set before connect(), so the initial state does not call onChanged.
  setChecked(selected);
  // A click flips the chip without leaving a focus ring; the keyboard still
  // reaches it with Tab.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::toggled, this, [this, onChanged = std::move(onChanged)](bool on) {
    // The check mark changes the width.
    updateGeometry();
    if (onChanged) onChanged(on);
  });
}

// The width follows the state: a label 80 wide gives 12 + 80 + 12 = 104 while off, and 126 with
// the check mark and its gap.
QSize ToggleChip::sizeHint() const {
  // As on Qt's buttons, "&&" shows as "&" (a lone "&" marks a mnemonic).
  const int label = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
  const int check = isChecked() ? kCheckSize + kCheckGap : 0;
  return {kPadding + check + label + kPadding, kHeight};
}

//  +-----+-------+-----+----------------+-----+
//  | pad | check | gap | label          | pad |   (check and gap only while on)
//  | 12  |  16   |  6  |                | 12  |
//  +-----+-------+-----+----------------+-----+   kHeight, corner radius 8
void ToggleChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A chip that cannot be used now shows its state toned down.
  if (!isEnabled()) painter.setOpacity(0.38);
  // Inset by half a pixel so that the outline, 1 wide and centred on the path, fills whole pixels
  // and is not clipped at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool on = isChecked();
  if (on) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(selectedFill_);
  } else {
    painter.setPen(QPen(border_, 1));
    painter.setBrush(Qt::NoBrush);
  }
  painter.drawRoundedRect(box, kRadius, kRadius);
  // isDown() covers a press from the keyboard, when the pointer may be elsewhere.
  if (hovered_ || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover_);
    painter.drawRoundedRect(box, kRadius, kRadius);
  }
  if (hasFocus()) {
    painter.setPen(QPen(focus_, 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the path, so an inset of 1 keeps the whole ring inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
  }

  const QColor ink = on ? selectedText_ : text_;
  int x = kPadding;
  if (on) {
    painter.setPen(ink);
    painter.setFont(iconFont(kCheckSize));
    painter.drawText(QRect(x, 0, kCheckSize, height()), Qt::AlignCenter, iconText("check"));
    // The label now starts at 12 + 16 + 6 = 34; while off it starts at 12.
    x += kCheckSize + kCheckGap;
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRect(x, 0, width() - x - kPadding, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                   text());
}

void ToggleChip::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ToggleChip::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace anvilo
