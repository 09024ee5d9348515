#include "ui/history/run_row.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <string_view>

#include "ui/common/click_area.h"
#include "ui/common/formatting.h"
#include "ui/common/visuals.h"
#include "ui/history/checklist_badge.h"
#include "ui/history/history_style.h"
#include "ui/history/status_icon.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"

// Control names: runRow (its "runId" property the run's id), runRowDivider,
// runRowLine, runChevron, runProject, runPreset, runVersion, runStart,
// runDuration, runGit, runDirty.
//
//   ┌──────────────────────────────────────────────────────────────────────────┐
//   │ ›  ●  Project (180)  Preset (190)  Version (110)  Start (130)  Dur (70)  │
//   │    Git (150)  ·····················································  2/6 │
//   └──────────────────────────────────────────────────────────────────────────┘
//   (one line; the detail follows under it while expanded)

namespace anvilo {

namespace {

using history_style::monospace;
using history_style::smallFont;
using history_style::text;

constexpr int kProjectWidth = 180;
constexpr int kPresetWidth = 190;
constexpr int kVersionWidth = 110;
constexpr int kStartWidth = 130;
constexpr int kDurationWidth = 70;
constexpr int kGitWidth = 150;
// A badge is never wider than a dot and "99/99"; all rows keep it this wide,
// so that their columns start at the same places.
constexpr int kBadgeWidth = 56;
constexpr int kChevronSize = 16;
constexpr int kDirtyIconSize = 13;
const QColor kDirtyColor(0xB4, 0x78, 0x00);

// A column is `width` wide where the row has room. In a narrower window all
// columns give up the same share of their width, down to `minimum`, whatever
// they hold, so that they still line up from row to row; a cut text ends in
// "…" and shows whole as tooltip.
void shareWidth(QHBoxLayout* row, QWidget* column, int width, int minimum) {
  column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->setMinimumWidth(minimum);
  column->setMaximumWidth(width);
  row->addWidget(column, width);
}

ElidedLabel* column(const QString& value, const QString& name) {
  auto* label = new ElidedLabel(value);
  label->setObjectName(name);
  return label;
}

}  // namespace

RunRow::RunRow(client::ClientState& state, RunAction onToggle, RunAction onRerun,
               RunDetailSections sections, QWidget* parent)
    : QWidget(parent),
      state_(state),
      onToggle_(std::move(onToggle)),
      onRerun_(std::move(onRerun)),
      sections_(std::move(sections)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("runRow"));
  setProperty("runId", QString());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  divider_ = new QFrame;
  divider_->setObjectName(QStringLiteral("runRowDivider"));
  divider_->setProperty(kRoleProperty, QStringLiteral("divider"));
  divider_->setFixedHeight(1);
  column->addWidget(divider_);
  line_ = new QWidget;
  line_->setObjectName(QStringLiteral("runRowLine"));
  line_->setCursor(Qt::PointingHandCursor);
  makeClickable(line_, [this] {
    if (onToggle_ && !runId_.empty()) onToggle_(runId_);
  });
  auto* lineLayout = new QHBoxLayout(line_);
  lineLayout->setContentsMargins(8, 6, 12, 6);
  lineLayout->setSpacing(0);
  column->addWidget(line_);
  buildLine();
}

void RunRow::setDividerVisible(bool visible) {
  // Unchanged, it must not lay the row out again.
  if (divider_->isHidden() == visible) divider_->setVisible(visible);
}

int RunRow::lineHeight() const { return line_->sizeHint().height(); }

void RunRow::setRun(const BuildRun& run, bool projectDeleted, bool expanded) {
  if (run.id != runId_) {
    runId_ = run.id;
    setProperty("runId", QString::fromStdString(runId_));
  }
  fillLine(run, projectDeleted, expanded);
  if (expanded && detail_ == nullptr) {
    detail_ = new RunDetail(
        state_, run,
        [this] {
          if (onRerun_ && !runId_.empty()) onRerun_(runId_);
        },
        sections_);
    layout()->addWidget(detail_);
  } else if (expanded) {
    detail_->setRun(run);
  } else if (detail_ != nullptr) {
    // Collapsing discards the panel with its notes field; out of the row at
    // once, as the row may show another run next.
    detail_->hide();
    detail_->setParent(nullptr);
    detail_->deleteLater();
    detail_ = nullptr;
  }
}

void RunRow::clearRun() {
  runId_.clear();
  setProperty("runId", QString());
}

