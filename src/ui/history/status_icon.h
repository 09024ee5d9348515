#pragma once

#include <QLabel>

#include "models/enums.h"
#include "ui/theme/theme.h"

namespace anvilo {

// A run's status as a 16 px symbol (clock, sync arrows, check, cancel, minus)
// in its colour, with the status's German label as tooltip; a history row
// keeps its icon and hands it each status it shows.
class StatusIcon : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kSize = 16;

  StatusIcon(const Theme& theme, RunStatus status, QWidget* parent = nullptr);

  RunStatus status() const { return status_; }
  void setStatus(RunStatus status);

 private:
  void draw();

  ColorScheme colors_;
  RunStatus status_;
};

}  // namespace anvilo
