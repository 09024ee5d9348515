/*
 * Derives complete themes from the generated colour roles. A scheme takes those roles, replaces a
 * set of them with the brand's values and, for the chrome theme, replaces some a second time.
 * Theme then expresses the scheme twice: as a palette, which BrandStyle and Fusion paint from, and
 * as a stylesheet made by filling names into a template. applyTheme puts both on the whole
 * application or on one widget and its children. loadFonts registers the fonts that the stylesheet
 * and the icons ask for by family name, so it belongs before the first text is shown.
 */
#include "ui/theme/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <utility>

#include "ui/theme/brand_style.h"

// The resource's initializer lives in a global-namespace symbol that an object
// of a static library only gets linked with when someone names it.
static void initFontResources() { Q_INIT_RESOURCE(theme_fonts); }

namespace anvilo {
namespace {

// Colours that are the brand's choice in every scheme, not roles.
constexpr QRgb kOutlinedBorderDark = 0xFF5A5C62;
// These two reach the widgets only as the stylesheet's outlinedBorder; the palette does not carry
// them.
constexpr QRgb kOutlinedBorderLight = 0xFF101010;

// The table of replacements, one column per scheme.
ColorScheme brandScheme(Brightness brightness) {
  // Roles not replaced below keep their generated values, among them secondaryContainer, the error
  // roles and the inverse pair, all of which the stylesheet uses.
  ColorScheme s = ColorScheme::generated(brightness);
  const bool dark = brightness == Brightness::dark;
  const auto pick = [dark](QRgb light, QRgb darkColor) {
    // fromRgb ignores the alpha byte and gives an opaque colour, so the leading FF of the
    // constants has no effect here.
    return QColor::fromRgb(dark ? darkColor : light);
  };
  // Primary is the brand colour only in the light scheme. Filled buttons and the line under the
  // selected tab use the brand colour in both, through the stylesheet's own brand entry.
  s.primary = pick(kBrandColor, 0xFF9EAEFB);
  s.onPrimary = pick(0xFFFFFFFF, 0xFF101010);
  s.primaryContainer = pick(0xFFE3E8FF, 0xFF2B335E);
  s.onPrimaryContainer = pick(0xFF1A2C9E, 0xFFDCE2FF);
  s.surface = pick(0xFFFFFFFF, 0xFF242526);
  s.onSurface = pick(0xFF101010, 0xFFECECEE);
  s.surfaceContainerLowest = pick(0xFFFFFFFF, 0xFF18191A);
  s.surfaceContainerLow = pick(0xFFF3F3F3, 0xFF1C1D1F);
  s.surfaceContainer = pick(0xFFEEEEF0, 0xFF2A2B2E);
  s.surfaceContainerHigh = pick(0xFFE8E8EA, 0xFF313236);
  s.surfaceContainerHighest = pick(0xFFE2E2E5, 0xFF3A3B3F);
  s.outline = pick(0xFF686C76, 0xFF9A9DA6);
  s.outlineVariant = pick(0xFFE2E3E7, 0xFF3A3B3F);
  return s;
}

// The dark brand scheme with the chrome column applied.
ColorScheme chromeScheme() {
  // Roles not replaced here, such as primary and onPrimary, stay equal to those of the log theme,
  // which is the plain dark brand scheme.
  ColorScheme s = brandScheme(Brightness::dark);
  s.primaryContainer = QColor::fromRgb(kBrandColor);
  s.onPrimaryContainer = QColor::fromRgb(0xFFFFFFFF);
  s.surface = QColor::fromRgb(0xFF101010);
  s.onSurface = QColor::fromRgb(0xFFFFFFFF);
  s.surfaceContainerLowest = QColor::fromRgb(0xFF101010);
  // The two lowest containers equal the surface, so alternating rows of a list look alike in the
  // chrome theme; visible steps begin with surfaceContainer.
  s.surfaceContainerLow = QColor::fromRgb(0xFF101010);
  s.surfaceContainer = QColor::fromRgb(0xFF1A1B1E);
  s.surfaceContainerHigh = QColor::fromRgb(0xFF232427);
  s.surfaceContainerHighest = QColor::fromRgb(0xFF2C2D31);
  s.outline = QColor::fromRgb(0xFF8B8E96);
  s.outlineVariant = QColor::fromRgb(0xFF26272B);
  return s;
}

// `share` of `color` over `base`, opaque.
QColor mix(const QColor& color, const QColor& base, double share) {
  const auto channel = [share](int over, int under) {
    // Adding 0.5 before the cast rounds to the nearest whole number. With a share of 0.4, 100 over
    // 36 gives 40 + 21.6 + 0.5 = 62.1, stored as 62. A share between 0 and 1 keeps the result
    // within 0 to 255.
    return static_cast<int>(over * share + under * (1 - share) + 0.5);
  };
  return QColor(channel(color.red(), base.red()), channel(color.green(), base.green()),
                channel(color.blue(), base.blue()));
}

QColor withAlpha(QColor color, double alpha) {
  // The colour came in by value, so the caller's scheme keeps its opaque role.
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// @name@ stands for a colour; filled in by styleSheet().
// The first rules repeat the palette's text and view colours: below a widget
// with a stylesheet the children no longer inherit its palette, and a themed
// area inside a window of another theme must not show the window's colours.
constexpr char kStyleSheetTemplate[] = R"css(
QWidget { color: @onSurface@; selection-background-color: @primary@; selection-color: @onPrimary@; }
QWidget:disabled { color: @disabledText@; }
QAbstractItemView { background-color: @surface@; alternate-background-color: @surfaceContainerLow@; }
QToolTip { color: @inverseOnSurface@; background-color: @inverseSurface@; border: none; padding: 4px 6px; }

QLabel[role="titleLarge"] { font-size: 22px; font-weight: 800; }
QLabel[role="titleMedium"] { font-size: 16px; font-weight: 800; }
QLabel[role="titleSmall"] { font-size: 14px; font-weight: 700; }

QPushButton { font-family: "@family@"; font-size: 13px; font-weight: 700; }
QPushButton[variant="filled"], QPushButton[variant="outlined"], QPushButton[variant="text"] {
  border-radius: 3px; padding: 6px 14px; min-height: 16px;
}
QPushButton[variant="filled"] { background: @brand@; color: #ffffff; border: none; }
QPushButton[variant="filled"]:hover { background: @brandHover@; }
QPushButton[variant="filled"]:pressed { background: @brandPressed@; }
QPushButton[variant="filled"]:disabled { background: @disabledFill@; color: @disabledText@; }
QPushButton[variant="outlined"] { background: transparent; color: @onSurface@; border: 1px solid @outlinedBorder@; }
QPushButton[variant="outlined"]:hover { background: @surfaceContainer@; }
QPushButton[variant="outlined"]:pressed { background: @surfaceContainerHigh@; }
QPushButton[variant="outlined"]:disabled { color: @disabledText@; border-color: @disabledFill@; }
QPushButton[variant="text"] { background: transparent; color: @primary@; border: none; }
QPushButton[variant="text"]:hover { background: @surfaceContainer@; }
QPushButton[variant="text"]:pressed { background: @surfaceContainerHigh@; }
QPushButton[variant="text"]:disabled { color: @disabledText@; }
QPushButton[variant="tonal"] {
  background: @secondaryContainer@; color: @onSecondaryContainer@; border: none; border-radius: 3px;
  padding: 6px 14px; min-height: 16px;
}
QPushButton[variant="tonal"]:hover { background: @surfaceContainerHigh@; }
QPushButton[variant="tonal"]:disabled { background: @disabledFill@; color: @disabledText@; }

QPushButton[segment] {
  background: transparent; color: @onSurface@; border: 1px solid @outline@; border-radius: 0;
  padding: 5px 14px; min-height: 18px;
}
QPushButton[segment="first"] { border-top-left-radius: 15px; border-bottom-left-radius: 15px; }
QPushButton[segment="middle"] { border-left: none; }
QPushButton[segment="last"] { border-left: none; border-top-right-radius: 15px; border-bottom-right-radius: 15px; }
QPushButton[segment="only"] { border-radius: 15px; }
QPushButton[segment]:hover { background: @surfaceContainer@; }
QPushButton[segment]:checked { background: @secondaryContainer@; color: @onSecondaryContainer@; }
QPushButton[segment]:disabled { color: @disabledText@; border-color: @disabledFill@; }

QLabel[role="errorBlock"] { background: @errorBlock@; color: @onErrorContainer@; border-left: 3px solid @error@; }

QTabWidget::pane { border: none; }
QTabBar { qproperty-drawBase: 0; }
QTabBar::tab {
  background: transparent; color: @outline@; border: none; border-bottom: 3px solid transparent;
  padding: 8px 14px 5px 14px; font-family: "@family@"; font-size: 12px; font-weight: 700;
}
QTabBar::tab:selected { color: @onSurface@; border-bottom-color: @brand@; font-weight: 800; }
QTabBar::tab:hover:!selected { color: @onSurface@; }

QFrame[role="divider"] { background: @outlineVariant@; border: none; min-height: 1px; max-height: 1px; }
QFrame[role="verticalDivider"] { background: @outlineVariant@; border: none; min-width: 1px; max-width: 1px; }
QFrame[role="card"] { background: @surface@; border: 1px solid @outlineVariant@; border-radius: 4px; margin: 0; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle { background: @outline@; border-radius: 3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background: @onSurfaceVariant@; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QMenu { background: @surfaceContainer@; color: @onSurface@; border: 1px solid @outlineVariant@; border-radius: 4px; padding: 4px 0; }
QMenu::item { padding: 6px 16px; background: transparent; }
QMenu::item:selected { background: @surfaceContainerHighest@; }
QMenu::item:disabled { color: @disabledText@; }
QMenu::separator { height: 1px; background: @outlineVariant@; margin: 4px 0; }

QLineEdit {
  padding: 10px; border: 1px solid @outline@; border-radius: 3px;
  background: @surface@; color: @onSurface@; selection-background-color: @primary@; selection-color: @onPrimary@;
}
QLineEdit:focus { border: 2px solid @primary@; padding: 9px; }
QLineEdit:disabled { color: @disabledText@; border-color: @disabledFill@; }

QListView::item, QTreeView::item { padding: 3px 8px; }
)css";

}  // namespace

QPalette Theme::palette() const {
  const ColorScheme& c = colors_;
  QPalette p;
  p.setColor(QPalette::Window, c.surface);
  p.setColor(QPalette::WindowText, c.onSurface);
  p.setColor(QPalette::Base, c.surface);
  p.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
  p.setColor(QPalette::Text, c.onSurface);
  p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
  // BrandStyle takes a push button for filled when its Button colour is opaque and differs from
  // its parent's, and then draws the focus ring in the label's colour. A button without a
  // background of its own has to keep this shared colour for that test to work.
  p.setColor(QPalette::Button, c.surfaceContainerLow);
  p.setColor(QPalette::ButtonText, c.onSurface);
  p.setColor(QPalette::BrightText, c.error);
  // BrandStyle fills a checked box with Highlight and draws the mark in HighlightedText, so this
  // pair has to contrast; primary and onPrimary are made for each other.
  p.setColor(QPalette::Highlight, c.primary);
  p.setColor(QPalette::HighlightedText, c.onPrimary);
  p.setColor(QPalette::Link, c.primary);
  p.setColor(QPalette::LinkVisited, c.primary);
  p.setColor(QPalette::ToolTipBase, c.inverseSurface);
  p.setColor(QPalette::ToolTipText, c.inverseOnSurface);
  // Fusion draws its bevels and frames from these.
  p.setColor(QPalette::Light, c.surfaceContainerLowest);
  p.setColor(QPalette::Midlight, c.surfaceContainerHigh);
  p.setColor(QPalette::Mid, c.outlineVariant);
  p.setColor(QPalette::Dark, c.outline);
  p.setColor(QPalette::Shadow, c.shadow);
  const QColor disabled = withAlpha(c.onSurface, 0.38);
  // The calls above name no colour group and so set active, inactive and disabled alike; these
  // have to come after them or they would be overwritten. The disabled WindowText also colours a
  // disabled check box in BrandStyle.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(c.onSurface, 0.12));
  return p;
}

QString Theme::styleSheet() const {
  const ColorScheme& c = colors_;
  const bool dark = brightness() == Brightness::dark;
  // The brand colour is the same in all schemes, and the states of a filled button are derived
  // from it: lighter(110) multiplies its brightness by 1.1 for hovering, darker(115) divides it by
  // 1.15 for pressing.
  const QColor brand = QColor::fromRgb(kBrandColor);
  // rgba() keeps the alpha that #rrggbb would drop.
  const auto css = [](const QColor& color) {
    // An opaque colour becomes "#101010"; the same colour at 0.38 becomes "rgba(16, 16, 16, 97)",
    // with the alpha as a whole number out of 255.
    return color.alpha() == 255 ? color.name()
                                : QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(color.red())
                                      .arg(color.green())
                                      .arg(color.blue())
                                      .arg(color.alpha());
  };
  const std::pair<const char*, QString> values[] = {
      {"family", QString::fromLatin1(kBrandFontFamily)},
      {"brand", css(brand)},
      {"brandHover", css(brand.lighter(110))},
      {"brandPressed", css(brand.darker(115))},
      {"disabledFill", css(withAlpha(c.onSurface, 0.12))},
      {"disabledText", css(withAlpha(c.onSurface, 0.38))},
      {"outlinedBorder", css(QColor::fromRgb(dark ? kOutlinedBorderDark : kOutlinedBorderLight))},
      {"primary", css(c.primary)},
      {"onPrimary", css(c.onPrimary)},
      {"surface", css(c.surface)},
      {"onSurface", css(c.onSurface)},
      {"onSurfaceVariant", css(c.onSurfaceVariant)},
      {"surfaceContainerLow", css(c.surfaceContainerLow)},
      {"surfaceContainer", css(c.surfaceContainer)},
      {"surfaceContainerHigh", css(c.surfaceContainerHigh)},
      {"surfaceContainerHighest", css(c.surfaceContainerHighest)},
      {"outline", css(c.outline)},
      {"outlineVariant", css(c.outlineVariant)},
      {"secondaryContainer", css(c.secondaryContainer)},
      {"onSecondaryContainer", css(c.onSecondaryContainer)},
      {"error", css(c.error)},
      {"onErrorContainer", css(c.onErrorContainer)},
      // Material's dark error container is a deep saturated red; as the
      // background of a block of lines it is toned down toward the surface.
      {"errorBlock", css(dark ? mix(c.errorContainer, c.surface, 0.4) : c.errorContainer)},
      {"inverseSurface", css(c.inverseSurface)},
      {"inverseOnSurface", css(c.inverseOnSurface)},
  };
  // The template has to stay plain ASCII, since fromLatin1 would turn each byte of a UTF-8
  // character into a character of its own.
  QString sheet = QString::fromLatin1(kStyleSheetTemplate);
  for (const auto& [name, value] : values) {
    // The closing @ keeps a short name from matching the start of a longer one: @surface@ does not
    // occur in @surfaceContainer@, so the order of the table does not matter. A name without an
    // entry would stay in the sheet as it stands, so a new one in the template needs a row in the
    // table.
    sheet.replace(QLatin1Char('@') + QLatin1String(name) + QLatin1Char('@'), value);
  }
  return sheet;
}

QFont Theme::brandFont(QFont base) {
  // Replaces the whole family list and leaves the size, weight and other traits of the given font
  // as they were.
  base.setFamilies({QString::fromLatin1(kBrandFontFamily)});
  return base;
}

QFont Theme::monospaceFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

Theme buildBrandTheme(Brightness brightness) { return Theme(brandScheme(brightness)); }

// The theme is built at the first call and lives until the program ends, so callers may keep the
// reference. A static inside the function does not depend on the order in which files set up their
// globals.
const Theme& kChromeTheme() {
  static const Theme theme(chromeScheme());
  return theme;
}

// Dark whatever the brightness of the window around it; built once, like the chrome theme.
const Theme& kLogTheme() {
  static const Theme theme = buildBrandTheme(Brightness::dark);
  return theme;
}

void applyTheme(QApplication& app, const Theme& theme) {
  // The application owns the style from here on.
  app.setStyle(new BrandStyle);
  // Follows setStyle so that the theme's colours, not defaults that come with a style, are the
  // ones in force.
  app.setPalette(theme.palette());
  // Starts from the font in use, so the size chosen by the platform is kept and only the family
  // changes.
  app.setFont(Theme::brandFont(QApplication::font()));
  app.setStyleSheet(theme.styleSheet());
}

// For an area whose theme differs from its window's. Style and font stay those of the application;
// only the colours and the stylesheet rules are set here.
void applyTheme(QWidget& widget, const Theme& theme) {
  widget.setPalette(theme.palette());
  // A child widget does not paint its background by default and the parent's would show through;
  // now it is filled with the palette's Window colour, the surface role.
  widget.setAutoFillBackground(true);
  widget.setStyleSheet(theme.styleSheet());
}

bool loadFonts() {
  // Has to come first: until the resource is registered the ":/fonts/" paths do not exist, and
  // addApplicationFont would return -1 for each of them.
  initFontResources();
  bool all = true;
  // The stylesheet's weights 700 and 800 are served by the Bold and ExtraBold faces.
  for (const char* face : {"Regular", "Bold", "ExtraBold"}) {
    const QString path = QStringLiteral(":/fonts/Overpass-%1.ttf").arg(QLatin1String(face));
    // The loading call stands to the left of &&, so it runs even after a failure. The other way
    // round, one missing face would keep the following ones from being loaded.
    all = QFontDatabase::addApplicationFont(path) >= 0 && all;
  }
  // The icon font counts toward the result as well. False means that at least one font failed;
  // those that did load stay registered and usable.
  all =
      QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")) >= 0 &&
      all;
  return all;
}

}  // namespace anvilo
