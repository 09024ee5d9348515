// The block of error lines of a failed run: the error container colour in
// light, toned down toward the surface in dark, where Material's container
// is a deep saturated red.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdlib>

#include "ui/common/snapshot.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// Sum of the differences of the three channels, 0 to 765. For example (200, 100, 100) and (180,
// 80, 80) are 60 apart, which just meets the limit used below.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// Saturation as HSL has it, 0 to 255.
int saturation(const QColor& color) { return color.toHsl().hslSaturation(); }

TEST(ErrorBlock, IsTheErrorContainerInLightAndAQuietRedInDark) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    const bool dark = brightness == Brightness::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    const Theme theme = buildBrandTheme(brightness);
    const ColorScheme& colors = theme.colors();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* block = new QLabel(QStringLiteral("Error: lib/main.dart:12:5"));
    // The label is marked as an error block through this property, which is in place before
    // applyTheme styles the window.
    block->setProperty(kRoleProperty, QStringLiteral("errorBlock"));
    block->setMargin(8);
    block->setMinimumSize(300, 80);
    column->addWidget(block);
    applyTheme(window, theme);
    window.show();

    saveSnapshot(window,
                 dark ? QStringLiteral("error_block_dark") : QStringLiteral("error_block_light"));
    const QImage image = window.grab().toImage();
    // Close to the bottom right corner, at (290, 74) in a block of 300 by 80. That lies inside the
    // margin of 8, so no letter of the text can colour the pixel.
    const QPoint inside = block->mapTo(&window, QPoint(block->width() - 10, block->height() - 6));
    const QColor background = image.pixelColor(inside);
    // One pixel in from the left edge and at half the height, away from the corners.
    const QPoint bar = block->mapTo(&window, QPoint(1, block->height() / 2));
    EXPECT_EQ(image.pixelColor(bar), colors.error) << "the bar on the left";
    if (!dark) {
      EXPECT_EQ(background, colors.errorContainer);
      continue;
    }
    // Dark has no exact colour to match. The background must be clearly apart from the container
    // and less saturated, yet reddish and with more red than the surface.
    EXPECT_GE(distance(background, colors.errorContainer), 60) << background.name().toStdString();
    EXPECT_LT(saturation(background), saturation(colors.errorContainer));
    EXPECT_GT(background.red(), background.green()) << "still red";
    EXPECT_GT(background.red(), colors.surface.red());
  }
}

}  // namespace
}  // namespace anvilo::test
