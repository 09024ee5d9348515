#pragma once

#include <QWidget>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "client/client_state.h"
#include "models/build_run.h"
#include "ui/history/run_detail.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace anvilo {

class HistoryFilterBar;
class RunRow;

// The project's run history: the filter bar, then one row per run of the run
// mirror that passes the filters (only the selected project's runs, one
// status), newest first; a click on a row opens its detail under it, several
// at once. Follows the run mirror, the selected project and the
// configuration live. Filters and open rows are the tab's own state and last
// as long as it. A re-run from a detail selects the run's project, hands the
// run to the build tab as template and switches to it. `state` outlives the
// tab. UI thread only.
class HistoryTab : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryTab(client::ClientState& state, RunDetailSections sections = {},
                      QWidget* parent = nullptr);

  // Whether the run passes the filters.
  static bool passes(const BuildRun& run, bool onlyProject, const std::optional<Project>& selected,
                     std::optional<RunStatus> status);

 private:
  void refresh();
  void toggle(const std::string& runId);
  void rerun(const BuildRun& run);

  client::ClientState& state_;
  RunDetailSections sections_;
  bool onlyProject_ = true;
  std::optional<RunStatus> status_;
  std::set<std::string> expanded_;

  HistoryFilterBar* filterBar_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::map<std::string, RunRow*> rowsById_;
};

}  // namespace anvilo
