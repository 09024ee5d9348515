#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include "ui/theme/theme.h"

class QHBoxLayout;
class QLabel;
class QWidget;

namespace anvilo {

// The small painted symbols of the feedback controls (the icon font is not
// shipped yet, so they are drawn as outlines).
enum class Glyph {
  errorOutline,
  warningOutline,
  edit,
  copy,
  arrowDown,
  visibility,
  visibilityOff,
  removeCircleOutline,
  add,
};

// `glyph` in `color`, `size` device-independent pixels square.
QPixmap glyphPixmap(Glyph glyph, const QColor& color, int size);

// The monospace text of banner details and code blocks: "Menlo" with the
// fallbacks "SF Mono", "Courier New" and "monospace", 12 px.
QFont codeFont();
// Line height of that text, as a factor of the font size.
inline constexpr double kCodeLineHeight = 1.35;
// `text` as rich text keeping its spaces and line breaks, at kCodeLineHeight.
QString codeHtml(const QString& text);

// "#rrggbb" of `color`, for the stylesheets the feedback controls set on
// their own parts where a colour depends on a severity.
QString cssColor(const QColor& color);

// A wrapping hint or note in 12 px outline grey, named `name` when given.
QLabel* smallText(const Theme& theme, const QString& text, const QString& name = {});

// A row with `widget` (a wrapped label, say) in its middle, as wide as its
// maximum allows. Aligning a wrapped label in its layout instead would lay
// out its lines for another width than it gets, and cut them.
QHBoxLayout* centered(QWidget* widget);

// The brand theme matching the application's current palette (light or dark),
// for controls that are opened with a view context only.
Theme themeOfApplication();

}  // namespace anvilo
