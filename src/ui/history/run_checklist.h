#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "models/build_run.h"
#include "ui/theme/theme.h"

namespace anvilo {

// A run's checklist: one 30 px row per item in stored order, a box showing
// whether it is done and its label (struck through and muted when done), or
// "Keine Checkliste". Ticking a box calls `onToggle` with the item's key; the
// boxes stay enabled whatever the run. Shows the run it was made with.
class RunChecklist : public QWidget {
  Q_OBJECT

 public:
  RunChecklist(const Theme& theme, const BuildRun& run,
               std::function<void(const std::string& key)> onToggle, QWidget* parent = nullptr);
};

}  // namespace anvilo
