/*
 * Builds a masked input row and runs its save as a coroutine whose outcome comes back to the row.
 * Enter and the button both lead to save(), which starts the action. An answer and a failure both
 * end in finish(), which unlocks the row and then either shows the error or clears the field and
 * emits saved().
 */
#include "ui/setup/inline_input.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/form_fields.h"
#include "ui/common/still_shown.h"
#include "ui/common/visuals.h"

// Control names: inlineInputLabel, inlineInputField, inlineInputButton,
// inlineInputError.

namespace anvilo {

InlineInput::InlineInput(const Theme& theme, const QString& label, const QString& buttonLabel,
                         Action action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
  setObjectName(QStringLiteral("inlineInput"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(2);
  auto* caption = smallText(theme, label, QStringLiteral("inlineInputLabel"));
  column->addWidget(caption);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("inlineInputField"));
  field_->setEchoMode(QLineEdit::Password);
  field_->setFont(codeFont());
  field_->setAccessibleName(label);
  button_ = formButton(buttonLabel, "inlineInputButton", "tonal");
  row->addWidget(field_, 1);
  row->addWidget(button_);
  column->addLayout(row);

  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("inlineInputError"));
  error_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(theme.colors().error)));
  error_->setWordWrap(true);
  error_->setVisible(false);
  column->addWidget(error_);

  connect(field_, &QLineEdit::returnPressed, this, &InlineInput::save);
  connect(button_, &QPushButton::clicked, this, &InlineInput::save);
}

// isVisible() is also false while a parent is hidden, so this answers an empty text then, even if
// an error is set.
QString InlineInput::error() const { return error_->isVisible() ? error_->text() : QString(); }

void InlineInput::save() {
  // The disabled button does not stop Enter in the field; this flag keeps a second action from
  // starting while one runs.
  if (saving_) return;
  saving_ = true;
  button_->setEnabled(false);
  std::string text = field_->text().toStdString();
  ifStillShown(
      this, action_(std::move(text)),
      [this](std::optional<std::string> error) { finish(std::move(error)); },
      [this](const std::string& failure) { finish(failure); });
}

void InlineInput::finish(std::optional<std::string> error) {
  saving_ = false;
  button_->setEnabled(true);
  error_->setText(error ? QString::fromStdString(*error) : QString());
  error_->setVisible(error.has_value());
  // After an error the typed text stays, so it can be corrected and saved again.
  if (error) return;
  field_->clear();
  emit saved();
}

}  // namespace anvilo
