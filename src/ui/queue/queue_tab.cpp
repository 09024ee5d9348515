/*
 * Shows the build queue either as a centred empty page or as a scrolling column of cards below a
 * header row. The queue's changed signal drives the display: each one rereads the whole queue
 * state, splits it into running and waiting entries, updates the column and then picks the page.
 * Buttons and cards call the queue and leave the widgets alone, so what they change becomes
 * visible with the next changed signal. Cards of running builds survive a refresh, while waiting
 * cards are built anew.
 */
#include "ui/queue/queue_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <set>

#include "client/client_state.h"
#include "client/logged_task.h"
#include "ui/common/section_header.h"
#include "ui/common/visuals.h"
#include "ui/queue/batch_build_dialog.h"
#include "ui/queue/running_card.h"
#include "ui/queue/waiting_card.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"

// Control names: queueTab, queueEmpty, queueEmptyIcon, queueEmptyText,
// queueEmptyHint, queueToBuildTab, queueEnqueueAllEmpty, queueList,
// queueCounts, queueHint, queueEnqueueAll, queueCancelWaiting,
// queueCancelAll, queueCards, queueWaitingHeader (and the cards' own).

namespace anvilo {

namespace {

constexpr int kIconSize = 18;

QPushButton* textButton(const char* name, std::string_view glyph, const QString& label,
                        const QColor& color) {
  auto* button = new QPushButton(icon(glyph, color, kIconSize), label);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(kVariantProperty, QStringLiteral("text"));
  button->setIconSize(QSize(kIconSize, kIconSize));
  return button;
}

// Off the screen and out of the tree at once; deleted on a later turn, in
// case one of its buttons is still inside its signal.
void drop(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace

// Both pages must exist before the first refresh, because it writes to the labels, buttons and
// card column they create. That first call shows what is already queued; the signal only covers
// later changes. The theme is read once here and handed to every card.
QueueTab::QueueTab(client::ClientState& state, std::function<void()> openBuildTab, QWidget* parent)
    : QWidget(parent),
      state_(state),
      openBuildTab_(std::move(openBuildTab)),
      theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("queueTab"));
  pages_ = new QStackedLayout(this);
  empty_ = emptyPage();
  list_ = listPage();
  pages_->addWidget(empty_);
  pages_->addWidget(list_);
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this, &QueueTab::refresh);
  refresh();
}

QueueTab::~QueueTab() = default;

QWidget* QueueTab::emptyPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("queueEmpty"));
  auto* outer = new QVBoxLayout(page);
  // This stretch and its twin at the end share the spare height, which keeps the column in the
  // vertical middle.
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);

  auto* mark = new QLabel;
  mark->setObjectName(QStringLiteral("queueEmptyIcon"));
  mark->setPixmap(iconPixmap("done_all", theme_.colors().outline, 34));
  mark->setAlignment(Qt::AlignCenter);
  column->addWidget(mark);
  column->addSpacing(10);

  auto* text = new QLabel(QStringLiteral("Die Warteschlange ist leer."));
  text->setObjectName(QStringLiteral("queueEmptyText"));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  column->addSpacing(6);

  auto* hint = new QLabel(
      QStringLiteral("Im Tab „Build\" lassen sich mit „Zur Warteschlange\" mehrere Builds "
                     "hintereinander einreihen – auch über Projekte hinweg."));
  hint->setObjectName(QStringLiteral("queueEmptyHint"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setMaximumWidth(460);
  hint->setStyleSheet(QStringLiteral("font-size: 12px;"));
  column->addLayout(centered(hint));
  column->addSpacing(16);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* toBuild = new QPushButton(QStringLiteral("Zum Build-Tab"));
  toBuild->setObjectName(QStringLiteral("queueToBuildTab"));
  toBuild->setProperty(kVariantProperty, QStringLiteral("text"));
  connect(toBuild, &QPushButton::clicked, this, [this] {
    // The callback may be empty, and calling an empty std::function would throw.
    if (openBuildTab_) openBuildTab_();
  });
  buttons->addWidget(toBuild);
  auto* enqueueAll = new QPushButton(icon("playlist_add", theme_.colors().onPrimary, kIconSize),
                                     QStringLiteral("Alle in die Warteschlange …"));
  enqueueAll->setObjectName(QStringLiteral("queueEnqueueAllEmpty"));
  enqueueAll->setProperty(kVariantProperty, QStringLiteral("filled"));
  enqueueAll->setIconSize(QSize(kIconSize, kIconSize));
  connect(enqueueAll, &QPushButton::clicked, this, &QueueTab::openBatchDialog);
  buttons->addWidget(enqueueAll);
  buttons->addStretch(1);
  column->addLayout(buttons);

  outer->addLayout(column);
  outer->addStretch(1);
  return page;
}

QWidget* QueueTab::listPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("queueList"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The header sits outside the scroll area, so counts and buttons stay in place while the cards
  // scroll.
  column->addWidget(headerRow());
  auto* divider = new QFrame;
  divider->setProperty(kRoleProperty, QStringLiteral("divider"));
  column->addWidget(divider);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("queueCards"));
  cards_ = new QVBoxLayout(content);
  cards_->setContentsMargins(16, 12, 16, 16);
  cards_->setSpacing(8);
  // The trailing stretch takes up spare height so that a few cards keep to the top. refreshList
  // removes it with everything else and has to add it again last.
  cards_->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);
  return page;
}

