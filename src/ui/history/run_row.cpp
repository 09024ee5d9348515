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

RunRow::RunRow(client::ClientState& state, const BuildRun& run, std::function<void()> onToggle,
               std::function<void()> onRerun, RunDetailSections sections, QWidget* parent)
    : QWidget(parent),
      state_(state),
      onToggle_(std::move(onToggle)),
      onRerun_(std::move(onRerun)),
      sections_(std::move(sections)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("runRow"));
  setProperty("runId", QString::fromStdString(run.id));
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
    if (onToggle_) onToggle_();
  });
  auto* lineLayout = new QHBoxLayout(line_);
  lineLayout->setContentsMargins(8, 6, 12, 6);
  lineLayout->setSpacing(0);
  column->addWidget(line_);
}

void RunRow::setDividerVisible(bool visible) { divider_->setVisible(visible); }

void RunRow::setRun(const BuildRun& run, bool projectDeleted, bool expanded) {
  fillLine(run, projectDeleted, expanded);
  if (expanded && detail_ == nullptr) {
    detail_ = new RunDetail(state_, run, onRerun_, sections_);
    layout()->addWidget(detail_);
  } else if (expanded) {
    detail_->setRun(run);
  } else if (detail_ != nullptr) {
    // Collapsing discards the panel with its notes field.
    detail_->hide();
    detail_->deleteLater();
    detail_ = nullptr;
  }
}

void RunRow::fillLine(const BuildRun& run, bool projectDeleted, bool expanded) {
  const ColorScheme& colors = theme_.colors();
  const QString outline = QStringLiteral("color: %1;").arg(cssColor(colors.outline));
  if (columns_ != nullptr) {
    columns_->hide();
    columns_->deleteLater();
  }
  columns_ = new QWidget;
  auto* row = new QHBoxLayout(columns_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* chevron = new QLabel;
  chevron->setObjectName(QStringLiteral("runChevron"));
  chevron->setProperty("expanded", expanded);
  chevron->setPixmap(
      iconPixmap(expanded ? "expand_more" : "chevron_right", colors.outline, kChevronSize));
  chevron->setFixedSize(kChevronSize, kChevronSize);
  row->addWidget(chevron);
  row->addWidget(new StatusIcon(theme_, run.status));

  QString project = text(run.projectName.value_or(run.projectId));
  if (projectDeleted) project += QStringLiteral(" (gelöscht)");
  auto* projectLabel = column(project, QStringLiteral("runProject"));
  if (projectDeleted) projectLabel->setStyleSheet(outline);
  shareWidth(row, projectLabel, kProjectWidth, kProjectWidth / 2);
  shareWidth(row, column(text(run.presetName.value_or(run.presetId)), QStringLiteral("runPreset")),
             kPresetWidth, kPresetWidth / 2);
  auto* version = column(text(run.versionLabel()), QStringLiteral("runVersion"));
  version->setFont(monospace(12));
  shareWidth(row, version, kVersionWidth, kVersionWidth * 3 / 4);
  auto* start = column(formatDateTime(localTime(run.startedAt)), QStringLiteral("runStart"));
  start->setFont(smallFont(start->font()));
  // A date and time stay readable; measured on one sample date, so that
  // every row has the same.
  const int dateWidth =
      QFontMetrics(start->font()).horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + 2;
  shareWidth(row, start, kStartWidth, std::min(kStartWidth, dateWidth));
  auto* duration = column(formatDuration(run.duration()), QStringLiteral("runDuration"));
  duration->setFont(smallFont(duration->font()));
  shareWidth(row, duration, kDurationWidth, kDurationWidth * 3 / 4);

  auto* git = new QWidget;
  auto* gitRow = new QHBoxLayout(git);
  gitRow->setContentsMargins(0, 0, 0, 0);
  gitRow->setSpacing(4);
  if (run.gitBranch) {
    auto* branch = new ElidedLabel(text(*run.gitBranch) + QStringLiteral(" @ ") +
                                   text(run.gitCommit.value_or("?")));
    branch->setObjectName(QStringLiteral("runGit"));
    branch->setFont(monospace(11));
    gitRow->addWidget(branch, 1);
  }
  if (run.gitDirty) {
    auto* dirty = new QLabel;
    dirty->setObjectName(QStringLiteral("runDirty"));
    dirty->setPixmap(iconPixmap("warning_amber", kDirtyColor, kDirtyIconSize));
    dirty->setToolTip(QStringLiteral("Working Tree war nicht sauber"));
    gitRow->addWidget(dirty);
  }
  gitRow->addStretch(run.gitBranch ? 0 : 1);
  shareWidth(row, git, kGitWidth, kGitWidth / 3);
  row->addStretch(1);
  auto* badge = new ChecklistBadge(theme_, run);
  badge->setFixedWidth(kBadgeWidth);
  row->addWidget(badge);
  line_->layout()->addWidget(columns_);
}

}  // namespace anvilo
