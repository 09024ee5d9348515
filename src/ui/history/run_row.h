#pragma once

#include <QWidget>
#include <functional>

#include "client/client_state.h"
#include "models/build_run.h"
#include "ui/history/run_detail.h"
#include "ui/theme/theme.h"

class QFrame;
class QVBoxLayout;

namespace anvilo {

// One run in the history: a clickable line of aligned columns (chevron,
// status, project, preset, version, start, duration, git, checklist badge)
// and, while expanded, the run's detail under it. A click on the line calls
// `onToggle`; the tab decides and hands the new state back through setRun.
// `state` outlives the row. UI thread only.
class RunRow : public QWidget {
  Q_OBJECT

 public:
  RunRow(client::ClientState& state, const BuildRun& run, std::function<void()> onToggle,
         std::function<void()> onRerun, RunDetailSections sections, QWidget* parent = nullptr);

  // Shows `run` (projectDeleted: its project is gone from the configuration),
  // expanded or not; an expanded row keeps its detail and hands it the run.
  void setRun(const BuildRun& run, bool projectDeleted, bool expanded);
  // The 1 px line above the row; hidden for the first row.
  void setDividerVisible(bool visible);

  RunDetail* detail() const { return detail_; }

 private:
  void fillLine(const BuildRun& run, bool projectDeleted, bool expanded);

  client::ClientState& state_;
  std::function<void()> onToggle_;
  std::function<void()> onRerun_;
  RunDetailSections sections_;
  Theme theme_;
  QFrame* divider_ = nullptr;
  QWidget* line_ = nullptr;
  QWidget* columns_ = nullptr;
  RunDetail* detail_ = nullptr;
};

}  // namespace anvilo
