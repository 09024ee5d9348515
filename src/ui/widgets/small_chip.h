#pragma once

#include <QString>
#include <string_view>

#include "ui/theme/theme.h"

class QWidget;

namespace anvilo {

// A small read-only chip: a rounded, tinted box with a 14 px icon of
// `iconName` (the icon font's name) in front of `text` at 11 px. For short
// facts beside a line of text (a pinned branch, "Auto-Upload"). The text
// label inside is named "smallChipText"; the caller names the chip itself.
QWidget* smallChip(const Theme& theme, std::string_view iconName, const QString& text);

}  // namespace anvilo
