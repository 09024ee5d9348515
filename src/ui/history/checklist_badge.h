#pragma once

#include <QWidget>
#include <optional>

#include "models/build_run.h"
#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

// How far a run's checklist is: nothing without items, else an orange dot
// while the checklist is open (a successful build with open items) and
// "<done>/<all>", emphasised while open. Shows the run it was made with, then
// each run handed to present() (a history row shows one run after another).
class ChecklistBadge : public QWidget {
  Q_OBJECT

 public:
  ChecklistBadge(const Theme& theme, const BuildRun& run, QWidget* parent = nullptr);

  void present(const BuildRun& run);

 private:
  ColorScheme colors_;
  QWidget* dot_ = nullptr;
  QLabel* count_ = nullptr;
  // Whether the counter is drawn as open, once it has been drawn.
  std::optional<bool> countOpen_;
};

}  // namespace anvilo
