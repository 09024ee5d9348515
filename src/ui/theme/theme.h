#pragma once

#include <QFont>
#include <QPalette>
#include <QString>
#include <utility>

#include "ui/theme/color_scheme.h"

class QApplication;
class QWidget;

namespace anvilo {

// The brand colour, opaque RGB.
inline constexpr QRgb kBrandColor = 0xFF3F5EFB;
// The family of every text but code and logs (registered by loadFonts; Qt
// falls back to its default family when it is missing).
inline constexpr char kBrandFontFamily[] = "Overpass";

// Widgets carry no colours; they set one of these dynamic properties at
// creation and the theme's stylesheet styles them:
//   QPushButton "variant": "filled" (brand colour, white text), "outlined"
//                          (border, on-surface text), "text" (no border),
//                          "tonal" (secondary container colours);
//                          without it a button keeps the style's own look.
//   QFrame "role":         "card" (flat, 1 px border, radius 4), "divider"
//                          (horizontal, 1 px), "verticalDivider" (1 px).
//   QLabel "role":         "titleLarge", "titleMedium" (weight 800),
//                          "titleSmall" (weight 700), "errorBlock" (lines
//                          of errors on the error container colour, toned
//                          down in dark schemes, with an error-coloured
//                          bar on the left).
//   QPushButton "segment": "first", "middle", "last", "only": a segment of
//                          a segmented button (ui/widgets); a checked one
//                          is filled with the secondary container colour.
// Tab bars, scroll bars, menus, line edits and item views are styled as they
// are. Qt's stylesheets know no letter spacing and no floating labels: the
// letter spacing of button and tab labels is left out, and a floating label
// is the business of a text field widget. Dialogs are windows framed by the
// system and get no corner radius of their own; check boxes and the ring of
// keyboard focus on buttons and check boxes are drawn by BrandStyle.
inline constexpr char kVariantProperty[] = "variant";
inline constexpr char kRoleProperty[] = "role";

// One look of the window: a colour scheme and what follows from it, a palette
// for the Fusion style and one stylesheet. A value; copy it freely.
class Theme {
 public:
  explicit Theme(ColorScheme colors) : colors_(std::move(colors)) {}

  const ColorScheme& colors() const { return colors_; }
  Brightness brightness() const { return colors_.brightness; }

  // The palette for the Fusion style: window and base are the surface, text
  // the on-surface colour, highlight the primary colour; disabled text at 38 %.
  QPalette palette() const;
  // The stylesheet of the rules above, generated from the colour roles.
  QString styleSheet() const;
  // `base` with the brand family; size and the rest stay the toolkit's.
  static QFont brandFont(QFont base);
  // Code and logs: the system's fixed-width font.
  static QFont monospaceFont();

  bool operator==(const Theme&) const = default;

 private:
  ColorScheme colors_;
};

// The brand theme: the generated scheme for `brightness` with the brand's own
// primary, surface and outline colours.
Theme buildBrandTheme(Brightness brightness);
// The window's frame areas (status bar, project sidebar): dark, almost black,
// in both appearances. Built once.
const Theme& kChromeTheme();
// The log view: the dark brand theme in both appearances. Built once.
const Theme& kLogTheme();

// Makes `theme` the look of the whole application: Fusion (as BrandStyle),
// palette, stylesheet and the brand font.
void applyTheme(QApplication& app, const Theme& theme);
// Makes `theme` the look of `widget` and its children inside a window of
// another theme (the chrome areas, the log view). The widget paints its own
// background. Controls that Fusion draws from the palette alone (check boxes,
// unstyled buttons) keep the application's colours there, because children
// below a stylesheet do not inherit a palette: use the variants above.
void applyTheme(QWidget& widget, const Theme& theme);

// Registers the Overpass faces and the icon font shipped as resources; false
// when one of them could not be loaded (texts then use the default family).
// Call once at start-up, before the first window, on the UI thread.
bool loadFonts();

}  // namespace anvilo
