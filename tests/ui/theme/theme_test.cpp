/*
 * Builds the brand themes and checks them at three levels: the colours in a scheme, the palettes
 * widgets end up with, and the pixels that are drawn. Tables hold the expected roles for light,
 * dark and chrome, and some of the other roles are compared with a freshly generated scheme. The
 * widget tests apply a theme to a window and sample a grabbed image of it, while a Qt message
 * handler gathers complaints about stylesheets. That handler writes to one static list, so its
 * messages must be read before the next collector empties it.
 */
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/theme/brand_style.h"

namespace anvilo::test {
namespace {

// fromRgb ignores the alpha byte and gives an opaque colour. As QColor compares alpha too, a
// translucent role would not equal it.
QColor rgb(QRgb value) { return QColor::fromRgb(value); }

// The colour of the pixel in the middle of `child`, as the window draws it.
QColor sampleCentre(QWidget& window, const QWidget& child) {
  const QImage image = window.grab().toImage();
  const QPoint centre = child.mapTo(&window, child.rect().center());
  // Widget coordinates are logical while the image is in device pixels. At a ratio of 2, a centre
  // at (200, 20) is read at (400, 40).
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(
      QPoint(static_cast<int>(centre.x() * ratio), static_cast<int>(centre.y() * ratio)));
}

// Collects Qt's complaints about stylesheets while it lives.
class WarningCollector {
 public:
  WarningCollector() {
    // The list outlives each collector, so what an earlier one gathered is dropped here.
    messages().clear();
    // Qt takes a plain function pointer, so the lambda can capture nothing and has to reach the
    // list through a static function. The handler in force before is kept for the destructor;
    // until then it sees no messages, because this one does not pass them on.
    previous_ =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
          const bool aboutStyle = text.contains(QLatin1String("parse"), Qt::CaseInsensitive) ||
                                  text.contains(QLatin1String("style"), Qt::CaseInsensitive) ||
                                  text.contains(QLatin1String("property"), Qt::CaseInsensitive);
          // A message counts only from warning level up and only if its text mentions parsing, a
          // style or a property, so unrelated warnings do not fail a test.
          if (type != QtDebugMsg && type != QtInfoMsg && aboutStyle)
            messages().push_back(text.toStdString());
        });
  }
  ~WarningCollector() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }

 private:
  QtMessageHandler previous_ = nullptr;
};

struct RoleCase {
  const char* name;
  // A pointer to member, so that one loop can read the same role from three schemes.
  QColor ColorScheme::*role;
  QRgb light;
  QRgb dark;
  QRgb chrome;
};

TEST(ThemeTest, TheBrandColoursReplaceTheGeneratedRolesInEveryScheme) {
  // Chrome is not just a copy of dark: both have the same primary, but the surface is 0xFF101010
  // in chrome and 0xFF242526 in dark.
  const RoleCase cases[] = {
      {"primary", &ColorScheme::primary, 0xFF3F5EFB, 0xFF9EAEFB, 0xFF9EAEFB},
      {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFFFF, 0xFF101010, 0xFF101010},
      {"primaryContainer", &ColorScheme::primaryContainer, 0xFFE3E8FF, 0xFF2B335E, 0xFF3F5EFB},
      {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 0xFF1A2C9E, 0xFFDCE2FF, 0xFFFFFFFF},
      {"surface", &ColorScheme::surface, 0xFFFFFFFF, 0xFF242526, 0xFF101010},
      {"onSurface", &ColorScheme::onSurface, 0xFF101010, 0xFFECECEE, 0xFFFFFFFF},
      {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, 0xFFFFFFFF, 0xFF18191A,
       0xFF101010},
      {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 0xFFF3F3F3, 0xFF1C1D1F,
       0xFF101010},
      {"surfaceContainer", &ColorScheme::surfaceContainer, 0xFFEEEEF0, 0xFF2A2B2E, 0xFF1A1B1E},
      {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xFFE8E8EA, 0xFF313236,
       0xFF232427},
      {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFFE2E2E5, 0xFF3A3B3F,
       0xFF2C2D31},
      {"outline", &ColorScheme::outline, 0xFF686C76, 0xFF9A9DA6, 0xFF8B8E96},
      {"outlineVariant", &ColorScheme::outlineVariant, 0xFFE2E3E7, 0xFF3A3B3F, 0xFF26272B},
  };
  // Light and dark are copied, so they do not depend on how long the built theme lives.
  const ColorScheme light = buildBrandTheme(Brightness::light).colors();
  const ColorScheme dark = buildBrandTheme(Brightness::dark).colors();
  const ColorScheme& chrome = kChromeTheme().colors();
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(light.*c.role, rgb(c.light));
    EXPECT_EQ(dark.*c.role, rgb(c.dark));
    EXPECT_EQ(chrome.*c.role, rgb(c.chrome));
  }
}

