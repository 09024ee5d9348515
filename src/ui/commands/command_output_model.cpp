/*
 * Keeps output lines and their error flags in two parallel containers, where row n of the view is
 * entry n of both. append() classifies each line once, and data() only looks the flag up.
 */
#include "ui/commands/command_output_model.h"

#include <QBrush>

#include "core/ansi.h"

namespace anvilo {

CommandOutputModel::CommandOutputModel(QColor errorColor, QObject* parent)
    : QAbstractListModel(parent), errorColor_(errorColor) {}

int CommandOutputModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant CommandOutputModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= lines_.size()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
      return lines_.at(row).isEmpty() ? QStringLiteral(" ") : lines_.at(row);
    case Qt::ForegroundRole:
      if (errors_[row]) return QBrush(errorColor_);
      return {};
    default:
      return {};
  }
}

void CommandOutputModel::append(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const int first = static_cast<int>(lines_.size());
  // The last row is inclusive: with 3 lines present, adding 2 announces rows 3 to 4. An empty
  // batch would give an invalid range, hence the early return.
  beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
  for (const std::string& line : lines) {
    lines_ << QString::fromStdString(line);
    errors_.push_back(looksLikeError(line));
  }
  endInsertRows();
}

}  // namespace anvilo
