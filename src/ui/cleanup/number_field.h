#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;

namespace anvilo {

// A labelled whole-number field: shows `initial` when made and keeps its own
// text afterwards. On the return key its trimmed text is read as a whole
// number; a number above 0 goes to `submitted`, anything else changes
// nothing. UI thread only.
class NumberField : public QWidget {
  Q_OBJECT

 public:
  NumberField(const QString& label, int64_t initial, std::function<void(int64_t)> submitted,
              QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }

  // The number a submitted text stands for, when it counts: a whole number
  // above 0, blanks around it allowed.
  static std::optional<int64_t> accepted(const QString& text);

 private:
  QLineEdit* field_ = nullptr;
};

}  // namespace anvilo
