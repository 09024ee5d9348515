/*
 * Turns the lines held by a buffer into list rows and keeps them in step while the buffer grows at
 * the end and drops at the front. The setters go through rebuild(), a full reset; sync() moves
 * only the difference, worked out from the buffer's dropped() and added() counts. Without a filter
 * the rows are the range given by first_ and count_, otherwise the entries of passing_. data()
 * reads through line(), which maps a row to its absolute number and back into the buffer.
 */
#include "ui/log/log_line_model.h"

#include <algorithm>

namespace anvilo {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAscii(std::string_view text) {
  // The cast matters where char is signed: byte 0xC3 would be negative there and pass as below
  // 0x80.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

LogLineModel::LogLineModel(QObject* parent) : QAbstractListModel(parent) {}

void LogLineModel::setBuffer(const client::LogBuffer* buffer) {
  buffer_ = buffer;
  rebuild();
}

void LogLineModel::setFilter(const QString& filter) {
  const QString trimmed = filter.trimmed();
  if (trimmed == filter_) return;
  filter_ = trimmed;
  lowerFilter_ = trimmed.toLower();
  lowerFilterUtf8_ = lowerFilter_.toStdString();
  rebuild();
}

void LogLineModel::setErrorsOnly(bool errorsOnly) {
  if (errorsOnly == errorsOnly_) return;
  errorsOnly_ = errorsOnly;
  rebuild();
}

bool LogLineModel::containsLowered(std::string_view text, const QString& lowerFilter,
                                   std::string_view lowerFilterUtf8) {
  if (lowerFilterUtf8.empty()) return true;
  if (isAscii(text)) {
    // Lower-casing ASCII gives ASCII: a filter with other letters cannot
    // match, and the byte comparison says so by itself.
    return std::search(text.begin(), text.end(), lowerFilterUtf8.begin(), lowerFilterUtf8.end(),
                       [](char a, char b) { return asciiLower(a) == b; }) != text.end();
  }
  // Beyond ASCII, case has to be folded on whole characters, not bytes, so that "ÜBER" matches the
  // filter "über".
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .toLower()
      .contains(lowerFilter);
}

bool LogLineModel::passes(const LogLine& line) const {
  if (errorsOnly_ && !line.isError()) return false;
  return containsLowered(line.text(), lowerFilter_, lowerFilterUtf8_);
}

void LogLineModel::rebuild() {
  beginResetModel();
  passing_.clear();
  first_ = 0;
  count_ = 0;
  scanned_ = 0;
  if (buffer_) {
    const std::deque<LogLine>& lines = buffer_->view();
    first_ = buffer_->dropped();
    scanned_ = buffer_->added();
    if (filtering()) {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (passes(lines[i])) passing_.push_back(first_ + i);
      }
    } else {
      count_ = lines.size();
    }
  }
  // A filter that goes away leaves no unused vector behind.
  if (!filtering()) passing_.shrink_to_fit();
  endResetModel();
}

void LogLineModel::sync() {
  if (!buffer_) {
    // The buffer was destroyed while shown; the rows left over from it go in a reset.
    if (rowCount() > 0) rebuild();
    return;
  }
  const uint64_t dropped = buffer_->dropped();
  const uint64_t added = buffer_->added();
  if (added < scanned_ || added < first_ + count_) {
    // A buffer never shrinks; a rebuild is the safe answer if one did.
    rebuild();
    return;
  }
  if (!filtering()) {
    if (dropped > first_) {
      const uint64_t gone = std::min(count_, dropped - first_);
      if (gone > 0) {
        beginRemoveRows({}, 0, static_cast<int>(gone - 1));
        first_ += gone;
        count_ -= gone;
        endRemoveRows();
      }
      // Once no row is left, lines that came and went between two syncs are skipped too: first_
      // 100, count_ 50 and dropped 200 bring first_ to 150 above and to 200 here.
      if (count_ == 0) first_ = dropped;
    }
    const uint64_t from = first_ + count_;
    if (added > from) {
      beginInsertRows({}, static_cast<int>(count_), static_cast<int>(count_ + (added - from) - 1));
      count_ += added - from;
      endInsertRows();
    }
    scanned_ = added;
    return;
  }

  // passing_ ascends, so the dropped lines are a prefix and a binary search finds its end.
  const auto kept = std::lower_bound(passing_.begin(), passing_.end(), dropped);
  if (kept != passing_.begin()) {
    beginRemoveRows({}, 0, static_cast<int>(kept - passing_.begin() - 1));
    passing_.erase(passing_.begin(), kept);
    endRemoveRows();
  }
  const std::deque<LogLine>& lines = buffer_->view();
  std::vector<uint64_t> fresh;
  // Skips lines dropped before they were tested, for which n - dropped would wrap. With scanned_
  // 100, dropped 130 and added 150 it tests 130 to 149, at indexes 0 to 19.
  for (uint64_t n = std::max(scanned_, dropped); n < added; ++n) {
    if (passes(lines[n - dropped])) fresh.push_back(n);
  }
  scanned_ = added;
  if (fresh.empty()) return;
  const int start = static_cast<int>(passing_.size());
  beginInsertRows({}, start, start + static_cast<int>(fresh.size()) - 1);
  passing_.insert(passing_.end(), fresh.begin(), fresh.end());
  endInsertRows();
}

uint64_t LogLineModel::absoluteOfRow(int row) const {
  // Does not check the row; line() has done so before it calls this.
  return filtering() ? passing_[static_cast<size_t>(row)] : first_ + static_cast<uint64_t>(row);
}

const LogLine* LogLineModel::line(int row) const {
  if (!buffer_ || row < 0 || row >= rowCount()) return nullptr;
  const uint64_t n = absoluteOfRow(row);
  const uint64_t dropped = buffer_->dropped();
  // Until sync() runs, a row can name a line that is already dropped, and the subtraction below
  // would wrap to a huge index.
  if (n < dropped || n >= buffer_->added()) return nullptr;
  return &buffer_->view()[n - dropped];
}

int LogLineModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(filtering() ? passing_.size() : count_);
}

QVariant LogLineModel::data(const QModelIndex& index, int role) const {
  const LogLine* shown = line(index.row());
  if (!shown) return {};
  switch (role) {
    case Qt::DisplayRole: {
      const std::string& text = shown->text();
      const size_t size = std::min(text.size(), kMaxShownBytes);
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(size));
    }
    case StreamRole:
      return static_cast<int>(shown->stream());
    case ErrorRole:
      return shown->isError();
    default:
      return {};
  }
}

}  // namespace anvilo
