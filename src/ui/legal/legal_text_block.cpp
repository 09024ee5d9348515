/*
 * Shows a complete legal text in a rounded box and reads it after construction. The constructor
 * puts up a placeholder and queues load, which replaces it with the text or an error message. Both
 * outcomes clear loading_ before finishedLoading is emitted, so a listener sees the final state.
 */
#include "ui/legal/legal_text_block.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

// Control names: legalBlockText.

namespace anvilo {

LegalTextBlock::LegalTextBlock(const Theme& theme, const QString& assetPath, QWidget* parent)
    : QWidget(parent), assetPath_(assetPath), background_(theme.colors().surfaceContainerHighest) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  label_ = new QLabel(QStringLiteral("Lädt …"));
  label_->setObjectName(QStringLiteral("legalBlockText"));
  label_->setFont(legalTextFont());
  label_->setWordWrap(true);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(label_);
  // The delay lets the creator connect to finishedLoading first; if the block is destroyed before
  // that, the call is dropped.
  QTimer::singleShot(0, this, &LegalTextBlock::load);
}

void LegalTextBlock::load() {
  const LegalAssetText read = readLegalAsset(assetPath_);
  loading_ = false;
  if (!read.ok) {
    label_->setTextFormat(Qt::PlainText);
    label_->setText(QStringLiteral("Der Text ließ sich nicht laden."));
  } else {
    text_ = read.text;
    // Rich text for the line height; the spaces and breaks stay as written.
    label_->setTextFormat(Qt::RichText);
    // A factor of 1.35 becomes 135%. Escaping keeps "<" and "&" from being read as markup, and the
    // text goes in last so that a "%1" inside it stays untouched.
    label_->setText(QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1%;\">%2</div>")
                        .arg(qRound(kLegalLineHeight * 100))
                        .arg(text_.toHtmlEscaped()));
  }
  emit finishedLoading();
}

void LegalTextBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background_);
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace anvilo
