#include "ui/history/history_tab.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

#include "ui/common/visuals.h"
#include "ui/history/history_filter_bar.h"
#include "ui/history/run_row.h"

// Control names: historyTab, historyDivider, historyEmpty, historyList,
// historyRows; the rows and the filter bar name their own.

namespace anvilo {

HistoryTab::HistoryTab(client::ClientState& state, RunDetailSections sections, QWidget* parent)
    : QWidget(parent), state_(state), sections_(std::move(sections)) {
  setObjectName(QStringLiteral("historyTab"));
  const Theme theme = themeOfApplication();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  filterBar_ = new HistoryFilterBar(
      theme,
      [this](bool on) {
        onlyProject_ = on;
        refresh();
      },
      [this](std::optional<RunStatus> status) {
        status_ = status;
        refresh();
      });
  column->addWidget(filterBar_);
  auto* divider = new QFrame;
  divider->setObjectName(QStringLiteral("historyDivider"));
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  divider->setFixedHeight(1);
  column->addWidget(divider);

  empty_ = new QLabel;
  empty_->setObjectName(QStringLiteral("historyEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  QFont small = empty_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  empty_->setFont(small);
  column->addWidget(empty_, 1);

  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("historyList"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("historyRows"));
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  rows_->addStretch(1);
  scroll_->setWidget(list);
  column->addWidget(scroll_, 1);

  connect(&state_.runs(), &client::RunsNotifier::changed, this, &HistoryTab::refresh);
  connect(&state_.selection(), &client::Selection::projectChanged, this, &HistoryTab::refresh);
  connect(&state_.config(), &client::ConfigNotifier::changed, this, &HistoryTab::refresh);
  refresh();
}

bool HistoryTab::passes(const BuildRun& run, bool onlyProject,
                        const std::optional<Project>& selected, std::optional<RunStatus> status) {
  const bool projectFits = !onlyProject || !selected || run.projectId == selected->id;
  return projectFits && (!status || run.status == *status);
}

void HistoryTab::refresh() {
  const std::vector<BuildRun>& runs = state_.runs().state();
  const std::optional<Project>& selected = state_.selection().selectedProject();
  const AppConfig& config = state_.config().state().config;
  std::vector<const BuildRun*> shown;
  for (const BuildRun& run : runs) {
    if (passes(run, onlyProject_, selected, status_)) shown.push_back(&run);
  }
  filterBar_->present(
      onlyProject_,
      selected ? std::optional<QString>(QString::fromStdString(selected->name)) : std::nullopt,
      status_, runs.size(), shown.size());
  empty_->setText(runs.empty() ? QStringLiteral("Noch keine Builds gelaufen.")
                               : QStringLiteral("Kein Build passt zum Filter."));
  empty_->setVisible(shown.empty());
  scroll_->setVisible(!shown.empty());

  // Rows are kept by run id so that an open detail (and its notes field)
  // survives redraws and moves; rows no longer shown go.
  std::map<std::string, RunRow*> kept;
  while (rows_->count() > 0) delete rows_->takeAt(0);
  for (const BuildRun* run : shown) {
    auto found = rowsById_.find(run->id);
    RunRow* row = nullptr;
    if (found != rowsById_.end()) {
      row = found->second;
      rowsById_.erase(found);
    } else {
      const std::string runId = run->id;
      row = new RunRow(
          state_, *run, [this, runId] { toggle(runId); },
          [this, runId] {
            for (const BuildRun& current : state_.runs().state()) {
              if (current.id == runId) return rerun(current);
            }
          },
          sections_);
    }
    kept.emplace(run->id, row);
    row->setDividerVisible(rows_->count() > 0);
    row->setRun(*run, config.projectById(run->projectId) == nullptr, expanded_.contains(run->id));
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
  for (auto& [id, row] : rowsById_) {
    // Possibly mid-signal (the row's own click led here), so it goes later.
    row->hide();
    row->deleteLater();
  }
  rowsById_ = std::move(kept);
}

void HistoryTab::toggle(const std::string& runId) {
  if (!expanded_.erase(runId)) expanded_.insert(runId);
  refresh();
}

void HistoryTab::rerun(const BuildRun& run) {
  // The build tab takes the run as template for the project selected first.
  client::Selection& selection = state_.selection();
  selection.setSelectedProjectId(run.projectId);
  selection.setRepeatRunRequest(run);
  selection.setSelectedTab(AppTab::build);
}

}  // namespace anvilo
