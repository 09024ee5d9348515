#pragma once

#include <QFont>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace anvilo {

// Small texts and fonts the clean-up screens share.

// "1 Eintrag", otherwise "<n> Einträge".
QString entryCount(int64_t count);

// A size as every screen writes it ("1.5 GB"; "–" without one).
QString byteText(std::optional<int64_t> bytes);

// The fixed-width font of target labels and paths, at `pixelSize`.
QFont monoFont(int pixelSize = 12);

// A plain-text label named `name` that wraps, for texts that come from
// files or the backend.
QLabel* plainLabel(const QString& text, const char* name, bool wrap = true);

// A filled button in the error colours, for what deletes for good.
QPushButton* destructiveButton(const QString& text, const char* name);

}  // namespace anvilo
