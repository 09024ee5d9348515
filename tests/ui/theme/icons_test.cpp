/*
 * Loads the icon font and checks that a handful of symbol names each give one character and a
 * pixmap with visible ink, and that unknown names give empty or null results.
 */
#include "ui/theme/icons.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>

#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// Whether the pixmap has any pixel that is not fully transparent.
bool paintsSomething(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) return true;
    }
  }
  return false;
}

TEST(Icons, ShippedFontDrawsNamedSymbols) {
  // Stops the test on failure, since the family and drawing checks below mean nothing without the
  // font.
  ASSERT_TRUE(loadFonts());
  EXPECT_EQ(QFontInfo(iconFont(16)).family(), QStringLiteral("Material Icons"));
  for (std::string_view name : {"settings", "playlist_play", "dashboard", "content_copy",
                                "cleaning_services", "checklist", "arrow_back", "stop"}) {
    SCOPED_TRACE(std::string(name));
    // An unknown name would have size 0 here, and a name passed through letter by letter more than
    // 1.
    ASSERT_EQ(iconText(name).size(), 1);
    QPixmap pixmap = iconPixmap(name, Qt::black, 24);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_TRUE(paintsSomething(pixmap));
  }
}

TEST(Icons, UnknownNamesGiveNothing) {
  EXPECT_TRUE(iconText("no_such_symbol").isEmpty());
  EXPECT_TRUE(iconText("").isEmpty());
  EXPECT_TRUE(iconPixmap("no_such_symbol", Qt::black, 24).isNull());
  EXPECT_TRUE(icon("no_such_symbol", Qt::black, 24).isNull());
}

}  // namespace
}  // namespace anvilo::test
