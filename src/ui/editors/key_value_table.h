#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "ui/theme/theme.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace anvilo {

// Edits a map of texts (environment variables, compile-time defines) as rows
// of key and value, and lists read-only the entries the edited record inherits
// (a preset from its project) that it does not set itself. Every edit reports
// the whole map at once; values whose key looksSecret are masked until their
// row is revealed. The rows are the control's own: an owner that only echoes
// the reported map back through setEntries keeps blank rows, duplicate keys
// and the cursor alive. UI thread only.
class KeyValueTable : public QWidget {
  Q_OBJECT

 public:
  using Entries = std::map<std::string, std::string>;
  using ChangeHandler = std::function<void(const Entries&)>;

  KeyValueTable(const Theme& theme, const Entries& entries, ChangeHandler onChanged,
                const Entries& inherited = {}, QWidget* parent = nullptr);

  // The owner's value after a rebuild of the owner. Rows are rebuilt (sorted by
  // key) only when `entries` differs from currentEntries().
  void setEntries(const Entries& entries, const Entries& inherited = {});

  // What is reported: rows in order, keys trimmed, blank keys skipped, values
  // as typed; a later row wins over an earlier one with the same key.
  Entries currentEntries() const;

  // The records' ordered maps and the table's sorted entries, both ways.
  static Entries entriesOf(const StringMap& map);
  static StringMap mapOf(const Entries& entries);

 private:
  struct Row {
    QWidget* line = nullptr;
    QLineEdit* key = nullptr;
    QLineEdit* value = nullptr;
    QToolButton* reveal = nullptr;
    QToolButton* remove = nullptr;
  };

  void buildRows(const Entries& entries);
  void appendRow(const QString& key, const QString& value);
  void removeRow(QWidget* line);
  void toggleReveal(QWidget* line);
  // Follows the rows: masks, reveal toggles, the inherited lines, the empty
  // text and the control names that carry row positions.
  void refresh();
  void rebuildInherited();
  int positionOf(const QWidget* line) const;
  void report();

  Theme theme_;
  ChangeHandler onChanged_;
  Entries inherited_;
  std::vector<Row> rows_;
  std::set<int> revealed_;
  QLabel* empty_ = nullptr;
  QWidget* inheritedBox_ = nullptr;
  QVBoxLayout* inheritedLayout_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
};

// The mask of an inherited secret value: "•" as many times as the value has
// characters, at least 4 and at most 12.
QString inheritedSecretMask(const QString& value);

}  // namespace anvilo
