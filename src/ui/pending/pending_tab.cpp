/*
 * Keeps the list of pending cards in step with the client's pending runs. A change there, or
 * another grouping, leads to refresh(), which rewrites the header texts, empties the card layout
 * and fills it again through cardFor, reusing the cards in cardsById_. A click on a card takes the
 * shorter way through toggle, which changes collapsed_ and that one card. The constructor has to
 * build the empty block, the header and the list before the first refresh, because refresh writes
 * to all three.
 */
#include "ui/pending/pending_tab.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdint>

#include "core/plural.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/history/history_style.h"
#include "ui/pending/pending_card.h"
#include "ui/theme/icons.h"
#include "ui/widgets/segmented_buttons.h"

// Control names: pendingTab, pendingEmpty, pendingEmptyIcon,
// pendingEmptyTitle, pendingEmptyText, pendingToHistory, pendingContent,
// pendingHeader, pendingSummary, pendingProjects, pendingGrouping,
// groupChronological, groupByProject, pendingHeaderDivider, pendingList,
// pendingCards, pendingGroupHeader (one per project group); the cards name
// their own.
//
//   2 Builds · 5 offene Schritte  aus 2 Projekten ······ (Neueste zuerst|Nach Projekt)
//   ────────────────────────────────────────────────────────────────────────────────
//   [card]
//   [card]
//   …

