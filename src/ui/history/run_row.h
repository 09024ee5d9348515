#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "client/client_state.h"
#include "models/build_run.h"
#include "ui/history/run_detail.h"
#include "ui/theme/theme.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace anvilo {

class ChecklistBadge;
class ElidedLabel;
class StatusIcon;

// One run in the history: a clickable line of aligned columns (chevron,
// status, project, preset, version, start, duration, git, checklist badge)
// and, while expanded, the run's detail under it. A click on the line calls
// `onToggle` with the run's id; the tab decides and hands the new state back
// through setRun. A collapsed row may be handed another run later (the tab
// reuses rows while scrolling); one with no run shown does nothing on a
// click. `state` outlives the row. UI thread only.
class RunRow : public QWidget {
  Q_OBJECT

 public:
  using RunAction = std::function<void(const std::string& runId)>;

  RunRow(client::ClientState& state, RunAction onToggle, RunAction onRerun,
         RunDetailSections sections, QWidget* parent = nullptr);

  // Shows `run` (projectDeleted: its project is gone from the configuration),
  // expanded or not; an expanded row keeps its detail and hands it the run.
  void setRun(const BuildRun& run, bool projectDeleted, bool expanded);
  // Shows no run any more (a row kept for reuse); only for a collapsed row.
  void clearRun();
  // The 1 px line above the row; hidden for the first row.
  void setDividerVisible(bool visible);

  const std::string& runId() const { return runId_; }
  RunDetail* detail() const { return detail_; }
  // The height the clickable line asks for, without the divider.
  int lineHeight() const;

 private:
  void buildLine();
  void fillLine(const BuildRun& run, bool projectDeleted, bool expanded);

  client::ClientState& state_;
  RunAction onToggle_;
  RunAction onRerun_;
  std::string runId_;
  RunDetailSections sections_;
  Theme theme_;
  QFrame* divider_ = nullptr;
  QWidget* line_ = nullptr;
  QWidget* columns_ = nullptr;
  QHBoxLayout* columnsRow_ = nullptr;
  QLabel* chevron_ = nullptr;
  std::optional<bool> chevronOpen_;
  StatusIcon* status_ = nullptr;
  ElidedLabel* project_ = nullptr;
  std::optional<bool> projectDeleted_;
  ElidedLabel* preset_ = nullptr;
  ElidedLabel* version_ = nullptr;
  ElidedLabel* start_ = nullptr;
  ElidedLabel* duration_ = nullptr;
  QHBoxLayout* gitRow_ = nullptr;
  ElidedLabel* branch_ = nullptr;
  QLabel* dirty_ = nullptr;
  ChecklistBadge* badge_ = nullptr;
  RunDetail* detail_ = nullptr;
};

}  // namespace anvilo
