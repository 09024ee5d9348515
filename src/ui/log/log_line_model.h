#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/log_buffer.h"
#include "models/log_line.h"

namespace anvilo {

// The visible lines of one client::LogBuffer as a flat list: every held line
// while nothing filters, else the lines that pass "errors only" and the text
// filter. Reads the lines in place, never copies one.
//
// Rows name lines by their absolute number (the count of lines the buffer had
// been given before them), so a row keeps showing its line while the buffer has
// grown and dropped lines but not yet announced it; a row whose line has been
// dropped meanwhile shows nothing until sync() removes it. With a filter the
// model keeps the absolute numbers of the passing lines in a vector.
//
// sync() brings the rows up to the buffer after its changed(): lines dropped
// at the front leave in one beginRemoveRows, new lines at the end come in one
// beginInsertRows, and only the new lines are tested against the filter (a
// line never changes, so an old verdict stays true). A new buffer, filter or
// errors-only setting rebuilds the rows with a model reset. UI thread only.
class LogLineModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    // LogStream as int.
    StreamRole = Qt::UserRole + 1,
    // bool: LogLine::isError.
    ErrorRole,
  };
  // A row can never show more than this many bytes of text on any screen;
  // longer texts are cut here, so that painting a 100 kB line costs no more
  // than painting a short one.
  static constexpr size_t kMaxShownBytes = 2000;

  explicit LogLineModel(QObject* parent = nullptr);

  // Shows `buffer`'s lines (none for null); the model does not own it. A
  // buffer that is destroyed reads as no buffer.
  void setBuffer(const client::LogBuffer* buffer);
  const client::LogBuffer* buffer() const { return buffer_.data(); }

  // The filter text as typed; it is trimmed and compared in lower case.
  void setFilter(const QString& filter);
  // The trimmed filter.
  const QString& filter() const { return filter_; }
  void setErrorsOnly(bool errorsOnly);
  bool errorsOnly() const { return errorsOnly_; }
  bool filtering() const { return errorsOnly_ || !filter_.isEmpty(); }

  // Brings the rows up to the buffer's current lines; call after changed().
  void sync();

  // The line of `row`, or null when the row is out of range or its line has
  // already left the buffer.
  const LogLine* line(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  // Qt::DisplayRole: the text (at most kMaxShownBytes); StreamRole, ErrorRole.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Whether `text`, converted to lower case, contains `lowerFilter` (already
  // lower case; its UTF-8 in `lowerFilterUtf8`). Texts of plain ASCII are
  // compared byte by byte without converting them.
  static bool containsLowered(std::string_view text, const QString& lowerFilter,
                              std::string_view lowerFilterUtf8);

 private:
  bool passes(const LogLine& line) const;
  uint64_t absoluteOfRow(int row) const;
  void rebuild();

  QPointer<const client::LogBuffer> buffer_;
  QString filter_;
  QString lowerFilter_;
  std::string lowerFilterUtf8_;
  bool errorsOnly_ = false;
  // Unfiltered: rows are the lines first_ .. first_ + count_ - 1.
  uint64_t first_ = 0;
  uint64_t count_ = 0;
  // Filtered: the absolute numbers of the passing lines, ascending.
  std::vector<uint64_t> passing_;
  // Lines with a smaller number have been tested against the filter.
  uint64_t scanned_ = 0;
};

}  // namespace anvilo
