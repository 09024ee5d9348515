#pragma once

#include <QWidget>

#include "models/build_run.h"
#include "ui/theme/theme.h"

namespace anvilo {

// How far a run's checklist is: nothing without items, else an orange dot
// while the checklist is open (a successful build with open items) and
// "<done>/<all>", emphasised while open. Shows the run it was made with.
class ChecklistBadge : public QWidget {
  Q_OBJECT

 public:
  ChecklistBadge(const Theme& theme, const BuildRun& run, QWidget* parent = nullptr);
};

}  // namespace anvilo
