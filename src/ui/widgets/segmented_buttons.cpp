/*
 * Builds a row of checkable buttons in an exclusive group and keeps their icons in step with the
 * choice. The index in segments_ is also the button's id in the group, and every lookup relies on
 * that. Each toggle leads to showMarks(), which sets all icons anew; keepWidths() reserves room
 * for the check mark whenever the style or font changes and when the row is shown.
 */
#include "ui/widgets/segmented_buttons.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <utility>

#include "ui/theme/icons.h"

namespace anvilo {
namespace {

constexpr int kIconSize = 18;
constexpr char kSegmentProperty[] = "segment";

const char* position(size_t index, size_t count) {
  // Tested first, since a lone segment is both the first and the last.
  if (count == 1) return "only";
  if (index == 0) return "first";
  return index + 1 == count ? "last" : "middle";
}

}  // namespace

SegmentedButtons::SegmentedButtons(const Theme& theme, std::vector<Segment> segments, Marks marks,
                                   QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      segments_(std::move(segments)),
      marks_(marks),
      group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Joined: the segments share their borders.
  row->setSpacing(0);
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& segment = segments_[i];
    auto* button = new QPushButton(segment.text);
    button->setObjectName(QString::fromLatin1(segment.name));
    button->setCheckable(true);
    button->setProperty(kSegmentProperty, QString::fromLatin1(position(i, segments_.size())));
    button->setIconSize(QSize(kIconSize, kIconSize));
    // Explicit ids from 0, as the group would otherwise hand out negative ones.
    group_->addButton(button, static_cast<int>(i));
    row->addWidget(button);
    // Also when the caller checks a button itself.
    connect(button, &QPushButton::toggled, this, [this] { showMarks(); });
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  showMarks();
}

QPushButton* SegmentedButtons::button(int index) const {
  return qobject_cast<QPushButton*>(group_->button(index));
}

int SegmentedButtons::checkedIndex() const { return group_->checkedId(); }

void SegmentedButtons::setCheckedIndex(int index) {
  // An index without a button is ignored and the choice stays as it was.
  if (QPushButton* chosen = button(index)) chosen->setChecked(true);
}

void SegmentedButtons::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) keepWidths();
}

void SegmentedButtons::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The stylesheet has been applied by now, so the size hints include its padding and font.
  keepWidths();
}

void SegmentedButtons::keepWidths() {
  if (marks_ != Marks::checkMark) return;
  const QIcon mark = icon("check", theme_.colors().onSecondaryContainer, kIconSize);
  for (size_t i = 0; i < segments_.size(); ++i) {
    // A segment with its own icon swaps it for a mark of the same size, so its width does not
    // change.
    if (!segments_[i].icon.empty()) continue;
    QPushButton* segment = button(static_cast<int>(i));
    const QIcon shown = segment->icon();
    segment->setMinimumWidth(0);
    // The mark is put in just long enough to measure the hint, then the icon shown before comes
    // back. The result becomes the minimum width, so the segment is as wide unchecked as checked.
    segment->setIcon(mark);
    const int width = segment->sizeHint().width();
    segment->setIcon(shown);
    segment->setMinimumWidth(width);
  }
}

void SegmentedButtons::showMarks() {
  const ColorScheme& colors = theme_.colors();
  for (size_t i = 0; i < segments_.size(); ++i) {
    QPushButton* segment = button(static_cast<int>(i));
    // A change of choice toggles two buttons, so this runs twice; it reads only the current state,
    // so the last run leaves the right icons.
    const bool marked = marks_ == Marks::checkMark && segment->isChecked();
    if (marked) {
      segment->setIcon(icon("check", colors.onSecondaryContainer, kIconSize));
    } else if (!segments_[i].icon.empty()) {
      segment->setIcon(icon(segments_[i].icon, colors.onSurface, kIconSize));
    } else {
      segment->setIcon(QIcon());
    }
  }
}

}  // namespace anvilo
