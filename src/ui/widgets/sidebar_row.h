#pragma once

#include <QColor>
#include <QMargins>
#include <QObject>

class QHBoxLayout;
class QPainter;
class QVariantAnimation;
class QWidget;

namespace anvilo {

class ElidedLabel;
class ProgressCircle;

// The parts of a row of the project sidebar that layOutSidebarRow made.
struct SidebarRowParts {
  // The row's own layout: the mark and the texts; trailing controls follow.
  QHBoxLayout* row;
  // Inside the fixed square at the left, beside the spinner.
  QHBoxLayout* mark;
  // A small progress circle in the mark, hidden.
  ProgressCircle* spinner;
  // One line under the title, cut with "…".
  ElidedLabel* subtitle;
};

// Lays out `owner` as a sidebar row, left to right: a square mark of
// `markSize` holding a spinner of `spinnerSize` in `spinnerColor` (so the
// texts stay in place whatever the mark shows), then `title` over the
// subtitle, taking the rest of the width.
SidebarRowParts layOutSidebarRow(QWidget* owner, const QMargins& margins, int markSize,
                                 int spinnerSize, const QColor& spinnerColor, QWidget* title);

// The rounded background of a sidebar row, in `color`.
void paintSidebarRowBackground(QPainter& painter, const QWidget& row, const QColor& color);

// The highlight of the selected or shown row: it fades in over 200 ms when
// switched on and is gone at once when switched off. `row` repaints on every
// step and paints it with paint(). Lives as long as `row`.
class RowHighlight : public QObject {
  Q_OBJECT

 public:
  explicit RowHighlight(QWidget* row);

  // Whether it changed.
  bool set(bool on);
  bool on() const { return on_; }
  // `color` at the level the fade has reached; nothing while off.
  void paint(QPainter& painter, QColor color) const;

 private:
  QWidget* row_;
  QVariantAnimation* fade_;
  bool on_ = false;
  // 0 … 1: how far the fade has come.
  qreal level_ = 0;
};

}  // namespace anvilo
