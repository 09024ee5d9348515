#include "ui/history/checklist_badge.h"

#include <QApplication>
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
    : QWidget(parent), colors_(theme.colors()) {
  setObjectName(QStringLiteral("checklistBadge"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  present(run);
}

void ChecklistBadge::present(const BuildRun& run) {
  // Parts no longer shown leave at once (nothing finds them afterwards) and
  // are deleted later, as they may be mid-event.
  const auto discard = [](QWidget*& part) {
    part->hide();
    part->setParent(nullptr);
    part->deleteLater();
    part = nullptr;
  };
  auto* row = static_cast<QHBoxLayout*>(layout());
  const bool open = !run.checklist.empty() && run.hasOpenChecklist();
  if (open && dot_ == nullptr) {
    dot_ = new StatusDot(kOpenDotColor, kDotSize, QStringLiteral("Checkliste noch offen"));
    dot_->setObjectName(QStringLiteral("checklistOpenDot"));
    row->insertWidget(0, dot_);
  } else if (!open && dot_ != nullptr) {
    discard(dot_);
  }
  if (run.checklist.empty()) {
    if (count_ != nullptr) {
      QWidget* count = count_;
      discard(count);
      count_ = nullptr;
      countOpen_.reset();
    }
    return;
  }
  if (count_ == nullptr) {
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("checklistCount"));
    row->addWidget(count_);
  }
  count_->setText(QStringLiteral("%1/%2").arg(run.checklistDone()).arg(run.checklistTotal()));
  if (countOpen_ != open) {
    countOpen_ = open;
    // The font a label has of its own, as a parentless one would.
    QFont small = QApplication::font(count_);
    small.setPointSizeF(small.pointSizeF() * 0.85);
    if (open) small.setWeight(QFont::DemiBold);
    count_->setFont(small);
    count_->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(open ? kOpenTextColor : colors_.outline)));
  }
}

}  // namespace anvilo
