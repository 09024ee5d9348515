/*
 * Shows one group of clean-up items as a card whose body folds away. The card does not decide what
 * is selected: a click on a box goes out through toggled_, and the owner's set comes back through
 * showSelection, which writes it to the boxes in boxes_. The checked state of toggle_ is the one
 * record of whether the card is open; body_, icon and tooltip follow its toggled signal. Items are
 * read during construction, and later just their ids matter.
 */
#include "ui/cleanup/group_card.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "models/enums.h"
#include "ui/cleanup/cleanup_texts.h"
#include "ui/common/visuals.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/small_chip.h"

// Control names: groupCard:<group>, groupCardToggle, groupCardTitle,
// groupCardSubtitle, systemItem:<id>, systemItemCheck, systemItemTitle,
// systemItemRecommended, systemItemSize, systemItemDetail.

namespace anvilo {

namespace {

constexpr int kToggleIcon = 20;

// Sizes below 1 become a dash, so an item of 0 bytes shows "–". The group total in the subtitle
// goes straight to byteText instead.
QString sizeOf(int64_t bytes) { return bytes < 1 ? QStringLiteral("–") : byteText(bytes); }

}  // namespace

GroupCard::GroupCard(const Theme& theme, SystemCleanGroup group, std::vector<SystemCleanItem> items,
                     const std::set<std::string>& selection,
                     std::function<void(const std::string&, bool)> toggled, QWidget* parent)
    : QFrame(parent), toggled_(std::move(toggled)) {
  // The length is passed along with the data because a string_view need not end in a zero byte.
  setObjectName(QStringLiteral("groupCard:") +
                QString::fromUtf8(wire(group).data(), int(wire(group).size())));
  setProperty(kRoleProperty, QStringLiteral("card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 10);
  column->setSpacing(6);

  int64_t total = 0;
  for (const SystemCleanItem& item : items) total += item.sizeBytes;

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  const std::string_view name = label(group);
  auto* title = new QLabel(QString::fromUtf8(name.data(), int(name.size())));
  title->setObjectName(QStringLiteral("groupCardTitle"));
  title->setProperty(kRoleProperty, QStringLiteral("titleSmall"));
  titles->addWidget(title);
  titles->addWidget(
      smallText(theme, entryCount(int64_t(items.size())) + QStringLiteral(" · ") + byteText(total),
                QStringLiteral("groupCardSubtitle")));
  header->addLayout(titles, 1);
  toggle_ = new QToolButton;
  toggle_->setObjectName(QStringLiteral("groupCardToggle"));
  toggle_->setAutoRaise(true);
  toggle_->setCheckable(true);
  toggle_->setIconSize(QSize(kToggleIcon, kToggleIcon));
  const QColor ink = theme.colors().onSurfaceVariant;
  // Captures the colour by value, since the copy held by the connection below is used long after
  // the constructor's locals are gone.
  auto showToggle = [this, ink](bool open) {
    toggle_->setIcon(icon(open ? "expand_less" : "expand_more", ink, kToggleIcon));
    toggle_->setToolTip(open ? QStringLiteral("Zuklappen") : QStringLiteral("Aufklappen"));
  };
  // Reads body_ when it fires, so body_ must exist before the first change of the toggle's checked
  // state.
  connect(toggle_, &QToolButton::toggled, this, [this, showToggle](bool open) {
    body_->setVisible(open);
    showToggle(open);
  });
  header->addWidget(toggle_, 0, Qt::AlignTop);
  column->addLayout(header);

  body_ = new QWidget;
  auto* rows = new QVBoxLayout(body_);
  rows->setContentsMargins(0, 4, 0, 0);
  rows->setSpacing(8);
  for (const SystemCleanItem& item : items) rows->addWidget(itemRow(theme, item));
  column->addWidget(body_);

  // Done after body_ is filled: the button starts unchecked, so this emits toggled and runs the
  // handler that shows the body.
  toggle_->setChecked(true);
  showToggle(true);
  showSelection(selection);
}

QWidget* GroupCard::itemRow(const Theme& theme, const SystemCleanItem& item) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("systemItem:") + QString::fromStdString(item.id));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("systemItemCheck"));
  const std::string id = item.id;
  // Uses clicked rather than toggled, so that setChecked in showSelection does not report the
  // owner's own selection back to it.
  connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
    if (toggled_) toggled_(id, on);
  });
  line->addWidget(box, 0, Qt::AlignTop);
  // Ids have to be unique within the group: a second item with the same id would replace the first
  // box here, and showSelection would no longer reach that one.
  boxes_[id] = box;

  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* title = new ElidedLabel(QString::fromStdString(item.title));
  title->setObjectName(QStringLiteral("systemItemTitle"));
  top->addWidget(title, 1);
  if (item.recommended) {
    QWidget* chip = smallChip(theme, "recommend", QStringLiteral("empfohlen"));
    chip->setObjectName(QStringLiteral("systemItemRecommended"));
    top->addWidget(chip);
  }
  QLabel* size = plainLabel(sizeOf(item.sizeBytes), "systemItemSize", false);
  top->addWidget(size);
  text->addLayout(top);
  QString detail = QString::fromStdString(item.detail);
  // The command is added on a line of its own just for items without paths; an item with both
  // shows its detail alone.
  if (item.command && item.paths.empty()) {
    detail += QStringLiteral("\n") + QString::fromStdString(*item.command);
  }
  QLabel* detailText = smallText(theme, detail, QStringLiteral("systemItemDetail"));
  detailText->setTextFormat(Qt::PlainText);
  text->addWidget(detailText);
  line->addLayout(text, 1);
  return row;
}

void GroupCard::showSelection(const std::set<std::string>& selection) {
  // Boxes whose id is not in the set are cleared, and ids that belong to no row here are ignored,
  // so the owner can pass one set to several cards.
  for (auto& [id, box] : boxes_) box->setChecked(selection.contains(id));
}

bool GroupCard::expanded() const { return toggle_->isChecked(); }

// Goes through the button, so a call from code takes the same route as a click; setting the state
// it already has emits nothing.
void GroupCard::setExpanded(bool open) { toggle_->setChecked(open); }

}  // namespace anvilo
