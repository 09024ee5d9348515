/*
 * Draws a log row from three values it asks the index for: stream, error flag and text. Fonts,
 * their metrics and the colours are prepared once in the constructor, so paint() only picks among
 * them and elides the text to the width between the indents. sizeHint() returns the same size for
 * every index.
 */
#include "ui/log/log_row_delegate.h"

#include <QPainter>

#include "models/log_line.h"
#include "ui/common/visuals.h"
#include "ui/log/log_line_model.h"

namespace anvilo {

namespace {

QFont semibold(QFont font) {
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

// systemFont_ and both metrics are built from font_, so font_ must stay declared before them:
// members are initialised in declaration order, not in the order of this list.
LogRowDelegate::LogRowDelegate(const Theme& theme, QObject* parent)
    : QStyledItemDelegate(parent),
      font_(codeFont()),
      systemFont_(semibold(font_)),
      metrics_(font_),
      systemMetrics_(systemFont_),
      text_(theme.colors().onSurface),
      system_(theme.colors().primary),
      error_(theme.colors().error),
      selection_(theme.colors().primaryContainer) {}

//  option.rect (the viewport's width, kRowHeight high):
//  +--------+------------------------------------------------+--------+
//  | indent | text, vertically centred, cut with "…"          | indent |
//  |   12   |                                                 |   12   |
//  +--------+------------------------------------------------+--------+
void LogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  painter->save();
  if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, selection_);
  const bool system =
      index.data(LogLineModel::StreamRole).toInt() == static_cast<int>(LogStream::system);
  const bool error = index.data(LogLineModel::ErrorRole).toBool();
  painter->setFont(system ? systemFont_ : font_);
  // System wins over error: a system line that is also an error keeps the primary colour.
  painter->setPen(system ? system_ : error ? error_ : text_);
  QString text = index.data(Qt::DisplayRole).toString();
  // An empty line still takes its row; one space keeps the painter honest.
  if (text.isEmpty()) text = QStringLiteral(" ");
  const QRect textRect = option.rect.adjusted(kIndent, 0, -kIndent, 0);
  // Has to match the font set above, or the text would be elided for the wrong width.
  const QFontMetrics& metrics = system ? systemMetrics_ : metrics_;
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(text, Qt::ElideRight, textRect.width()));
  painter->restore();
}

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The width is the list's business: rows span the viewport.
  return {2 * kIndent, kRowHeight};
}

}  // namespace anvilo
