#include "ui/common/form_fields.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/strings.h"

namespace anvilo {

std::string trimmedText(const QLineEdit* field) {
  return std::string(trim(field->text().toStdString()));
}

std::optional<std::string> trimmedOrNone(const QLineEdit* field) {
  std::string value = trimmedText(field);
  if (value.empty()) return std::nullopt;
  return value;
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
