/*
 * Builds and paints the small widgets that the repair screens are put together from. Free
 * functions return configured labels and buttons, three classes paint a ground or text of their
 * own, and Collapsible puts a toggle above content handed to it. ClampedText measures and paints
 * through shownLines(), so the height it asks for fits the lines it draws. Collapsible keeps no
 * open flag: the toggle's checked state is the state.
 */
#include "ui/autofix/autofix_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/literal_text.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace anvilo {

QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // QLabel's default format guesses from the text and would render "<b>" as markup; the fixed
  // format shows it as typed.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

QPushButton* variantButton(const QString& name, const QString& label, const char* variant,
                           std::string_view symbol, const QColor& iconColor) {
  auto* button = new QPushButton(literalLabel(label));
  button->setObjectName(name);
  button->setProperty(kVariantProperty, QString::fromLatin1(variant));
  if (!symbol.empty()) button->setIcon(icon(symbol, iconColor, 18));
  return button;
}

QLabel* iconLabel(std::string_view symbol, const QColor& color, int size, const QString& name) {
  auto* label = new QLabel;
  if (!name.isEmpty()) label->setObjectName(name);
  label->setPixmap(iconPixmap(symbol, color, size));
  label->setFixedSize(size, size);
  return label;
}

TintedFrame::TintedFrame(const QColor& fill, const QColor& border, QWidget* parent)
    : QFrame(parent), fill_(fill), border_(border) {}

void TintedFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border_, 1));
  painter.setBrush(fill_);
  // Half a pixel inwards, so the 1 px border lies on whole pixels and inside the widget: at a
  // width of 100 the outline runs from 0.5 to 99.5 and its stroke covers 0 to 100.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

TintBadge::TintBadge(const QString& text, const QColor& color, QWidget* parent)
    : QLabel(parent), color_(color) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setContentsMargins(6, 1, 6, 1);
  QFont small = font();
  small.setPixelSize(11);
  setFont(small);
}

// The ground is painted first and the label's text over it. The inner scope ends the first painter
// before QLabel opens its own, since two painters must not be active on one widget.
void TintBadge::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ground = color_;
    ground.setAlphaF(0.15F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  QLabel::paintEvent(event);
}

ClampedText::ClampedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(maxLines) {
  QFont code = codeFont();
  code.setPixelSize(11);
  setFont(code);
  // The whole line, for when it is cut.
  setToolTip(text_);
  // The width is ignored so that a long text cannot widen the screen; the height then follows from
  // the width the layout gives.
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QStringList ClampedText::shownLines(int width) const {
  QStringList lines;
  if (width <= 0) return lines;
  const QFontMetrics metrics(font());
  QString flat = text_;
  // One character replaces one character, so the positions that the layout reports stay valid in
  // the flat text.
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QTextLayout layout(flat, font());
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With maxLines_ 2 this holds once one line is stored: the second takes everything from its
    // start, cut to the width, and the loop ends. maxLines_ must be at least 1, or the comparison
    // never holds.
    if (lines.size() == maxLines_ - 1) {
      // The last line shown takes the rest, cut with "…".
      lines << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    lines << flat.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QSize ClampedText::sizeHint() const {
  const QFontMetrics metrics(font());
  const int width = qMin(metrics.horizontalAdvance(text_), 480);
  return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

int ClampedText::heightForWidth(int width) const {
  // At least one line, so that a width of 0, which yields no lines, still gives a usable height.
  const qsizetype lines = qMax<qsizetype>(1, shownLines(width).size());
  return static_cast<int>(lines) * QFontMetrics(font()).lineSpacing();
}

void ClampedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  const QStringList lines = shownLines(width());
  const int spacing = QFontMetrics(font()).lineSpacing();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    painter.drawText(QRect(0, static_cast<int>(i) * spacing, width(), spacing),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
  }
}

Collapsible::Collapsible(const QString& title, const QString& toggleName, bool open,
                         QWidget* content, std::string_view leadingSymbol, QWidget* parent)
    : QWidget(parent), content_(content) {
  const Theme theme = themeOfApplication();
  iconColor_ = theme.colors().onSurfaceVariant;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  if (!leadingSymbol.empty()) header->addWidget(iconLabel(leadingSymbol, iconColor_, 18));
  toggle_ = new QToolButton;
  toggle_->setObjectName(toggleName);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle_->setAutoRaise(true);
  toggle_->setCheckable(true);
  toggle_->setChecked(open);
  toggle_->setText(literalLabel(title));
  header->addWidget(toggle_);
  header->addStretch(1);
  column->addLayout(header);
  column->addWidget(content_);
  // Called by hand, as setChecked() ran before the connection below. It must follow addWidget():
  // content shown without a parent would open as its own window.
  follow(open);
  connect(toggle_, &QToolButton::toggled, this, &Collapsible::follow);
}

bool Collapsible::isOpen() const { return toggle_->isChecked(); }

void Collapsible::follow(bool open) {
  content_->setVisible(open);
  toggle_->setIcon(icon(open ? "expand_more" : "chevron_right", iconColor_, 18));
}

}  // namespace anvilo
