/*
 * Builds a radio-style line once, in its constructor, from the texts and the selected flag it is
 * given, and leaves the reaction to a click to the caller's function.
 */
#include "ui/codemagic/choice_entry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/click_area.h"
#include "ui/theme/icons.h"

// Control names: choiceTitle, choiceDetail, choiceMark; the caller names the
// entry.

namespace anvilo {

namespace {

constexpr int kMarkSize = 20;

}  // namespace

ChoiceEntry::ChoiceEntry(const Theme& theme, const QString& title, const QString& detail,
                         bool selected, std::function<void()> onPick, QWidget* trailing,
                         QWidget* parent)
    : QFrame(parent), selected_(selected) {
  // The mark, the frame and this property are set only here and there is no setter, so a changed
  // choice needs a new entry.
  setProperty("selected", selected);
  if (selected) setProperty(kRoleProperty, QStringLiteral("card"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(10);
  auto* mark = new QLabel;
  mark->setObjectName(QStringLiteral("choiceMark"));
  mark->setPixmap(iconPixmap(selected ? "radio_button_checked" : "radio_button_unchecked",
                             selected ? theme.colors().primary : theme.colors().outline,
                             kMarkSize));
  mark->setFixedSize(kMarkSize, kMarkSize);
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* name = new QLabel(title);
  name->setObjectName(QStringLiteral("choiceTitle"));
  // QLabel guesses the format by default and would render a title that looks like HTML as markup.
  name->setTextFormat(Qt::PlainText);
  name->setWordWrap(true);
  text->addWidget(name);
  // Without a detail no label is made, so the title does not carry an empty second line and its
  // spacing.
  if (!detail.isEmpty()) {
    auto* below = new QLabel(detail);
    below->setObjectName(QStringLiteral("choiceDetail"));
    below->setTextFormat(Qt::PlainText);
    below->setWordWrap(true);
    QFont mono = Theme::monospaceFont();
    mono.setPixelSize(11);
    below->setFont(mono);
    text->addWidget(below);
  }
  row->addLayout(text, 1);
  if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignTop);
  makeClickable(this, std::move(onPick));
}

}  // namespace anvilo
