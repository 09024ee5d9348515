#include "ui/history/history_tab.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/common/visuals.h"
#include "ui/history/history_filter_bar.h"
#include "ui/history/run_row.h"

// Control names: historyTab, historyDivider, historyEmpty, historyList,
// historyRows; the rows and the filter bar name their own.

namespace anvilo {

namespace {

// Rows that left the view and showed no other run, kept hidden for the next
// ones a scroll brings in; the rest go.
constexpr size_t kSpareRows = 8;
// Rounds of placing in a row when placing itself resizes the list (a scroll
// bar coming or going changes its width).
constexpr int kPlaceRounds = 3;

}  // namespace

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
  // The rows sit on the list at their own places (no layout): its height is
  // that of all rows, but only those in view exist.
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("historyRows"));
  scroll_->setWidget(canvas_);
  column->addWidget(scroll_, 1);
  canvas_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(false); });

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

bool HistoryTab::eventFilter(QObject* watched, QEvent* event) {
  // A row asking for another height (its detail grew), a new width or a
  // taller view: the rows are placed again.
  const QEvent::Type type = event->type();
  if ((watched == canvas_ && (type == QEvent::LayoutRequest || type == QEvent::Resize)) ||
      (watched == scroll_->viewport() && type == QEvent::Resize)) {
    place(false);
  }
  return QWidget::eventFilter(watched, event);
}

void HistoryTab::filter() {
  const std::vector<BuildRun>& runs = state_.runs().state();
  shown_.clear();
  open_.clear();
  for (const BuildRun& run : runs) {
    if (!passes(run, onlyProject_, state_.selection().selectedProject(), status_)) continue;
    if (!expanded_.empty() && expanded_.contains(run.id)) open_.push_back(shown_.size());
    shown_.push_back(&run);
  }
  shownFrom_ = runs.data();
  shownOf_ = runs.size();
}

void HistoryTab::refresh() {
  filter();
  const std::vector<BuildRun>& runs = state_.runs().state();
  const std::optional<Project>& selected = state_.selection().selectedProject();
  filterBar_->present(
      onlyProject_,
      selected ? std::optional<QString>(QString::fromStdString(selected->name)) : std::nullopt,
      status_, runs.size(), shown_.size());
  empty_->setText(runs.empty() ? QStringLiteral("Noch keine Builds gelaufen.")
                               : QStringLiteral("Kein Build passt zum Filter."));
  empty_->setVisible(shown_.empty());
  scroll_->setVisible(!shown_.empty());
  place(true);
}

void HistoryTab::place(bool fill) {
  // Resizing the list below calls back here; that round runs after this one.
  if (placing_) {
    placeAgain_ = true;
    return;
  }
  placing_ = true;
  for (int round = 0; round < kPlaceRounds; ++round) {
    placeAgain_ = false;
    placeOnce(fill && round == 0);
    if (!placeAgain_) break;
  }
  placing_ = false;
}