namespace anvilo {

namespace {

using history_style::smallFont;
using history_style::text;

constexpr int kEmptyIconSize = 34;

void discard(QWidget* widget) {
  // Possibly mid-signal (a card's own tick led here), so it goes later.
  widget->hide();
  // Unlike the card's helper of the same name this one takes no null; its callers pass entries of
  // groupHeaders_ and cardsById_.
  widget->deleteLater();
}

QString count(size_t n, std::string_view singular, std::string_view plural) {
  return QString::fromStdString(countOf(static_cast<int64_t>(n), singular, plural));
}

}  // namespace

PendingTab::PendingTab(client::ClientState& state, std::function<void()> toHistory,
                       UploadSectionFactory uploadSection, QWidget* parent)
    : QWidget(parent),
      state_(state),
      toHistory_(std::move(toHistory)),
      uploadSection_(std::move(uploadSection)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("pendingTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Both blocks share the column with the same stretch; refresh shows one and hides the other, so
  // the visible one gets the whole tab.
  empty_ = emptyBlock();
  column->addWidget(empty_, 1);

  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("pendingContent"));
  auto* contentColumn = new QVBoxLayout(content_);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  contentColumn->setSpacing(0);
  contentColumn->addWidget(headerRow());
  auto* divider = new QFrame;
  divider->setObjectName(QStringLiteral("pendingHeaderDivider"));
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  divider->setFixedHeight(1);
  contentColumn->addWidget(divider);
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("pendingList"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("pendingCards"));
  cards_ = new QVBoxLayout(list);
  cards_->setContentsMargins(16, 12, 16, 16);
  cards_->setSpacing(10);
  scroll_->setWidget(list);
  contentColumn->addWidget(scroll_, 1);
  column->addWidget(content_, 1);

  connect(&state_.pendingRuns(), &client::PendingRuns::changed, this, &PendingTab::refresh);
  // Shows the list as it stands now, since the connection brings only later changes.
  refresh();
}

QString PendingTab::groupingLabel(Grouping grouping) {
  switch (grouping) {
    case Grouping::chronological:
      return QStringLiteral("Neueste zuerst");
    case Grouping::byProject:
      return QStringLiteral("Nach Projekt");
  }
  return {};
}

// Two runs with 1 of 3 and 2 of 5 items done leave 2 + 3 open, which gives "2 Builds · 5 offene
// Schritte".
QString PendingTab::summaryText(const client::RunRefs& runs) {
  size_t open = 0;
  for (const BuildRun& run : runs) open += run.checklistTotal() - run.checklistDone();
  return count(runs.size(), "Build", "Builds") + QStringLiteral(" · ") + QString::number(open) +
         QStringLiteral(" offene Schritte");
}

// The set drops repeats: runs of the projects a, b, a count as 2 and give "aus 2 Projekten".
QString PendingTab::projectsText(const client::RunRefs& runs) {
  std::set<std::string> projects;
  for (const BuildRun& run : runs) projects.insert(run.projectId);
  return QStringLiteral("aus ") + count(projects.size(), "Projekt", "Projekten");
}

std::vector<PendingTab::Group> PendingTab::groupByProject(const client::RunRefs& runs) {
  std::vector<Group> groups;
  std::map<std::string, size_t> indexOf;
  for (const BuildRun& run : runs) {
    // emplace inserts only for a project not seen before, with the index its group is about to
    // get, so this must run before push_back. For runs of a, b, a the third call adds nothing and
    // finds index 0; the result is a with two runs, then b with one.
    auto [found, added] = indexOf.emplace(run.projectId, groups.size());
    if (added) groups.push_back(Group{run.projectId, {}, {}});
    groups[found->second].runs.push_back(&run);
  }
  // Titles wait for a second pass because the count is known only when all runs are spread.
  // front() is valid, as a group is made together with its first run; that run also gives the
  // name, or the project id when it has none.
  for (Group& group : groups) {
    const BuildRun& first = *group.runs.front();
    group.title = text(first.projectName.value_or(first.projectId)) +
                  QStringLiteral(" (%1)").arg(group.runs.size());
  }
  return groups;
}

QWidget* PendingTab::emptyBlock() {
  const ColorScheme& colors = theme_.colors();
  auto* empty = new QWidget;
  empty->setObjectName(QStringLiteral("pendingEmpty"));
  auto* outer = new QVBoxLayout(empty);
  outer->addStretch(1);
  auto* block = new QVBoxLayout;
  block->setSpacing(8);
  auto* checkIcon = new QLabel;
  checkIcon->setObjectName(QStringLiteral("pendingEmptyIcon"));
  checkIcon->setPixmap(iconPixmap("check_circle_outline", colors.outline, kEmptyIconSize));
  checkIcon->setFixedSize(kEmptyIconSize, kEmptyIconSize);
  block->addWidget(checkIcon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(QStringLiteral("Nichts offen."));
  title->setObjectName(QStringLiteral("pendingEmptyTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleMedium"));
  block->addWidget(title, 0, Qt::AlignHCenter);
  auto* hint = new QLabel(
      QStringLiteral("Alle erfolgreichen Builds sind vollständig abgehakt – über alle Projekte "
                     "hinweg."));
  hint->setObjectName(QStringLiteral("pendingEmptyText"));
  hint->setFont(smallFont(hint->font()));
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setMaximumWidth(460);
  block->addLayout(centered(hint));
  auto* toHistory = new QPushButton(QStringLiteral("Zum Verlauf"));
  toHistory->setObjectName(QStringLiteral("pendingToHistory"));
  toHistory->setProperty(kVariantProperty, QStringLiteral("text"));
  // The callback may be empty; the button then does nothing.
  connect(toHistory, &QPushButton::clicked, this, [this] {
    if (toHistory_) toHistory_();
  });
  block->addWidget(toHistory, 0, Qt::AlignHCenter);
  outer->addLayout(block);
  outer->addStretch(1);
  return empty;
}

// Also sets summary_, projects_ and groupingButtons_. The two labels stay without text until
// refresh fills them.
QWidget* PendingTab::headerRow() {
  const ColorScheme& colors = theme_.colors();
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("pendingHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(10);
  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("pendingSummary"));
  summary_->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  row->addWidget(summary_);
  projects_ = new QLabel;
  projects_->setObjectName(QStringLiteral("pendingProjects"));
  projects_->setFont(smallFont(projects_->font()));
  projects_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.outline)));
  row->addWidget(projects_);
  row->addStretch(1);

  // Two joined buttons, the chosen one filled; no check mark.
  auto* segments =
      new SegmentedButtons(theme_,
                           {{"groupChronological", groupingLabel(Grouping::chronological)},
                            {"groupByProject", groupingLabel(Grouping::byProject)}},
                           SegmentedButtons::Marks::none);
  segments->setObjectName(QStringLiteral("pendingGrouping"));
  // The button ids double as Grouping values: segment 0 is chronological, segment 1 byProject. The
  // order of the segments above must therefore follow the enum, or the cast in the handler picks
  // the wrong grouping.
  segments->setCheckedIndex(static_cast<int>(grouping_));
  groupingButtons_ = segments->group();
  connect(groupingButtons_, &QButtonGroup::idClicked, this,
          [this](int id) { setGrouping(static_cast<Grouping>(id)); });
  row->addWidget(segments);
  return header;
}

