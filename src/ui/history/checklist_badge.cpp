#include "ui/history/checklist_badge.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/common/status_dot.h"
#include "ui/common/visuals.h"

// Control names: checklistBadge, checklistOpenDot, checklistCount.

namespace anvilo {

namespace {

const QColor kOpenDotColor(0xE0, 0x87, 0x00);
const QColor kOpenTextColor(0x8A, 0x5E, 0x00);
constexpr int kDotSize = 9;

}  // namespace

ChecklistBadge::ChecklistBadge(const Theme& theme, const BuildRun& run, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("checklistBadge"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  if (run.checklist.empty()) return;

  const bool open = run.hasOpenChecklist();
  if (open) {
    auto* dot = new StatusDot(kOpenDotColor, kDotSize, QStringLiteral("Checkliste noch offen"));
    dot->setObjectName(QStringLiteral("checklistOpenDot"));
    row->addWidget(dot);
  }
  auto* count =
      new QLabel(QStringLiteral("%1/%2").arg(run.checklistDone()).arg(run.checklistTotal()));
  count->setObjectName(QStringLiteral("checklistCount"));
  QFont small = count->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  if (open) small.setWeight(QFont::DemiBold);
  count->setFont(small);
  count->setStyleSheet(
      QStringLiteral("color: %1;").arg(cssColor(open ? kOpenTextColor : theme.colors().outline)));
  row->addWidget(count);
}

}  // namespace anvilo