void HistoryTab::placeOnce(bool fill) {
  const std::vector<BuildRun>& runs = state_.runs().state();
  if (runs.data() != shownFrom_ || runs.size() != shownOf_) {
    // The mirror's list was replaced without a signal yet: read it again.
    filter();
    fill = true;
  }
  const int width = canvas_->width();
  const size_t count = shown_.size();

  // Rows kept by run id, so that an open detail (and its notes field)
  // survives redraws and moves. The open rows exist wherever they are: their
  // detail decides their height.
  std::map<std::string, RunRow*, std::less<>> kept;
  std::vector<std::pair<size_t, RunRow*>> placed;
  auto keep = [&](size_t index, bool fresh) -> RunRow* {
    const std::string& id = shown_[index]->id;
    RunRow* row = nullptr;
    if (auto found = rowsById_.find(id); found != rowsById_.end()) {
      row = found->second;
      rowsById_.erase(found);
    }
    if (row == nullptr) {
      if (!fresh) return nullptr;
      row = takeRow();
      fillRow(row, index);
    } else if (fill) {
      fillRow(row, index);
    }
    kept.emplace(id, row);
    placed.emplace_back(index, row);
    return row;
  };
  std::vector<int> openHeights;
  openHeights.reserve(open_.size());
  for (size_t index : open_) {
    RunRow* row = keep(index, true);
    row->setDividerVisible(index > 0);
    openHeights.push_back(openHeight(row, width));
  }
  if (lineHeight_ == 0 && count > 0) {
    // All collapsed rows are one line high and need the same width; one row
    // measures it.
    RunRow* probe = takeRow();
    probe->setRun(*shown_[0], false, false);
    lineHeight_ = probe->lineHeight();
    minimumWidth_ = probe->minimumSizeHint().width();
    dropRow(probe);
    probe->hide();
  }

  tops_.resize(count + 1);
  int y = 0;
  for (size_t index = 0, next = 0; index < count; ++index) {
    tops_[index] = y;
    if (next < open_.size() && open_[next] == index) {
      y += openHeights[next++];
    } else {
      y += collapsedHeight(index);
    }
  }
  tops_[count] = y;
  int widest = minimumWidth_;
  for (const auto& [index, row] : placed) widest = std::max(widest, row->minimumSizeHint().width());
  canvas_->setMinimumSize(widest, y);
  if (canvas_->height() != std::max(y, scroll_->viewport()->height())) {
    // The scroll area follows a resize of its widget at once.
    canvas_->resize(canvas_->width(), std::max(y, scroll_->viewport()->height()));
  }

  // The rows in view.
  const int top = scroll_->verticalScrollBar()->value();
  const int bottom = top + scroll_->viewport()->height();
  size_t first = static_cast<size_t>(
      std::upper_bound(tops_.begin(), tops_.begin() + static_cast<std::ptrdiff_t>(count), top) -
      tops_.begin());
  first = first > 0 ? first - 1 : 0;
  std::vector<size_t> missing;
  for (size_t index = first; index < count && tops_[index] < bottom; ++index) {
    if (std::binary_search(open_.begin(), open_.end(), index)) continue;
    if (keep(index, false) == nullptr) missing.push_back(index);
  }
  // Rows that left the view show the ones that came into it; what is left
  // over waits hidden, a few of them.
  for (auto& [id, row] : rowsById_) dropRow(row);
  rowsById_.clear();
  for (size_t index : missing) keep(index, true);
  rowsById_ = std::move(kept);
  while (spare_.size() > kSpareRows) {
    spare_.front()->hide();
    spare_.front()->deleteLater();
    spare_.erase(spare_.begin());
  }
  for (RunRow* row : spare_) row->hide();

  const int rowWidth = canvas_->width();
  for (const auto& [index, row] : placed) {
    row->setDividerVisible(index > 0);
    row->setGeometry(0, tops_[index], rowWidth, tops_[index + 1] - tops_[index]);
    if (row->isHidden()) row->show();
  }
}

RunRow* HistoryTab::takeRow() {
  if (!spare_.empty()) {
    RunRow* row = spare_.back();
    spare_.pop_back();
    return row;
  }
  auto* row = new RunRow(
      state_, [this](const std::string& runId) { toggle(runId); },
      [this](const std::string& runId) { rerun(runId); }, sections_, canvas_);
  row->hide();
  return row;
}

void HistoryTab::dropRow(RunRow* row) {
  row->clearRun();
  if (row->detail() == nullptr) {
    // Hidden later, if no run takes it in the same round.
    spare_.push_back(row);
    return;
  }
  // Possibly mid-signal (the row's own click led here), so it goes later.
  row->hide();
  row->deleteLater();
}

void HistoryTab::fillRow(RunRow* row, size_t index) {
  const BuildRun& run = *shown_[index];
  const AppConfig& config = state_.config().state().config;
  row->setRun(run, config.projectById(run.projectId) == nullptr,
              std::binary_search(open_.begin(), open_.end(), index));
}

int HistoryTab::collapsedHeight(size_t index) const {
  // The first row has no divider above it.
  return lineHeight_ + (index > 0 ? 1 : 0);
}

int HistoryTab::openHeight(RunRow* row, int width) const {
  const int wanted =
      row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
  return std::max(wanted, row->minimumSizeHint().height());
}

void HistoryTab::toggle(const std::string& runId) {
  if (!expanded_.erase(runId)) expanded_.insert(runId);
  refresh();
}

void HistoryTab::rerun(const std::string& runId) {
  for (const BuildRun& run : state_.runs().state()) {
    if (run.id != runId) continue;
    // The build tab takes the run as template for the project selected first.
    const BuildRun chosen = run;
    client::Selection& selection = state_.selection();
    selection.setSelectedProjectId(chosen.projectId);
    selection.setRepeatRunRequest(chosen);
    selection.setSelectedTab(AppTab::build);
    return;
  }
}

}  // namespace anvilo