// Emptying the layout deletes only its items, among them the old stretch; the cards and headers
// themselves stay children of the list widget. Headers are then discarded and made anew, while
// cards are handed over to `kept` one by one.
void PendingTab::refresh() {
  const client::RunRefs& runs = state_.pendingRuns().state();
  empty_->setVisible(runs.empty());
  content_->setVisible(!runs.empty());
  summary_->setText(summaryText(runs));
  projects_->setText(projectsText(runs));

  // Cards are kept by run id so that their open parts survive; the layout is
  // filled again in the new order and the scroll position stays.
  while (cards_->count() > 0) delete cards_->takeAt(0);
  for (QWidget* header : groupHeaders_) discard(header);
  groupHeaders_.clear();
  std::map<std::string, PendingCard*> kept;
  if (grouping_ == Grouping::chronological) {
    for (const BuildRun& run : runs) cards_->addWidget(cardFor(run, kept));
  } else {
    for (const Group& group : groupByProject(runs)) {
      auto* header = new SectionHeader(theme_, group.title);
      header->setObjectName(QStringLiteral("pendingGroupHeader"));
      header->setProperty("projectId", text(group.projectId));
      groupHeaders_.push_back(header);
      cards_->addWidget(header);
      for (const BuildRun* run : group.runs) cards_->addWidget(cardFor(*run, kept));
    }
  }
  cards_->addStretch(1);
  // cardFor has taken the cards still in use out of cardsById_, so what is left belongs to builds
  // no longer in the list.
  for (auto& [id, card] : cardsById_) discard(card);
  cardsById_ = std::move(kept);
}

// Moves the run's card from cardsById_ to `kept`, or makes one, which gets its parent when refresh
// adds it to the layout. Without the erase, refresh would discard the card it has just placed.
// Relies on a run id occurring once in the list, since `kept` holds one card per id. The click
// handler copies the id, as `run` is only a reference.
PendingCard* PendingTab::cardFor(const BuildRun& run, std::map<std::string, PendingCard*>& kept) {
  const bool collapsed = collapsed_.contains(run.id);
  PendingCard* card = nullptr;
  auto found = cardsById_.find(run.id);
  if (found != cardsById_.end()) {
    card = found->second;
    cardsById_.erase(found);
    card->setRun(run, collapsed);
  } else {
    card = new PendingCard(
        state_, run, collapsed, [this, runId = run.id] { toggle(runId); }, uploadSection_);
  }
  kept.emplace(run.id, card);
  return card;
}

void PendingTab::toggle(const std::string& runId) {
  // Ids stay in the set after their build left, so a build that comes back
  // keeps how it was shown.
  const bool collapsed = !collapsed_.erase(runId);
  if (collapsed) collapsed_.insert(runId);
  auto found = cardsById_.find(runId);
  // The card gets its own run back, so only the collapsed state changes and the list needs no
  // refresh.
  if (found != cardsById_.end()) found->second->setRun(found->second->run(), collapsed);
}

// A click on the button already chosen arrives here too and ends at once. Otherwise refresh moves
// the existing cards into the new order, with their open parts intact.
void PendingTab::setGrouping(Grouping grouping) {
  if (grouping == grouping_) return;
  grouping_ = grouping;
  refresh();
}

}  // namespace anvilo
