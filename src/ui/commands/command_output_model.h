#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>
#include <string>
#include <vector>

namespace anvilo {

// The output lines of one command for a list view: the text (an empty line as
// one space, so that it keeps its height) and, for a line that looks like an
// error, the error colour as foreground. Lines are only appended.
class CommandOutputModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit CommandOutputModel(QColor errorColor, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void append(const std::vector<std::string>& lines);
  // The lines as received.
  const QStringList& lines() const { return lines_; }
  bool isError(int row) const { return errors_.at(row); }

 private:
  QColor errorColor_;
  QStringList lines_;
  std::vector<bool> errors_;
};

}  // namespace anvilo
