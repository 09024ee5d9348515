/*
 * Edits key and value rows beneath a read-only list of inherited entries. The line edits hold the
 * truth: currentEntries reads the map from them afresh for each report and comparison. User edits
 * flow from a row's signal through refresh, where the display depends on them, to report and the
 * owner's handler. Values from the owner arrive through setEntries, which leaves the rows alone if
 * they already amount to the same map. Names and reveal state go by row position, so a change to
 * the set of rows must be followed by refresh.
 */
#include "ui/editors/key_value_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/secret_keys.h"
#include "ui/common/visuals.h"

// Control names: entriesEmpty, inheritedEntry<i>, inheritedKey<i>,
// inheritedValue<i>, entryKey<i>, entryValue<i>, entryReveal<i>,
// entryRemove<i>, addEntry (i: position, from 0).

namespace anvilo {

namespace {

constexpr QChar kMaskDot(0x2022);

QToolButton* iconButton(Glyph glyph, const QColor& color, int size, const QString& tooltip) {
  auto* button = new QToolButton;
  button->setIcon(QIcon(glyphPixmap(glyph, color, size)));
  button->setIconSize(QSize(size, size));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  return button;
}

QString toQt(const std::string& text) { return QString::fromStdString(text); }

// Releases a row whose own button may be the sender of the current signal.
void releaseLater(QWidget* widget) {
  // Losing its parent takes the widget out of the layout at once, while deletion waits for the
  // event loop. Deleting here could destroy a button that is still emitting clicked.
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace

QString inheritedSecretMask(const QString& value) {
  // The limits blur the length: an empty value shows 4 dots, 8 characters show 8, and 40 show 12.
  return QString(std::clamp(static_cast<int>(value.size()), 4, 12), kMaskDot);
}

KeyValueTable::KeyValueTable(const Theme& theme, const Entries& entries, ChangeHandler onChanged,
                             const Entries& inherited, QWidget* parent)
    : QWidget(parent), theme_(theme), onChanged_(std::move(onChanged)), inherited_(inherited) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  empty_ = new QLabel(QStringLiteral("Keine Einträge"));
  empty_->setObjectName(QStringLiteral("entriesEmpty"));
  empty_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme_.colors().outline)));
  column->addWidget(empty_);

  inheritedBox_ = new QWidget;
  inheritedLayout_ = new QVBoxLayout(inheritedBox_);
  inheritedLayout_->setContentsMargins(0, 0, 0, 0);
  inheritedLayout_->setSpacing(6);
  column->addWidget(inheritedBox_);

  auto* rowsBox = new QWidget;
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(6);
  column->addWidget(rowsBox);

  auto* add = new QPushButton(QStringLiteral("Eintrag hinzufügen"));
  add->setObjectName(QStringLiteral("addEntry"));
  add->setProperty(kVariantProperty, QStringLiteral("text"));
  add->setIcon(QIcon(glyphPixmap(Glyph::add, theme_.colors().primary, 16)));
  add->setIconSize(QSize(16, 16));
  connect(add, &QPushButton::clicked, this, [this] {
    // The new row has a blank key, which currentEntries skips, so the map is unchanged and there
    // is nothing to report.
    appendRow({}, {});
    refresh();
  });
  column->addWidget(add, 0, Qt::AlignLeft);

  buildRows(entries);
  refresh();
}

void KeyValueTable::setEntries(const Entries& entries, const Entries& inherited) {
  inherited_ = inherited;
  // Rows "A=1" plus a blank one amount to {A: 1}. If the owner echoes that map, it compares equal
  // and the blank row stays. The refresh below runs either way, because the inherited entries may
  // have changed.
  if (entries != currentEntries()) buildRows(entries);
  refresh();
}

KeyValueTable::Entries KeyValueTable::currentEntries() const {
  Entries map;
  for (const Row& row : rows_) {
    const QString key = row.key->text().trimmed();
    if (key.isEmpty()) continue;
    // Assignment lets the later row win: A=1 followed by A=2 reports A=2. A key with an empty
    // value is still reported.
    map[key.toStdString()] = row.value->text().toStdString();
  }
  return map;
}

