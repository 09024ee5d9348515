#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QLineEdit;
class QVBoxLayout;

namespace anvilo {

// Edits a list of texts (extra arguments, artifact patterns, folders) as one
// field per row. Every edit reports the list at once; the rows are the
// control's own, so an owner that echoes the reported list back through
// setItems keeps an empty new row alive. UI thread only.
class StringListEditor : public QWidget {
  Q_OBJECT

 public:
  using Items = std::vector<std::string>;
  using ChangeHandler = std::function<void(const Items&)>;

  // `label` names one item ("Argument", "Muster", "Pfad"); `hint` is an example
  // shown in an empty field.
  StringListEditor(const Theme& theme, const Items& items, ChangeHandler onChanged,
                   const QString& label, const QString& hint = {}, QWidget* parent = nullptr);

  // The owner's value after a rebuild of the owner. Rows are rebuilt only when
  // `items` differs from currentItems().
  void setItems(const Items& items);

  // What is reported: the row texts in order, trimmed, without empty ones.
  Items currentItems() const;

 private:
  struct Row {
    QWidget* line = nullptr;
    QLineEdit* text = nullptr;
  };

  void buildRows(const Items& items);
  void appendRow(const QString& text);
  void removeRow(QWidget* line);
  void renameRows();
  void report();

  Theme theme_;
  ChangeHandler onChanged_;
  QString label_;
  QString hint_;
  std::vector<Row> rows_;
  QVBoxLayout* rowsLayout_ = nullptr;
};

}  // namespace anvilo
