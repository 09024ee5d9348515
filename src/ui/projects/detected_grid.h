#pragma once

#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

#include "models/detected_project.h"
#include "ui/theme/theme.h"

namespace anvilo {

// What the project detector found in a folder, as a read-only table of nine
// rows: the label in a grey column, the value in monospace. "–" stands for a
// missing value or an empty list; lists are joined with ", ". Shows one
// detection; a new detection gets a new grid.
class DetectedGrid : public QWidget {
  Q_OBJECT

 public:
  DetectedGrid(const Theme& theme, const DetectedProject& detected, QWidget* parent = nullptr);

  // The rows as shown: label and value, in order.
  static std::vector<std::pair<QString, QString>> rowsOf(const DetectedProject& detected);
};

}  // namespace anvilo
