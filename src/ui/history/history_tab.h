#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
//
// The list reads the mirror's records in place and makes row widgets only for
// the rows in view (collapsed rows all have the height of one line) and for
// the open ones (their detail decides their height); rows leaving the view
// are kept for the ones coming in.
class HistoryTab : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryTab(client::ClientState& state, RunDetailSections sections = {},
                      QWidget* parent = nullptr);

  // Whether the run passes the filters.
  static bool passes(const BuildRun& run, bool onlyProject, const std::optional<Project>& selected,
                     std::optional<RunStatus> status);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  // The runs passing the filters, read from the mirror.
  void filter();
  // Places the rows in view (and the open ones); `fill`: hands every row kept
  // its run again, after a change of the runs or the configuration.
  void place(bool fill);
  void placeOnce(bool fill);
  RunRow* takeRow();
  void dropRow(RunRow* row);
  void fillRow(RunRow* row, size_t index);
  int collapsedHeight(size_t index) const;
  int openHeight(RunRow* row, int width) const;
  void toggle(const std::string& runId);
  void rerun(const std::string& runId);

  client::ClientState& state_;
  RunDetailSections sections_;
  bool onlyProject_ = true;
  std::optional<RunStatus> status_;
  std::set<std::string> expanded_;

  HistoryFilterBar* filterBar_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  // The runs shown, pointers into the mirror's list as of the last refresh
  // (which follows every change of it); `shownFrom_` and `shownOf_` tell
  // whether the list is still the one they point into.
  std::vector<const BuildRun*> shown_;
  const BuildRun* shownFrom_ = nullptr;
  size_t shownOf_ = 0;
  // Positions in shown_ of the open rows, ascending.
  std::vector<size_t> open_;
  // Top of each shown row, and the bottom of the last one.
  std::vector<int> tops_;
  int lineHeight_ = 0;
  int minimumWidth_ = 0;
  bool placing_ = false;
  bool placeAgain_ = false;
  std::map<std::string, RunRow*, std::less<>> rowsById_;
  std::vector<RunRow*> spare_;
};

}  // namespace anvilo
