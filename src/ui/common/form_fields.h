#pragma once

#include <QString>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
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

}  // namespace anvilo
