/*
 * Holds a captioned line edit and passes on its value when Return is pressed, provided accepted()
 * can read a positive number from the text. Typing alone, or leaving the field, submits nothing.
 */
#include "ui/cleanup/number_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <utility>

// Control names: numberFieldLabel, numberFieldInput.

namespace anvilo {

namespace {

constexpr int kFieldWidth = 180;

}  // namespace

NumberField::NumberField(const QString& label, int64_t initial,
                         std::function<void(int64_t)> submitted, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* caption = new QLabel(label);
  caption->setObjectName(QStringLiteral("numberFieldLabel"));
  column->addWidget(caption);
  field_ = new QLineEdit(QString::number(initial));
  field_->setObjectName(QStringLiteral("numberFieldInput"));
  field_->setFixedWidth(kFieldWidth);
  caption->setBuddy(field_);
  column->addWidget(field_);
  connect(field_, &QLineEdit::returnPressed, this, [this, submitted = std::move(submitted)] {
    // An empty callback is tolerated, and a rejected text stays in the field as typed.
    if (const auto number = accepted(field_->text()); number && submitted) submitted(*number);
  });
}

std::optional<int64_t> NumberField::accepted(const QString& text) {
  bool ok = false;
  const qlonglong number = text.trimmed().toLongLong(&ok);
  // " 30 " gives 30, while an empty text, "0", "-5", "1.5" and a number too large for 64 bits give
  // none.
  if (!ok || number <= 0) return std::nullopt;
  return int64_t(number);
}

}  // namespace anvilo
