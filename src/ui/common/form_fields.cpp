/*
 * Builds the widgets of a form and reads their text back. The builders return widgets without a
 * parent, so the caller has to place each in a layout or under a parent that then owns it. Widgets
 * handed to labeledField, formScrollArea and formButtonRow pass to the container these return.
 */
#include "ui/common/form_fields.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/strings.h"
#include "ui/theme/theme.h"

namespace anvilo {

std::string trimmedText(const QLineEdit* field) {
  // The string is built while the temporary from toStdString still lives, so the result refers to
  // nothing that is gone.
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
  // Takes the spare height when a neighbour in the same row is taller, so label, field and note
  // stay together.
  column->addStretch(1);
  return box;
}

QLineEdit* formTextField(const char* name, const std::optional<std::string>& value, bool monospace,
                         QObject* context, std::function<void()> changed) {
  auto* field = new QLineEdit(QString::fromStdString(value.value_or("")));
  field->setObjectName(QLatin1String(name));
  if (monospace) field->setFont(Theme::monospaceFont());
  // Connected after the constructor has put `value` in, so the initial text reports no change.
  // `changed` has to be set, since calling an empty std::function throws.
  QObject::connect(field, &QLineEdit::textChanged, context,
                   [changed = std::move(changed)] { changed(); });
  return field;
}

QLabel* formNote(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  QFont small = label->font();
  small.setPixelSize(12);
  label->setFont(small);
  return label;
}

QFrame* formDivider() {
  auto* line = new QFrame;
  line->setProperty(kRoleProperty, QStringLiteral("divider"));
  return line;
}

QScrollArea* formScrollArea(QWidget* body) {
  auto* scroll = new QScrollArea;
  // Lets `body` follow the width of the viewport, so wrapping notes wrap there instead of keeping
  // the body's own width.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(body);
  return scroll;
}

QWidget* formButtonRow(const QList<QWidget*>& leading, QWidget* trailing) {
  auto* box = new QWidget;
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : leading) row->addWidget(widget);
  // Pushes `trailing` to the right edge, also when `leading` is empty.
  row->addStretch(1);
  row->addWidget(trailing);
  return box;
}

bool hasError(const std::vector<ConfigIssue>& issues) {
  // An empty list, or one of warnings alone, gives false.
  return std::any_of(issues.begin(), issues.end(),
                     [](const ConfigIssue& issue) { return issue.isError(); });
}

}  // namespace anvilo