void RunRow::buildLine() {
  columns_ = new QWidget;
  columnsRow_ = new QHBoxLayout(columns_);
  QHBoxLayout* row = columnsRow_;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  chevron_ = new QLabel;
  chevron_->setObjectName(QStringLiteral("runChevron"));
  chevron_->setFixedSize(kChevronSize, kChevronSize);
  row->addWidget(chevron_);
  status_ = new StatusIcon(theme_, RunStatus::queued);
  row->addWidget(status_);

  project_ = column(QString(), QStringLiteral("runProject"));
  shareWidth(row, project_, kProjectWidth, kProjectWidth / 2);
  preset_ = column(QString(), QStringLiteral("runPreset"));
  shareWidth(row, preset_, kPresetWidth, kPresetWidth / 2);
  version_ = column(QString(), QStringLiteral("runVersion"));
  version_->setFont(monospace(12));
  shareWidth(row, version_, kVersionWidth, kVersionWidth * 3 / 4);
  start_ = column(QString(), QStringLiteral("runStart"));
  start_->setFont(smallFont(start_->font()));
  // A date and time stay readable; measured on one sample date, so that
  // every row has the same.
  const int dateWidth =
      QFontMetrics(start_->font()).horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + 2;
  shareWidth(row, start_, kStartWidth, std::min(kStartWidth, dateWidth));
  duration_ = column(QString(), QStringLiteral("runDuration"));
  duration_->setFont(smallFont(duration_->font()));
  shareWidth(row, duration_, kDurationWidth, kDurationWidth * 3 / 4);

  auto* git = new QWidget;
  gitRow_ = new QHBoxLayout(git);
  gitRow_->setContentsMargins(0, 0, 0, 0);
  gitRow_->setSpacing(4);
  gitRow_->addStretch(1);
  shareWidth(row, git, kGitWidth, kGitWidth / 3);
  row->addStretch(1);
  badge_ = new ChecklistBadge(theme_, BuildRun{});
  badge_->setFixedWidth(kBadgeWidth);
  row->addWidget(badge_);
  line_->layout()->addWidget(columns_);
}

void RunRow::fillLine(const BuildRun& run, bool projectDeleted, bool expanded) {
  // The line's widgets stay and take the run's values: a row shows one run
  // after another while the list scrolls.
  const ColorScheme& colors = theme_.colors();
  if (chevronOpen_ != expanded) {
    chevronOpen_ = expanded;
    chevron_->setProperty("expanded", expanded);
    chevron_->setPixmap(
        iconPixmap(expanded ? "expand_more" : "chevron_right", colors.outline, kChevronSize));
  }
  status_->setStatus(run.status);

  QString project = text(run.projectName.value_or(run.projectId));
  if (projectDeleted) project += QStringLiteral(" (gelöscht)");
  project_->setText(project);
  if (projectDeleted_ != projectDeleted) {
    projectDeleted_ = projectDeleted;
    project_->setStyleSheet(
        projectDeleted ? QStringLiteral("color: %1;").arg(cssColor(colors.outline)) : QString());
  }
  preset_->setText(text(run.presetName.value_or(run.presetId)));
  version_->setText(text(run.versionLabel()));
  start_->setText(formatDateTime(localTime(run.startedAt)));
  duration_->setText(formatDuration(run.duration()));

  if (run.gitBranch && branch_ == nullptr) {
    branch_ = new ElidedLabel(QString());
    branch_->setObjectName(QStringLiteral("runGit"));
    branch_->setFont(monospace(11));
    gitRow_->insertWidget(0, branch_, 1);
  }
  if (branch_ != nullptr) {
    if (run.gitBranch) {
      branch_->setText(text(*run.gitBranch) + QStringLiteral(" @ ") +
                       text(run.gitCommit.value_or("?")));
    }
    branch_->setVisible(run.gitBranch.has_value());
  }
  if (run.gitDirty && dirty_ == nullptr) {
    dirty_ = new QLabel;
    dirty_->setObjectName(QStringLiteral("runDirty"));
    dirty_->setPixmap(iconPixmap("warning_amber", kDirtyColor, kDirtyIconSize));
    dirty_->setToolTip(QStringLiteral("Working Tree war nicht sauber"));
    gitRow_->insertWidget(gitRow_->count() - 1, dirty_);
  }
  if (dirty_ != nullptr) dirty_->setVisible(run.gitDirty);
  // Without a branch the stretch keeps the mark at the column's start.
  gitRow_->setStretch(gitRow_->count() - 1, run.gitBranch ? 0 : 1);

  badge_->present(run);
}

}  // namespace anvilo