QWidget* QueueTab::headerRow() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(0);
  counts_ = new QLabel;
  counts_->setObjectName(QStringLiteral("queueCounts"));
  counts_->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  row->addWidget(counts_);
  row->addSpacing(12);
  // The hint gives way to the buttons in a narrow window.
  auto* hint = new ElidedLabel(QStringLiteral("Pro Projekt läuft immer nur ein Build."));
  hint->setObjectName(QStringLiteral("queueHint"));
  hint->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme_.colors().outline)));
  // With the only stretch factor in the row, the hint takes the free width and pushes the buttons
  // to the right edge.
  row->addWidget(hint, 1);

  const QColor primary = theme_.colors().primary;
  auto* enqueueAll =
      textButton("queueEnqueueAll", "playlist_add", QStringLiteral("Alle einreihen …"), primary);
  connect(enqueueAll, &QPushButton::clicked, this, &QueueTab::openBatchDialog);
  row->addWidget(enqueueAll);

  client::BuildQueue* queue = &state_.buildQueue();
  cancelWaiting_ = textButton("queueCancelWaiting", "playlist_remove",
                              QStringLiteral("Wartende verwerfen"), primary);
  // The lambda needs only the queue, but the tab as context object ends the connection when the
  // tab is destroyed.
  connect(cancelWaiting_, &QPushButton::clicked, this,
          [queue] { client::startLogged(queue->cancelWaiting(), "Wartende verwerfen"); });
  row->addWidget(cancelWaiting_);

  cancelAll_ = textButton("queueCancelAll", "stop", QStringLiteral("Alles abbrechen"), primary);
  connect(cancelAll_, &QPushButton::clicked, this,
          [queue] { client::startLogged(queue->cancelAll(), "Alles abbrechen"); });
  row->addWidget(cancelAll_);
  return header;
}

// The list has to be updated first, since the page choice reads the two card containers it fills.
// The waiting container also holds the heading, which is added only when something waits, so empty
// still means nothing is waiting.
void QueueTab::refresh() {
  refreshList();
  pages_->setCurrentWidget(running_.empty() && waiting_.empty() ? empty_ : list_);
}

void QueueTab::refreshList() {
  client::BuildQueue& queue = state_.buildQueue();
  std::vector<QueueEntryInfo> running;
  std::vector<QueueEntryInfo> waiting;
  // Entries in any other status are passed over and get neither a card nor a count. One running
  // and two queued entries give "1 laufend · 2 wartend".
  for (const QueueEntryInfo& entry : queue.state()) {
    if (entry.run.status == RunStatus::running) running.push_back(entry);
    if (entry.run.status == RunStatus::queued) waiting.push_back(entry);
  }
  counts_->setText(
      QStringLiteral("%1 laufend · %2 wartend").arg(running.size()).arg(waiting.size()));
  cancelWaiting_->setVisible(!waiting.empty());
  cancelAll_->setVisible(!running.empty());

  // Take every card out of the column, then put back what is still to show.
  while (cards_->count() > 0) delete cards_->takeAt(0);
  // Deleting a layout item leaves its widget alive in the scroll content, so outdated widgets must
  // be dropped explicitly or they would stay on screen outside the layout.
  for (QWidget* widget : waiting_) drop(widget);
  waiting_.clear();

  std::set<std::string> stillRunning;
  for (const QueueEntryInfo& entry : running) stillRunning.insert(entry.run.id);
  // Running cards are matched by run id. If a and b had cards and now b and c run, a is dropped
  // here, b stays and is updated below, and c gets a new card. The widget is dropped before erase
  // invalidates the iterator.
  for (auto it = running_.begin(); it != running_.end();) {
    if (stillRunning.count(it->first)) {
      ++it;
    } else {
      drop(it->second);
      it = running_.erase(it);
    }
  }

  for (const QueueEntryInfo& entry : running) {
    // Indexing inserts a null pointer for an unknown id, and the reference lets the new card land
    // directly in the map. Cards enter the column in queue order, not in the map's id order.
    RunningCard*& card = running_[entry.run.id];
    if (card) {
      card->setEntry(entry);
    } else {
      // The id is copied into the callback because the entry lives in a local vector, while the
      // card outlasts this call.
      const std::string runId = entry.run.id;
      card = new RunningCard(theme_, entry, state_.logStore(), [&queue, runId] {
        client::startLogged(queue.cancel(runId), "Build abbrechen");
      });
    }
    cards_->addWidget(card);
  }

  if (!waiting.empty()) {
    auto* heading = new SectionHeader(theme_, QStringLiteral("Wartend"));
    heading->setObjectName(QStringLiteral("queueWaitingHeader"));
    // Kept with the waiting cards so that the next refresh drops the heading along with them.
    waiting_.push_back(heading);
    cards_->addWidget(heading);
  }
  // Counts waiting entries only, from 1: behind one running build, the first waiting card still
  // gets position 1.
  int position = 0;
  for (const QueueEntryInfo& entry : waiting) {
    ++position;
    const std::string runId = entry.run.id;
    // Position and permitted moves (-1 and 1) are fixed when the card is built and depend on its
    // neighbours, hence new cards on every refresh.
    auto* card = new WaitingCard(
        theme_, entry, position, queue.canMoveQueued(runId, -1), queue.canMoveQueued(runId, 1),
        [&queue, runId](int step) { queue.moveQueued(runId, step); },
        [&queue, runId] {
          client::startLogged(queue.cancel(runId), "Aus der Warteschlange nehmen");
        });
    waiting_.push_back(card);
    cards_->addWidget(card);
  }
  cards_->addStretch(1);
}

// No completion callback is passed; the tab follows the queue's changed signal instead.
void QueueTab::openBatchDialog() { showBatchBuildDialog(this, state_); }

}  // namespace anvilo