// Leaves names, masks and the empty text out of date; the callers run refresh afterwards.
void KeyValueTable::buildRows(const Entries& entries) {
  for (const Row& row : rows_) releaseLater(row.line);
  rows_.clear();
  // These positions belonged to the old rows and would otherwise unmask whatever value lands on
  // them.
  revealed_.clear();
  for (const auto& [key, value] : entries) appendRow(toQt(key), toQt(value));
}

void KeyValueTable::appendRow(const QString& key, const QString& value) {
  Row row;
  row.line = new QWidget;
  auto* line = new QHBoxLayout(row.line);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);

  row.key = new QLineEdit(key);
  row.key->setPlaceholderText(QStringLiteral("Schlüssel"));
  row.key->setAccessibleName(QStringLiteral("Schlüssel"));
  row.key->setFont(codeFont());
  line->addWidget(row.key, 2);

  row.value = new QLineEdit(value);
  row.value->setPlaceholderText(QStringLiteral("Wert"));
  row.value->setAccessibleName(QStringLiteral("Wert"));
  row.value->setFont(codeFont());
  // The mask of a hidden secret: the same dot as the inherited lines.
  row.value->setStyleSheet(
      QStringLiteral("lineedit-password-character: %1;").arg(static_cast<int>(kMaskDot.unicode())));
  line->addWidget(row.value, 3);

  row.reveal = iconButton(Glyph::visibility, theme_.colors().onSurfaceVariant, 16, {});
  line->addWidget(row.reveal);

  row.remove = iconButton(Glyph::removeCircleOutline, theme_.colors().onSurfaceVariant, 16,
                          QStringLiteral("Entfernen"));
  line->addWidget(row.remove);

  // The handlers capture the line widget and not a position, since removing a row shifts the
  // positions of those after it.
  QWidget* lineWidget = row.line;
  // textEdited fires for user input and not for setText, so filling rows from code reports
  // nothing. A key edit needs refresh first: it can change whether the value is masked and which
  // inherited lines are overridden.
  connect(row.key, &QLineEdit::textEdited, this, [this] {
    refresh();
    report();
  });
  // Neither masking nor the inherited lines depend on the value, so no refresh is needed.
  connect(row.value, &QLineEdit::textEdited, this, [this] { report(); });
  connect(row.reveal, &QToolButton::clicked, this,
          [this, lineWidget] { toggleReveal(lineWidget); });
  connect(row.remove, &QToolButton::clicked, this, [this, lineWidget] { removeRow(lineWidget); });

  rowsLayout_->addWidget(row.line);
  rows_.push_back(row);
}