TEST(ThemeTest, TheOtherRolesComeFromTheGeneratedScheme) {
  struct Case {
    const char* name;
    // Refers to a scheme held elsewhere, so the local copies have to be declared before the table
    // and outlive it.
    const ColorScheme& scheme;
    Brightness generatedFrom;
  };
  const ColorScheme light = buildBrandTheme(Brightness::light).colors();
  const ColorScheme dark = buildBrandTheme(Brightness::dark).colors();
  const Case cases[] = {
      {"light", light, Brightness::light},
      {"dark", dark, Brightness::dark},
      {"chrome", kChromeTheme().colors(), Brightness::dark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Chrome is measured against the dark generated scheme, because it replaces only brand roles
    // on a dark base.
    const ColorScheme generated = ColorScheme::generated(c.generatedFrom);
    EXPECT_EQ(c.scheme.brightness, c.generatedFrom);
    EXPECT_EQ(c.scheme.error, generated.error);
    EXPECT_EQ(c.scheme.onError, generated.onError);
    EXPECT_EQ(c.scheme.errorContainer, generated.errorContainer);
    EXPECT_EQ(c.scheme.onErrorContainer, generated.onErrorContainer);
    EXPECT_EQ(c.scheme.secondary, generated.secondary);
    EXPECT_EQ(c.scheme.inverseSurface, generated.inverseSurface);
  }
  // Material's error colours, as its utilities generate them for any seed.
  EXPECT_EQ(light.error, rgb(0xFFBA1A1A));
  EXPECT_EQ(dark.error, rgb(0xFFFFB4AB));
  // Every role is opaque.
  EXPECT_EQ(ColorScheme::generated(Brightness::light).shadow.alpha(), 255);
}

TEST(ThemeTest, TheLogThemeIsTheDarkBrandThemeBuiltOnce) {
  EXPECT_EQ(kLogTheme(), buildBrandTheme(Brightness::dark));
  // The same address from two calls shows that the theme is not built anew each time, which
  // comparing values could not tell.
  EXPECT_EQ(&kLogTheme(), &kLogTheme());
  EXPECT_EQ(&kChromeTheme(), &kChromeTheme());
  EXPECT_EQ(kChromeTheme().brightness(), Brightness::dark);
}

TEST(ThemeTest, FrameAreasAndTheLogStayDarkInALightWindow) {
  QWidget window;
  window.resize(400, 300);
  auto* layout = new QVBoxLayout(&window);
  auto* page = new QWidget;
  auto* statusBar = new QWidget;
  statusBar->setFixedHeight(40);
  auto* statusText = new QLabel(QStringLiteral("Bereit"), statusBar);
  // Moved to the right so that the middle of the bar, where sampleCentre reads, shows background
  // and not a letter.
  statusText->move(300, 10);
  auto* logView = new QListWidget;
  layout->addWidget(page);
  layout->addWidget(logView);
  layout->addWidget(statusBar);
  // The window gets the light theme, and two of its children then get darker ones that must win
  // over what the window hands down.
  applyTheme(window, buildBrandTheme(Brightness::light));
  applyTheme(*statusBar, kChromeTheme());
  applyTheme(*logView, kLogTheme());
  window.show();

  EXPECT_EQ(window.palette().color(QPalette::Window), rgb(0xFFFFFFFF));
  EXPECT_EQ(statusBar->palette().color(QPalette::Window), rgb(0xFF101010));
  EXPECT_EQ(statusBar->palette().color(QPalette::Base), rgb(0xFF101010));
  // 0xFF242526 is the surface of the dark scheme, while the status bar above shows the chrome
  // surface, 0xFF101010.
  EXPECT_EQ(logView->palette().color(QPalette::Base), rgb(0xFF242526));
  // Children do not inherit a palette below a stylesheet; the sheet carries it.
  EXPECT_EQ(statusText->palette().color(QPalette::WindowText), rgb(0xFFFFFFFF));
  EXPECT_EQ(page->palette().color(QPalette::WindowText), rgb(0xFF101010));
  // Palette entries alone do not prove what is painted, so the same three areas are also read from
  // the grabbed image.
  EXPECT_EQ(sampleCentre(window, *page), rgb(0xFFFFFFFF));
  EXPECT_EQ(sampleCentre(window, *statusBar), rgb(0xFF101010));
  EXPECT_EQ(sampleCentre(window, *logView), rgb(0xFF242526));
}

TEST(ThemeTest, TheStyleSheetParsesAndAFilledButtonShowsTheBrandColour) {
  loadFonts();
  {
    // A broken sheet is noticed, so silence below means the sheet parsed.
    const WarningCollector warnings;
    QWidget broken;
    // The declaration has no value and the block no closing brace. Polishing the widget makes the
    // style read the sheet without showing the window.
    broken.setStyleSheet(QStringLiteral("QPushButton { color: "));
    broken.ensurePolished();
    EXPECT_FALSE(WarningCollector::messages().empty());
  }
  struct Case {
    const char* name;
    Theme theme;
  };
  const Case cases[] = {
      {"light", buildBrandTheme(Brightness::light)},
      {"dark", buildBrandTheme(Brightness::dark)},
      {"chrome", kChromeTheme()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the widgets, so that the parsing falls within its lifetime. It starts empty
    // for each theme, which ties a message to the case named in the trace.
    const WarningCollector warnings;
    QWidget window;
    window.resize(500, 600);
    auto* layout = new QVBoxLayout(&window);
    // Has no text, so the sampled centre is the fill of the button.
    auto* filled = new QPushButton;
    filled->setProperty(kVariantProperty, "filled");
    filled->setFixedSize(120, 36);
    layout->addWidget(filled);
    for (const char* variant : {"outlined", "text"}) {
      auto* button = new QPushButton(QStringLiteral("Abbrechen"));
      button->setProperty(kVariantProperty, variant);
      layout->addWidget(button);
    }
    for (const char* role : {"card", "divider", "verticalDivider"}) {
      auto* frame = new QFrame;
      frame->setProperty(kRoleProperty, role);
      layout->addWidget(frame);
    }
    auto* title = new QLabel(QStringLiteral("Projekte"));
    title->setProperty(kRoleProperty, "titleLarge");
    layout->addWidget(title);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("Verlauf"));
    tabs->addTab(new QWidget, QStringLiteral("Warteschlange"));
    layout->addWidget(tabs);
    layout->addWidget(new QLineEdit(QStringLiteral("Text")));
    layout->addWidget(new QCheckBox(QStringLiteral("Aktiv")));
    auto* list = new QListWidget;
    // Fifty rows cannot fit into the list's share of a window 600 pixels high, so the vertical
    // scroll bar has to appear.
    for (int i = 0; i < 50; ++i) list->addItem(QStringLiteral("Zeile %1").arg(i));
    layout->addWidget(list);
    auto* menu = new QMenu(&window);
    menu->addAction(QStringLiteral("Öffnen"));
    // Comes after the variant and role properties are set, because Qt does not restyle a widget by
    // itself when a dynamic property changes later.
    applyTheme(window, c.theme);
    window.show();
    // A menu is a window of its own and is missing from the window's picture, so it is polished
    // and grabbed separately to have it drawn under the collector too.
    menu->ensurePolished();
    menu->grab();

    // For people to look at; never compared.
    window.grab().save(QStringLiteral("theme-%1.png").arg(QLatin1String(c.name)));
    // The same colour is expected in all three themes, although primary is 0xFF9EAEFB in dark and
    // chrome. The fill of the button therefore cannot simply follow that role.
    EXPECT_EQ(sampleCentre(window, *filled), rgb(kBrandColor));
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    for (const std::string& message : WarningCollector::messages()) {
      ADD_FAILURE() << message;
    }
  }
}

TEST(ThemeTest, ACheckedBoxIsFilledWithTheHighlightAndHasRoundedCorners) {
  const BrandStyle style;
  struct Case {
    const char* name;
    Theme theme;
  };
  const Case cases[] = {
      {"light", buildBrandTheme(Brightness::light)},
      {"dark", buildBrandTheme(Brightness::dark)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(20, 20, QImage::Format_ARGB32);
    // Starting from full transparency, an alpha of 0 in the corner later means that the style
    // painted nothing there.
    image.fill(Qt::transparent);
    // The style is called without a widget, so the size, the checked state and the colours all
    // have to come from this option.
    QStyleOptionButton option;
    option.rect = image.rect();
    option.state = QStyle::State_Enabled | QStyle::State_On;
    option.palette = c.theme.palette();
    {
      // The painter ends with this inner block, so drawing is finished before the pixels are read.
      QPainter painter(&image);
      style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    }
    // Filled on both sides of the mark, transparent in the rounded corner.
    EXPECT_EQ(image.pixelColor(4, 4), c.theme.colors().primary);
    EXPECT_EQ(image.pixelColor(15, 15), c.theme.colors().primary);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // Counts exact matches only. Blended pixels at the edge of the mark differ from onPrimary, so
    // the limit below is low: five matching pixels are enough.
    int markPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x)
        markPixels += image.pixelColor(x, y) == c.theme.colors().onPrimary;
    }
    EXPECT_GT(markPixels, 4);
  }
}

TEST(ThemeTest, TheBrandFontShipsWithTheApplication) {
  EXPECT_TRUE(loadFonts());
  EXPECT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(kBrandFontFamily)));
  // Either is enough: the font database lists the family as fixed pitch, or the font itself
  // carries the fixed pitch flag.
  EXPECT_TRUE(QFontDatabase::isFixedPitch(Theme::monospaceFont().family()) ||
              Theme::monospaceFont().fixedPitch());
}

}  // namespace
}  // namespace anvilo::test
