/*
 * Edits a list of strings with one line edit per row and no separate copy of the data:
 * currentItems reads the fields each time. Typing or removing a row ends in report, which passes
 * the whole list to the owner. setItems brings the owner's list back in and rebuilds the rows only
 * if it differs from what they already amount to. Object names carry row positions, so renameRows
 * follows each change to the set of rows.
 */
#include "ui/editors/string_list_editor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/visuals.h"

// Control names: item<i>, itemText<i>, itemRemove<i>, addItem (i: position,
// from 0).

namespace anvilo {

StringListEditor::StringListEditor(const Theme& theme, const Items& items, ChangeHandler onChanged,
                                   const QString& label, const QString& hint, QWidget* parent)
    : QWidget(parent), theme_(theme), onChanged_(std::move(onChanged)), label_(label), hint_(hint) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* rowsBox = new QWidget;
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(6);
  column->addWidget(rowsBox);

  auto* add = new QPushButton(label_ + QStringLiteral(" hinzufügen"));
  add->setObjectName(QStringLiteral("addItem"));
  add->setProperty(kVariantProperty, QStringLiteral("text"));
  add->setIcon(QIcon(glyphPixmap(Glyph::add, theme_.colors().primary, 16)));
  add->setIconSize(QSize(16, 16));
  connect(add, &QPushButton::clicked, this, [this] {
    // An empty row is not part of currentItems, so adding one reports nothing until the user
    // types.
    appendRow({});
    renameRows();
  });
  column->addWidget(add, 0, Qt::AlignLeft);

  buildRows(items);
}

void StringListEditor::setItems(const Items& items) {
  // A field holding "a " amounts to "a", so an echoed "a" compares equal and the space being typed
  // survives.
  if (items != currentItems()) buildRows(items);
}

StringListEditor::Items StringListEditor::currentItems() const {
  Items items;
  for (const Row& row : rows_) {
    const QString text = row.text->text().trimmed();
    if (!text.isEmpty()) items.push_back(text.toStdString());
  }
  return items;
}

void StringListEditor::buildRows(const Items& items) {
  for (const Row& row : rows_) {
    // A row's own field may be the sender of the edit that led here.
    row.line->hide();
    row.line->setParent(nullptr);
    row.line->deleteLater();
  }
  rows_.clear();
  for (const std::string& item : items) appendRow(QString::fromStdString(item));
  renameRows();
}

void StringListEditor::appendRow(const QString& text) {
  Row row;
  row.line = new QWidget;
  auto* line = new QHBoxLayout(row.line);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);

  row.text = new QLineEdit(text);
  row.text->setAccessibleName(label_);
  row.text->setToolTip(label_);
  row.text->setPlaceholderText(hint_.isEmpty() ? label_ : hint_);
  row.text->setFont(codeFont());
  line->addWidget(row.text, 1);

  auto* remove = new QToolButton;
  remove->setIcon(
      QIcon(glyphPixmap(Glyph::removeCircleOutline, theme_.colors().onSurfaceVariant, 16)));
  remove->setIconSize(QSize(16, 16));
  remove->setToolTip(QStringLiteral("Entfernen"));
  remove->setAutoRaise(true);
  line->addWidget(remove);

  QWidget* lineWidget = row.line;
  // textEdited ignores setText, so only user input is reported.
  connect(row.text, &QLineEdit::textEdited, this, [this] { report(); });
  connect(remove, &QToolButton::clicked, this, [this, lineWidget] { removeRow(lineWidget); });
  rowsLayout_->addWidget(row.line);
  rows_.push_back(row);
}

void StringListEditor::removeRow(QWidget* line) {
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [line](const Row& row) { return row.line == line; });
  if (found == rows_.end()) return;
  // The row must be gone before report reads the list. The line pointer is a copy and outlasts the
  // erased Row.
  rows_.erase(found);
  line->hide();
  line->setParent(nullptr);
  line->deleteLater();
  renameRows();
  report();
}

void StringListEditor::renameRows() {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const QString n = QString::number(i);
    rows_[i].line->setObjectName(QStringLiteral("item") + n);
    rows_[i].text->setObjectName(QStringLiteral("itemText") + n);
    // Row keeps no pointer to the button, so it is looked up by type. This relies on the line
    // holding a single QToolButton, the one appendRow adds.
    rows_[i].line->findChild<QToolButton*>()->setObjectName(QStringLiteral("itemRemove") + n);
  }
}

void StringListEditor::report() {
  // Comes last in its callers, since the handler may call setItems and rebuild the rows.
  if (onChanged_) onChanged_(currentItems());
}

}  // namespace anvilo
