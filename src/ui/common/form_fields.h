#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/config_issue.h"

class QFrame;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QScrollArea;
class QWidget;

namespace anvilo {

// Building blocks of the forms of the project and preset dialogs.

// The field's text without surrounding white space.
std::string trimmedText(const QLineEdit* field);
// As trimmedText; none when that is empty (an optional value left blank).
std::optional<std::string> trimmedOrNone(const QLineEdit* field);

// A button of a form in the variant "text", "outlined" or "filled", named
// `name`. It never acts as the dialog's default button, so Enter in a field
// does not press it.
QPushButton* formButton(const QString& text, const char* name, const char* variant);

// A field with its label above it and an optional note below, kept at the top
// of its row.
QWidget* labeledField(const QString& label, QWidget* field, QWidget* below = nullptr);

// A one-line field named `name` holding `value` (empty for none), in the
// monospace font when asked; `changed` runs on every change of its text,
// while `context` lives.
QLineEdit* formTextField(const char* name, const std::optional<std::string>& value, bool monospace,
                         QObject* context, std::function<void()> changed);

// A wrapping note under a field, in 12 px.
QLabel* formNote(const QString& text);

// The thin line between a dialog's parts.
QFrame* formDivider();

// The frameless scroll area a dialog's form scrolls in, holding `body`.
QScrollArea* formScrollArea(QWidget* body);

// The row of a dialog's buttons: `leading` at the left, `trailing` (the
// button that ends it) at the right. It keeps its height while the form above
// gives way.
QWidget* formButtonRow(const QList<QWidget*>& leading, QWidget* trailing);

// Whether any finding is an error, which blocks saving.
bool hasError(const std::vector<ConfigIssue>& issues);

}  // namespace anvilo
