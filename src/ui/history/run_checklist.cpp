/*
 * Builds a column of checkbox rows in the constructor and does not update them afterwards. A tick
 * leaves through the callback, so the strike-through and muted colour of a label change when a new
 * checklist is made from the updated run.
 */
#include "ui/history/run_checklist.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/visuals.h"

// Control names: runChecklist, checklistEmpty, checklistItem (one per item,
// its "itemKey" property the key), checklistBox, checklistLabel.

namespace anvilo {

namespace {

constexpr int kRowHeight = 30;

}  // namespace

RunChecklist::RunChecklist(const Theme& theme, const BuildRun& run,
                           std::function<void(const std::string& key)> onToggle, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("runChecklist"));
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  if (run.checklist.empty()) {
    auto* empty = new QLabel(QStringLiteral("Keine Checkliste"));
    empty->setObjectName(QStringLiteral("checklistEmpty"));
    QFont small = empty->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    empty->setFont(small);
    rows->addWidget(empty);
    return;
  }
  for (const ChecklistItem& item : run.checklist) {
    // Made without a parent; the layouts hand the widgets to this one as they are added, so Qt
    // deletes them with it.
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("checklistItem"));
    line->setProperty("itemKey", QString::fromStdString(item.key));
    line->setFixedHeight(kRowHeight);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("checklistBox"));
    // Setting the box here reports no tick, since setChecked emits toggled but not clicked. The
    // handler copies the callback and the key because both arguments may be gone by the time of a
    // click.
    box->setChecked(item.done);
    // The mirror flips the item and the panel is drawn again from it.
    connect(box, &QCheckBox::clicked, this, [onToggle, key = item.key] { onToggle(key); });
    row->addWidget(box);
    auto* text = new QLabel(QString::fromStdString(item.label));
    text->setObjectName(QStringLiteral("checklistLabel"));
    if (item.done) {
      QFont struck = text->font();
      struck.setStrikeOut(true);
      text->setFont(struck);
      text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.colors().outline)));
    }
    // The stretch gives the label all remaining width and keeps the box at the left.
    row->addWidget(text, 1);
    rows->addWidget(line);
  }
}

}  // namespace anvilo
