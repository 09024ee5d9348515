#pragma once

#include <QString>
#include <optional>
#include <string>

class QLineEdit;
class QWidget;

namespace anvilo {

// Building blocks of the forms of the project and preset dialogs.

// The field's text without surrounding white space.
std::string trimmedText(const QLineEdit* field);
// As trimmedText; none when that is empty (an optional value left blank).
std::optional<std::string> trimmedOrNone(const QLineEdit* field);

// A field with its label above it and an optional note below, kept at the top
// of its row.
QWidget* labeledField(const QString& label, QWidget* field, QWidget* below = nullptr);

}  // namespace anvilo
