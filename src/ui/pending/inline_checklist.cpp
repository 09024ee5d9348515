/*
 * Draws a build run's checklist as a header with buttons, a wrapping set of items and the run's
 * notes. The widgets hold no state of their own: a click sends the run's id and an item's key to
 * RunsNotifier::toggleChecklistItem(). firstOpen() picks the item that both the header button and
 * the highlighted row refer to. tickAll() works from the notifier's current list rather than from
 * the run drawn here.
 */
#include "ui/pending/inline_checklist.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <vector>

#include "ui/common/click_area.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"

// Control names: inlineChecklist, checklistTitle, tickNextButton,
// tickAllButton, checklistItems, checklistItem (one per item, its "itemKey"
// property the key, "firstOpen" whether it is the first open one),
// checklistBox, checklistLabel, checklistNotes.
//
//   Checkliste ···························· [✓ „Upload" erledigt]  Alles abhaken
//   [☑ Build erfolgreich (300)]  [☐ Upload (300)]  [☐ Store geprüft (300)]
//   [☐ …wraps to the next line]
//   Notiz: …

namespace anvilo {

namespace {

using history_style::smallFont;
using history_style::text;

// All items share one size, so wrapped lines stand in columns; the label is an ElidedLabel because
// the width does not grow with the text.
constexpr int kItemWidth = 300;
constexpr int kItemHeight = 30;
constexpr int kItemSpacing = 14;
constexpr int kButtonIconSize = 18;

// Returns a pointer into run.checklist, valid only while that list is unchanged, or null when the
// list is empty or everything is done. Callers compare it by address, so they must pass the same
// run whose items they walk.
const ChecklistItem* firstOpen(const BuildRun& run) {
  const auto found = std::find_if(run.checklist.begin(), run.checklist.end(),
                                  [](const ChecklistItem& item) { return !item.done; });
  return found != run.checklist.end() ? &*found : nullptr;
}

}  // namespace

InlineChecklist::InlineChecklist(client::RunsNotifier& runs, const Theme& theme,
                                 const BuildRun& run, QWidget* parent)
    : QWidget(parent), runs_(runs), run_(run) {
  setObjectName(QStringLiteral("inlineChecklist"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(headerRow(theme));
  column->addWidget(itemRows(theme));
  if (!run_.notes.empty()) {
    auto* notes = new QLabel(QStringLiteral("Notiz: ") + text(run_.notes));
    notes->setObjectName(QStringLiteral("checklistNotes"));
    notes->setWordWrap(true);
    notes->setFont(smallFont(notes->font()));
    notes->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.colors().outline)));
    column->addWidget(notes);
  }
}

// Ticks what is open in the notifier's list at the moment of the call, so items ticked since this
// widget was drawn are not flipped back. An unknown run id leaves `keys` empty and nothing is
// sent.
void InlineChecklist::tickAll(client::RunsNotifier& runs, const std::string& runId) {
  // The keys are taken first: every toggle replaces the mirror's list.
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const BuildRun& run : runs.state()) {
    if (run.id != runId) continue;
    for (const ChecklistItem& item : run.checklist) {
      // A toggle flips every item of its key, so a key goes out once.
      if (!item.done && !item.key.empty() && seen.insert(item.key).second) {
        // Done items are left out because a toggle would open them again, and items without a key
        // cannot be addressed. Open a, open a, done b, open c gives a and c; sending a twice would
        // undo the first tick.
        keys.push_back(item.key);
      }
    }
    break;
  }
  for (const std::string& key : keys) runs.toggleChecklistItem(runId, key);
}

QWidget* InlineChecklist::headerRow(const Theme& theme) {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Checkliste"));
  title->setObjectName(QStringLiteral("checklistTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  row->addWidget(title);
  row->addStretch(1);

  const ChecklistItem* next = firstOpen(run_);
  // No button when everything is done. If the first open item has no key, the button is left out
  // too rather than offering a later item.
  if (next != nullptr && !next->key.empty()) {
    const ColorScheme& colors = theme.colors();
    auto* tick =
        new QPushButton(QStringLiteral("„") + text(next->label) + QStringLiteral("\" erledigt"));
    tick->setObjectName(QStringLiteral("tickNextButton"));
    tick->setIcon(icon("check", colors.onSecondaryContainer, kButtonIconSize));
    // The theme has no tonal variant: the container colours are set here.
    tick->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 3px; "
                       "padding: 6px 14px; } QPushButton:hover { background: %3; }")
            .arg(cssColor(colors.secondaryContainer), cssColor(colors.onSecondaryContainer),
                 cssColor(colors.surfaceContainerHigh)));
    // The id and the key are copied into the lambda, since `next` only points into the run's list.
    // The notifier is captured by reference and has to outlive the button.
    connect(tick, &QPushButton::clicked, this, [&runs = runs_, runId = run_.id, key = next->key] {
      runs.toggleChecklistItem(runId, key);
    });
    row->addWidget(tick);
  }

  // Shown even when all items are done; tickAll() then finds no open key and sends nothing.
  auto* all = new QPushButton(QStringLiteral("Alles abhaken"));
  all->setObjectName(QStringLiteral("tickAllButton"));
  all->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(all, &QPushButton::clicked, this,
          [&runs = runs_, runId = run_.id] { tickAll(runs, runId); });
  row->addWidget(all);
  return header;
}

QWidget* InlineChecklist::itemRows(const Theme& theme) {
  auto* items = new QWidget;
  items->setObjectName(QStringLiteral("checklistItems"));
  auto* flow = new FlowLayout(items, kItemSpacing, 0);
  flow->setContentsMargins(0, 0, 0, 0);
  // Taken from the same run_ that the loop walks, as the address comparisons below require.
  const ChecklistItem* next = firstOpen(run_);
  for (const ChecklistItem& item : run_.checklist) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("checklistItem"));
    line->setProperty("itemKey", text(item.key));
    // Compares addresses, not keys, so exactly one row is marked even if two items share a key.
    // The loop variable has to stay a reference for this: a copy would never match.
    line->setProperty("firstOpen", &item == next);
    line->setFixedSize(kItemWidth, kItemHeight);
    line->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("checklistBox"));
    // setChecked() does not emit clicked, the signal connected below, so showing the stored state
    // sends no toggle back to the notifier.
    box->setChecked(item.done);
    // The mirror flips the item and the card is drawn again from it.
    connect(box, &QCheckBox::clicked, this, [&runs = runs_, runId = run_.id, key = item.key] {
      runs.toggleChecklistItem(runId, key);
    });
    // A click anywhere on the row (beside its box) ticks it as the box does.
    makeClickable(line, [box] { box->click(); });
    row->addWidget(box);
    auto* label = new ElidedLabel(text(item.label));
    label->setObjectName(QStringLiteral("checklistLabel"));
    QFont font = label->font();
    // Three looks: done items are struck through and grey, the first open one is semi-bold, and
    // further open ones keep the plain font.
    if (item.done) {
      font.setStrikeOut(true);
      label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.colors().outline)));
    } else if (&item == next) {
      font.setWeight(QFont::DemiBold);
    }
    label->setFont(font);
    // The stretch gives the label the width that the box leaves of the fixed row.
    row->addWidget(label, 1);
    flow->addWidget(line);
  }
  return items;
}

}  // namespace anvilo
