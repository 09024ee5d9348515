/*
 * Shows what the system scan found as one card per group and deletes the ticked items once the
 * user agrees. A change of the scan rebuilds the whole content through redraw(), while a tick or a
 * change of the queue goes through updateControls(), which only refreshes what is there. The ids
 * in selection_ outlive a rebuild and are matched against the current scan when items are needed.
 * A deletion sets busy_, hands the chosen items to the service, then clears the selection and
 * drops the scan.
 */
#include "ui/cleanup/system_cleanup_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/client_state.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/cleanup/group_card.h"
#include "ui/common/feedback.h"
#include "ui/common/message_banner.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/progress_circle.h"

// Control names: systemCleanupPanel, systemScanning, systemScanFailed,
// systemNothing, systemQueueBanner, systemRecommended, systemClear,
// systemRescan, systemDelete, systemDeleting, and the group cards'.

namespace anvilo {

namespace {

constexpr int kIconSize = 18;
constexpr size_t kShownTitles = 12;
constexpr size_t kToastLines = 3;

int64_t totalOf(const std::vector<SystemCleanItem>& items) {
  int64_t total = 0;
  for (const SystemCleanItem& item : items) total += item.sizeBytes;
  return total;
}

// The button has no parent until a layout takes it. Auto-default is off because Enter inside a
// QDialog could otherwise press it.
QPushButton* textButton(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(kVariantProperty, QStringLiteral("text"));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// redraw() is called once by hand because the signals report only later changes. The queue is
// wired to updateControls() alone, so a starting or ending run does not rebuild the cards.
SystemCleanupPanel::SystemCleanupPanel(client::ClientState& state, QWidget* parent)
    : QWidget(parent), state_(state), theme_(themeOfApplication()) {
  setObjectName(QStringLiteral("systemCleanupPanel"));
  slot_ = new QVBoxLayout(this);
  slot_->setContentsMargins(0, 0, 0, 0);
  auto& scan = state_.systemCleanupScan();
  connect(&scan, &client::FamilyEntry::changed, this, &SystemCleanupPanel::redraw);
  connect(&state_.buildQueue(), &client::BuildQueue::changed, this,
          &SystemCleanupPanel::updateControls);
  redraw();
}

// With 15 items the message holds 12 bullets and then "… und 3 weitere"; with exactly 12 the line
// for the rest is left out.
QString SystemCleanupPanel::confirmationMessage(const std::vector<SystemCleanItem>& chosen) {
  QStringList lines;
  for (size_t i = 0; i < chosen.size() && i < kShownTitles; ++i) {
    lines << QStringLiteral("• ") + QString::fromStdString(chosen[i].title);
  }
  QString message = lines.join(QStringLiteral("\n"));
  if (chosen.size() > kShownTitles) {
    message += QStringLiteral("\n… und %1 weitere").arg(chosen.size() - kShownTitles);
  }
  return message + QStringLiteral(
                       "\n\nDas ist endgültig. Was gebraucht wird, laden Xcode, Gradle oder fvm "
                       "beim nächsten Mal neu herunter.");
}

// Any error replaces the freed size altogether: `bytes` is summed from the scan and does not tell
// what a partly failed deletion freed. Of five errors the first three are shown and the other two
// go unmentioned.
QString SystemCleanupPanel::deletionToast(int64_t bytes, const std::vector<std::string>& errors) {
  if (errors.empty()) return byteText(bytes) + QStringLiteral(" freigegeben.");
  QStringList first;
  for (size_t i = 0; i < errors.size() && i < kToastLines; ++i) {
    first << QString::fromStdString(errors[i]);
  }
  return QStringLiteral("Mit Fehlern gelöscht: ") + first.join(QStringLiteral("; "));
}

bool SystemCleanupPanel::queueBusy() const { return state_.buildQueue().hasActiveBuilds(); }

// An error hides even a value that is still there, so the result is empty after a failed scan. The
// items are copied and stay usable once the scan is dropped.
std::vector<SystemCleanItem> SystemCleanupPanel::chosenItems() const {
  std::vector<SystemCleanItem> chosen;
  const auto& scan = state_.systemCleanupScan();
  if (!scan.value() || scan.error()) return chosen;
  for (const SystemCleanItem& item : *scan.value()) {
    if (selection_.contains(item.id)) chosen.push_back(item);
  }
  return chosen;
}

void SystemCleanupPanel::redraw() {
  // Must be read before cards_ is cleared. While scanning there are no cards, so expanded_ keeps
  // what it learnt from the last result and the next one opens the same groups.
  for (GroupCard* card : cards_)
    expanded_[SystemCleanGroup(card->property("group").toInt())] = card->expanded();
  cards_.clear();
  // The scanning and failed views return early without making these, and the old ones are about to
  // go, so null is what tells updateControls() to stop.
  queueBanner_ = nullptr;
  recommended_ = clear_ = rescan_ = delete_ = nullptr;
  deleting_ = nullptr;
  if (content_ != nullptr) {
    // Deletion is deferred because this can run inside a click on one of the old buttons, such as
    // systemRescan. Hiding frees the old content's space in the layout until then.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  slot_->addWidget(content_);
  content_->show();

  const auto& scan = state_.systemCleanupScan();
  // A running scan wins over an earlier value or error. Having neither counts as scanning too, so
  // past the error branch below a value is certain to be there.
  if (scan.loading() || (!scan.value() && !scan.error())) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* circle = new ProgressCircle(16, 2);
    circle->setObjectName(QStringLiteral("systemScanning"));
    row->addWidget(circle);
    row->addWidget(
        plainLabel(
            QStringLiteral("Suche und messe … das kann bei vielen Simulatoren etwas dauern."),
            "systemScanningText"),
        1);
    column->addLayout(row);
    return;
  }
  if (scan.error()) {
    column->addWidget(
        plainLabel(QStringLiteral("Suche fehlgeschlagen: ") + QString::fromStdString(*scan.error()),
                   "systemScanFailed"));
    return;
  }
  const std::vector<SystemCleanItem>& items = *scan.value();
  // A rescan may no longer hold what was chosen.
  std::set<std::string> held;
  for (const SystemCleanItem& item : items) held.insert(item.id);
  // Keeps delete_'s enabled test, which looks at selection_, in step with its label, which counts
  // chosenItems(). An id without an item would leave a button for 0 items clickable.
  std::erase_if(selection_, [&](const std::string& id) { return !held.contains(id); });

  if (items.empty()) {
    column->addWidget(plainLabel(QStringLiteral("Nichts gefunden."), "systemNothing"));
  }
  for (SystemCleanGroup group : enumValues<SystemCleanGroup>()) {
    std::vector<SystemCleanItem> members;
    for (const SystemCleanItem& item : items) {
      if (item.group == group) members.push_back(item);
    }
    if (members.empty()) continue;
    // Stable, so items of equal size keep their scan order.
    std::stable_sort(members.begin(), members.end(),
                     [](const SystemCleanItem& a, const SystemCleanItem& b) {
                       return a.sizeBytes > b.sizeBytes;
                     });
    auto* card = new GroupCard(theme_, group, std::move(members), selection_,
                               [this](const std::string& id, bool on) { toggle(id, on); });
    card->setProperty("group", int(group));
    if (auto known = expanded_.find(group); known != expanded_.end()) {
      card->setExpanded(known->second);
    }
    column->addWidget(card);
    cards_.push_back(card);
  }

  queueBanner_ = new MessageBanner(
      theme_,
      QStringLiteral("In der Warteschlange läuft etwas. Löschen geht erst wieder, wenn sie leer "
                     "ist – ein NDK oder Gradle unter einem laufenden Build wegzuziehen, lässt "
                     "ihn scheitern."),
      IssueSeverity::warning);
  queueBanner_->setObjectName(QStringLiteral("systemQueueBanner"));
  column->addWidget(queueBanner_);

  auto* buttonsBox = new QWidget;
  auto* buttons = new FlowLayout(buttonsBox, 8, 8);
  buttons->setContentsMargins(0, 0, 0, 0);
  recommended_ = textButton(QString(), "systemRecommended");
  // Replaces the selection instead of adding to it, so items ticked by hand that are not
  // recommended lose their tick.
  connect(recommended_, &QPushButton::clicked, this, [this] {
    const auto& result = state_.systemCleanupScan().value();
    if (!result) return;
    selection_.clear();
    for (const SystemCleanItem& item : *result) {
      if (item.recommended) selection_.insert(item.id);
    }
    updateControls();
  });
  buttons->addWidget(recommended_);
  clear_ = textButton(QStringLiteral("Auswahl aufheben"), "systemClear");
  connect(clear_, &QPushButton::clicked, this, [this] {
    selection_.clear();
    updateControls();
  });
  buttons->addWidget(clear_);
  rescan_ = textButton(QStringLiteral("Neu suchen"), "systemRescan");
  rescan_->setIcon(icon("refresh", theme_.colors().primary, kIconSize));
  connect(rescan_, &QPushButton::clicked, this, &SystemCleanupPanel::dropScan);
  buttons->addWidget(rescan_);
  delete_ = destructiveButton(QString(), "systemDelete");
  delete_->setIconSize(QSize(kIconSize, kIconSize));
  connect(delete_, &QPushButton::clicked, this, &SystemCleanupPanel::confirmDeletion);
  // The progress circle takes the icon's place while a deletion runs.
  deleting_ = new ProgressCircle(kIconSize - 2, 2, delete_);
  deleting_->setObjectName(QStringLiteral("systemDeleting"));
  deleting_->setColor(theme_.colors().onSurface);
  deleting_->hide();
  buttons->addWidget(delete_);
  column->addWidget(buttonsBox);
  updateControls();
}

void SystemCleanupPanel::updateControls() {
  for (GroupCard* card : cards_) card->showSelection(selection_);
  if (delete_ == nullptr) return;
  const auto& result = state_.systemCleanupScan().value();
  std::vector<SystemCleanItem> recommended;
  if (result) {
    std::copy_if(result->begin(), result->end(), std::back_inserter(recommended),
                 [](const SystemCleanItem& item) { return item.recommended; });
  }
  recommended_->setText(QStringLiteral("Empfohlene wählen (%1, %2)")
                            .arg(recommended.size())
                            .arg(byteText(totalOf(recommended))));
  recommended_->setEnabled(!recommended.empty());
  clear_->setEnabled(!selection_.empty());
  rescan_->setEnabled(!busy_);
  const std::vector<SystemCleanItem> chosen = chosenItems();
  delete_->setText(
      QStringLiteral("%1 löschen (%2)").arg(chosen.size()).arg(byteText(totalOf(chosen))));
  const bool queue = queueBusy();
  queueBanner_->setVisible(queue);
  delete_->setEnabled(!selection_.empty() && !queue && !busy_);
  if (busy_) {
    // An empty icon of the same size keeps the label where it was.
    QPixmap blank(kIconSize, kIconSize);
    blank.fill(Qt::transparent);
    delete_->setIcon(QIcon(blank));
    // The circle is a child of the button but in no layout, so it is placed by hand: a hint of 36
    // px and a circle of 16 give a top of 10. The size hint is usable before the first layout,
    // when height() is not.
    deleting_->move(12, (delete_->sizeHint().height() - deleting_->height()) / 2);
    deleting_->show();
  } else {
    delete_->setIcon(icon("delete_forever", theme_.colors().onError, kIconSize));
    deleting_->hide();
  }
}

void SystemCleanupPanel::toggle(const std::string& id, bool selected) {
  if (selected) {
    selection_.insert(id);
  } else {
    selection_.erase(id);
  }
  updateControls();
}

// Does nothing while a deletion runs, so the deletion has to reset busy_ before it calls this.
void SystemCleanupPanel::dropScan() {
  if (busy_) return;
  // Loads again at once: the panel watches it.
  state_.toolchain().systemCleanupScanFamily().drop({});
}

// The items are copied before the dialog opens, so what gets deleted is what the message listed,
// even if the ticks or the scan change meanwhile.
void SystemCleanupPanel::confirmDeletion() {
  const std::vector<SystemCleanItem> chosen = chosenItems();
  if (chosen.empty() || busy_ || queueBusy()) return;
  const int64_t total = totalOf(chosen);
  QPointer<SystemCleanupPanel> self(this);
  confirm(this, confirmationMessage(chosen),
          entryCount(int64_t(chosen.size())) + QStringLiteral(" löschen (") + byteText(total) +
              QStringLiteral(")?"),
          [self, chosen, total](bool confirmed) {
            if (!self || !confirmed) return;
            self->busy_ = true;
            self->updateControls();
            ifStillShown(self.data(), self->state_.systemCleanupService().deleteItems(chosen),
                         [self, total](std::vector<std::string> errors) {
                           self->busy_ = false;
                           self->selection_.clear();
                           showToast(self, deletionToast(total, errors));
                           self->dropScan();
                           // If dropping the scan has already rebuilt the panel into its scanning
                           // view, this returns early; otherwise it brings back the icon and the
                           // enabled states.
                           self->updateControls();
                         });
          });
}

}  // namespace anvilo
