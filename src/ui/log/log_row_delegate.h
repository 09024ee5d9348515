#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QStyledItemDelegate>

#include "ui/theme/theme.h"

namespace anvilo {

// Paints one row of a LogLineModel: the line's text on one line, cut with an
// ellipsis at the right, in the code font; lines of the system stream in the
// theme's primary colour and semibold, other error lines in its error colour,
// the rest in on-surface. Every row is kRowHeight high, whatever its text, so
// a list with uniform item sizes never measures a row.
class LogRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 17;
  static constexpr int kIndent = 12;

  // Colours from `theme` (the log view passes kLogTheme).
  explicit LogRowDelegate(const Theme& theme, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QFont font_;
  QFont systemFont_;
  QFontMetrics metrics_;
  QFontMetrics systemMetrics_;
  QColor text_;
  QColor system_;
  QColor error_;
  QColor selection_;
};

}  // namespace anvilo
