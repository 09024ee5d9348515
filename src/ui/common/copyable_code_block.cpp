/*
 * Draws a framed code box whose label shows a possibly shortened text while text_ keeps the full
 * one. The constructor and setText() both pass the text through shownText() and codeHtml() on its
 * way to the label; the copy button reads text_ directly, so shortening never affects what is
 * copied.
 */
#include "ui/common/copyable_code_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/feedback.h"
#include "ui/common/visuals.h"

// Control names: codeLabel, codeText, codeEdit, codeCopy.

namespace anvilo {

namespace {

QToolButton* iconButton(const QString& name, Glyph glyph, const QColor& color,
                        const QString& tooltip) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setIcon(QIcon(glyphPixmap(glyph, color, 16)));
  button->setIconSize(QSize(16, 16));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

QString CopyableCodeBlock::shownText(const QString& text, std::optional<int> maxLines) {
  if (text.isEmpty()) return QStringLiteral("(leer)");
  if (!maxLines) return text;
  const QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() <= *maxLines) return text;
  // With maxLines 2, "a\nb\nc" becomes "a\nb". A negative limit is raised to 0, because mid()
  // takes a length of -1 as "up to the end".
  return lines.mid(0, std::max(0, *maxLines)).join(QLatin1Char('\n'));
}

CopyableCodeBlock::CopyableCodeBlock(const Theme& theme, const QString& text, const QString& label,
                                     std::optional<int> maxLines, std::function<void()> onEdit,
                                     QWidget* parent)
    : QWidget(parent),
      text_(text),
      maxLines_(maxLines),
      background_(theme.colors().surfaceContainerHighest),
      border_(theme.colors().outlineVariant) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  const QColor iconColor = theme.colors().onSurfaceVariant;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 4, 8);
  row->setSpacing(0);

  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  if (!label.isEmpty()) {
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("codeLabel"));
    caption->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700;"));
    column->addWidget(caption);
    column->addSpacing(4);
  }
  code_ = new QLabel(codeHtml(shownText(text, maxLines)));
  code_->setObjectName(QStringLiteral("codeText"));
  code_->setTextFormat(Qt::RichText);
  code_->setFont(codeFont());
  code_->setWordWrap(true);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(code_);
  row->addLayout(column, 1);
  row->setAlignment(column, Qt::AlignTop);

  if (onEdit) {
    auto* edit = iconButton(QStringLiteral("codeEdit"), Glyph::edit, iconColor,
                            QStringLiteral("Im Preset-Editor bearbeiten"));
    // The edit button exists only for a non-empty callback, so the call needs no further check.
    connect(edit, &QToolButton::clicked, this, [onEdit = std::move(onEdit)] { onEdit(); });
    row->addWidget(edit, 0, Qt::AlignTop);
  }
  auto* copy =
      iconButton(QStringLiteral("codeCopy"), Glyph::copy, iconColor, QStringLiteral("Kopieren"));
  // text_ is read at the click, so after setText() the button copies the new text.
  connect(copy, &QToolButton::clicked, this,
          [this] { copyWithToast(this, text_, QStringLiteral("Befehl kopiert")); });
  row->addWidget(copy, 0, Qt::AlignTop);
}

void CopyableCodeBlock::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // The line limit from the constructor still applies to the new text.
  code_->setText(codeHtml(shownText(text, maxLines_)));
}

void CopyableCodeBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border_, 1));
  painter.setBrush(background_);
  // The half-pixel inset puts the 1-pixel border on whole pixels and inside the widget, where it
  // is neither blurred nor cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

}  // namespace anvilo
