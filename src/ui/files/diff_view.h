#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

#include "models/file_patch.h"
#include "ui/theme/theme.h"

namespace anvilo {

// Read-only view of proposed file changes as line differences: per change a
// header with its path relative to `root`, then the hunks of lineDiff with
// line number, marker and text per row, "⋯" between hunks. The box is at
// most kDiffViewMaxHeight high and scrolls; its texts can be selected.
// Draws only; the changes are copied.
class DiffView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDiffViewMaxHeight = 360;

  DiffView(const Theme& theme, const std::vector<FileChange>& changes, const QString& root,
           QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
  QColor border_;
};

}  // namespace anvilo
