#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/theme/theme.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace anvilo {

// A masked one-line input for a secret or a left-out value, with its label
// above, the error of the last save under it and the save button beside it.
// Enter or the button saves: the action gets the text as typed and answers an
// error text, or none when it stored the value; the button is disabled while
// it runs. On success the field is cleared and saved() follows. A failing
// action shows its failure text as the error. The typed text never leaves
// the widget but through the action. UI thread only.
//
//   Label
//   [••••••••••••••••••••]  [Speichern]
//   error text
class InlineInput : public QWidget {
  Q_OBJECT

 public:
  using Action = std::function<QCoro::Task<std::optional<std::string>>(std::string text)>;

  InlineInput(const Theme& theme, const QString& label, const QString& buttonLabel, Action action,
              QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QString error() const;
  bool saving() const { return saving_; }
  void save();

 signals:
  void saved();

 private:
  void finish(std::optional<std::string> error);

  Action action_;
  QLineEdit* field_ = nullptr;
  QPushButton* button_ = nullptr;
  QLabel* error_ = nullptr;
  bool saving_ = false;
};

}  // namespace anvilo