int KeyValueTable::positionOf(const QWidget* line) const {
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [line](const Row& row) { return row.line == line; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

void KeyValueTable::removeRow(QWidget* line) {
  const int position = positionOf(line);
  if (position < 0) return;
  // The row leaves the list before refresh and report, so that both already work on the shortened
  // list.
  rows_.erase(rows_.begin() + position);
  releaseLater(line);
  // Positions after the removed row shift; hiding every secret again is safer
  // than revealing a neighbour's value.
  revealed_.clear();
  refresh();
  report();
}

void KeyValueTable::toggleReveal(QWidget* line) {
  const int position = positionOf(line);
  if (position < 0) return;
  // erase returns how many elements it removed: 1 means the row was revealed and is now hidden, 0
  // means it was hidden and gets inserted. No data changes, so nothing is reported.
  if (!revealed_.erase(position)) revealed_.insert(position);
  refresh();
}

void KeyValueTable::refresh() {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    const QString n = QString::number(i);
    row.line->setObjectName(QStringLiteral("entry") + n);
    row.key->setObjectName(QStringLiteral("entryKey") + n);
    row.value->setObjectName(QStringLiteral("entryValue") + n);
    row.reveal->setObjectName(QStringLiteral("entryReveal") + n);
    row.remove->setObjectName(QStringLiteral("entryRemove") + n);

    const bool secret = looksSecret(row.key->text().toStdString());
    // With revealed_ = {1}, a secret in row 1 is readable while one in row 0 stays masked.
    const bool hidden = secret && !revealed_.contains(static_cast<int>(i));
    row.value->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // No smart dashes, quotes or predictions on a hidden secret.
    row.value->setInputMethodHints(hidden ? Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                                Qt::ImhNoAutoUppercase | Qt::ImhHiddenText
                                          : Qt::ImhNone);
    row.reveal->setVisible(secret);
    row.reveal->setToolTip(hidden ? QStringLiteral("Anzeigen") : QStringLiteral("Verbergen"));
    row.reveal->setIcon(QIcon(glyphPixmap(hidden ? Glyph::visibility : Glyph::visibilityOff,
                                          theme_.colors().onSurfaceVariant, 16)));
  }
  rebuildInherited();
  // Must follow rebuildInherited, whose lines it counts. A single blank row is enough to hide the
  // text.
  empty_->setVisible(rows_.empty() && inheritedLayout_->count() == 0);
}

void KeyValueTable::rebuildInherited() {
  // takeAt hands over the layout item, and deleting that does not delete its widget, so each is
  // released separately. At the end takeAt returns null, which ends the loop.
  while (QLayoutItem* item = inheritedLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) releaseLater(widget);
    delete item;
  }
  const Entries current = currentEntries();
  const QString outline = cssColor(theme_.colors().outline);
  int position = 0;
  for (const auto& [key, value] : inherited_) {
    // A row with the same trimmed key overrides the inherited entry, even if its value is empty.
    if (current.contains(key)) continue;
    // Counts shown lines only, so names have no gaps: with A, B and C inherited and B overridden,
    // A gets 0 and C gets 1.
    const QString n = QString::number(position++);
    auto* lineWidget = new QWidget;
    lineWidget->setObjectName(QStringLiteral("inheritedEntry") + n);
    auto* line = new QHBoxLayout(lineWidget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);

    auto* keyLabel = new QLabel(toQt(key));
    keyLabel->setObjectName(QStringLiteral("inheritedKey") + n);
    const QString shown = looksSecret(key) ? inheritedSecretMask(toQt(value)) : toQt(value);
    auto* valueLabel = new QLabel(shown);
    valueLabel->setObjectName(QStringLiteral("inheritedValue") + n);
    for (QLabel* label : {keyLabel, valueLabel}) {
      label->setFont(codeFont());
      label->setStyleSheet(QStringLiteral("color: %1;").arg(outline));
    }
    line->addWidget(keyLabel, 2);
    line->addWidget(valueLabel, 3);

    auto* arrow = new QLabel;
    arrow->setObjectName(QStringLiteral("inheritedIcon") + n);
    arrow->setPixmap(glyphPixmap(Glyph::arrowDown, theme_.colors().outline, 14));
    arrow->setToolTip(QStringLiteral("Vom Projekt geerbt"));
    line->addWidget(arrow);
    line->addSpacing(40);
    inheritedLayout_->addWidget(lineWidget);
  }
  // Left visible, an empty box would still cost the column its 6 px spacing.
  inheritedBox_->setVisible(inheritedLayout_->count() > 0);
}

void KeyValueTable::report() {
  // An empty handler is allowed. Callers report last, because the handler may call setEntries and
  // replace the rows.
  if (onChanged_) onChanged_(currentEntries());
}

KeyValueTable::Entries KeyValueTable::entriesOf(const StringMap& map) {
  Entries entries;
  for (const auto& [key, value] : map) entries[key] = value;
  return entries;
}

StringMap KeyValueTable::mapOf(const Entries& entries) {
  StringMap map;
  // std::map iterates by key, so set is called in ascending key order whatever the order of the
  // rows.
  for (const auto& [key, value] : entries) map.set(key, value);
  return map;
}

}  // namespace anvilo
