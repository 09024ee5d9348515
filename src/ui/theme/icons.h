#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

namespace anvilo {

// Symbols of the Material Design icon font that ships inside the application
// (registered by loadFonts). Names are the font's own, e.g. "settings",
// "playlist_play", "content_copy".

// The font's character for `name`; an empty text for an unknown name.
QString iconText(std::string_view name);
// The icon font at `pixelSize`.
QFont iconFont(int pixelSize);
// `name` in `color`, `size` device-independent pixels square (empty for an
// unknown name).
QPixmap iconPixmap(std::string_view name, const QColor& color, int size);
// As a QIcon for buttons and tabs (one pixmap, also for the disabled state,
// which Qt greys out itself).
QIcon icon(std::string_view name, const QColor& color, int size);

}  // namespace anvilo
