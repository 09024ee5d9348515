#include "ui/common/form_fields.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/strings.h"
#include "ui/theme/theme.h"

namespace anvilo {

std::string trimmedText(const QLineEdit* field) {
  return std::string(trim(field->text().toStdString()));
}

std::optional<std::string> trimmedOrNone(const QLineEdit* field) {
  std::string value = trimmedText(field);
  if (value.empty()) return std::nullopt;
  return value;
}

QPushButton* formButton(const QString& text, const char* name, const char* variant) {
  auto* button = new QPushButton(text);
  button->setObjectName(QLatin1String(name));
  button->setProperty(kVariantProperty, QLatin1String(variant));
  button->setAutoDefault(false);
  return button;
}

QWidget* labeledField(const QString& label, QWidget* field, QWidget* below) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(new QLabel(label));
  column->addWidget(field);
  if (below) column->addWidget(below);
  column->addStretch(1);
  return box;
}

}  // namespace anvilo
