/*
 * Shows the history's filters and turns the user's choices into callbacks. State flows in through
 * present(), which writes it into the chip, the drop-down and the counter; a click or selection
 * flows out through the two callbacks given at construction. Both directions touch the same
 * controls, so a flag held during present() keeps its own writes from being reported as choices.
 */
#include "ui/history/history_filter_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <array>
#include <string_view>

#include "ui/common/literal_text.h"
#include "ui/log/toggle_chip.h"

// Control names: historyFilterBar, historyOnlyProject, historyStatusFilter,
// historyCounter.

namespace anvilo {

namespace {

// The order of the drop-down after "Alle Status". A status left out here could not be chosen, and
// present() would find no item for it.
constexpr std::array kStatuses = {RunStatus::queued, RunStatus::running, RunStatus::success,
                                  RunStatus::failed, RunStatus::cancelled};

}  // namespace

HistoryFilterBar::HistoryFilterBar(const Theme& theme,
                                   std::function<void(bool)> onOnlyProjectChanged,
                                   std::function<void(std::optional<RunStatus>)> onStatusChanged,
                                   QWidget* parent)
    : QWidget(parent),
      onOnlyProjectChanged_(std::move(onOnlyProjectChanged)),
      onStatusChanged_(std::move(onStatusChanged)) {
  setObjectName(QStringLiteral("historyFilterBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);

  // Either callback may be empty, so it is tested before the call.
  chip_ = new ToggleChip(theme, QStringLiteral("Nur aktuelles Projekt"), true, [this](bool on) {
    if (!showing_ && onOnlyProjectChanged_) onOnlyProjectChanged_(on);
  });
  chip_->setObjectName(QStringLiteral("historyOnlyProject"));
  row->addWidget(chip_);

  status_ = new QComboBox;
  status_->setObjectName(QStringLiteral("historyStatusFilter"));
  status_->setFrame(false);
  status_->setPlaceholderText(QStringLiteral("Alle Status"));
  // The item data is the status as a number, with -1 for no filter; this relies on no RunStatus
  // having a negative value.
  status_->addItem(QStringLiteral("Alle Status"), -1);
  for (RunStatus status : kStatuses) {
    const std::string_view name = label(status);
    status_->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                     static_cast<int>(status));
  }
  // Connected once the items are in, so filling the box reports nothing. An index below 0 means no
  // current item and is not a choice.
  connect(status_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (showing_ || !onStatusChanged_ || index < 0) return;
    const int value = status_->itemData(index).toInt();
    onStatusChanged_(value < 0 ? std::nullopt
                               : std::optional<RunStatus>(static_cast<RunStatus>(value)));
  });
  row->addWidget(status_);
  row->addStretch(1);

  counter_ = new QLabel;
  counter_->setObjectName(QStringLiteral("historyCounter"));
  QFont small = counter_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  counter_->setFont(small);
  row->addWidget(counter_);
}

void HistoryFilterBar::present(bool onlyProject, const std::optional<QString>& projectName,
                               std::optional<RunStatus> status, size_t allRuns, size_t shownRuns) {
  // Showing the tab's state is no choice of the user's.
  showing_ = true;
  chip_->setText(projectName ? literalLabel(QStringLiteral("Nur ") + *projectName)
                             : QStringLiteral("Nur aktuelles Projekt"));
  // Another project name can need another width, so the layout is told to ask the chip for its
  // size again.
  chip_->updateGeometry();
  if (chip_->isChecked() != onlyProject) chip_->setChecked(onlyProject);
  // Position 0 is "Alle Status"; failed, fourth in kStatuses, is found at 4. The signal from
  // setCurrentIndex() arrives before that call returns, while showing_ is still set; otherwise the
  // tab's callback would refresh and enter present() again.
  const int index = status ? status_->findData(static_cast<int>(*status)) : 0;
  if (status_->currentIndex() != index) status_->setCurrentIndex(index);
  counter_->setText(QStringLiteral("%1 von %2").arg(shownRuns).arg(allRuns));
  showing_ = false;
}

}  // namespace anvilo
