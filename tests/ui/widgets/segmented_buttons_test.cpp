// Segmented buttons: one chosen segment, unmistakable in light and dark.
#include "ui/widgets/segmented_buttons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// How far apart two colours are: the sum of the channels' differences.
int distance(const QColor& a, const QColor& b) {
  // Ranges from 0 for equal colours to 765 for black against white; alpha is ignored.
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// The background of `button` as the window draws it: a pixel inside its
// border, halfway down, beside the label.
QColor background(QWidget& window, const QPushButton& button, bool nearRightEdge) {
  // Grabs the whole window rather than the button, so that whatever shows through from behind is
  // part of the colour.
  const QImage image = window.grab().toImage();
  // Both choices leave four pixels to the button's edge: x = 4 on the left, and x = 95 on the
  // right of a button 100 wide.
  const int x = nearRightEdge ? button.width() - 5 : 4;
  const QPoint point = button.mapTo(&window, QPoint(x, button.height() / 2));
  // The grabbed image is in device pixels: at a ratio of 2 the point (4, 20) is read at (8, 40).
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(
      QPoint(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio)));
}

TEST(SegmentedButtons, OneSegmentIsChosenAndTheCallerHearsOnlyTheUser) {
  const Theme theme = buildBrandTheme(Brightness::light);
  SegmentedButtons segments(theme, {{"a", QStringLiteral("Eins")},
                                    {"b", QStringLiteral("Zwei"), "code"},
                                    {"c", QStringLiteral("Drei")}});
  std::vector<std::string> positions;
  for (int i = 0; i < 3; ++i) {
    positions.push_back(segments.button(i)->property("segment").toString().toStdString());
  }
  EXPECT_EQ(positions, (std::vector<std::string>{"first", "middle", "last"}));
  EXPECT_EQ(segments.button(1)->objectName(), QStringLiteral("b"));
  // Nothing is chosen until the caller or the user does so.
  EXPECT_EQ(segments.checkedIndex(), -1);

  std::vector<int> clicked;
  // QButtonGroup emits idClicked for clicks, including click(), but not when a button is checked
  // by code. That is why setCheckedIndex(2) leaves the list empty, while the click on the first
  // segment adds its index 0.
  QObject::connect(segments.group(), &QButtonGroup::idClicked,
                   [&](int id) { clicked.push_back(id); });
  segments.setCheckedIndex(2);
  EXPECT_EQ(segments.checkedIndex(), 2);
  EXPECT_TRUE(clicked.empty());
  segments.button(0)->click();
  EXPECT_EQ(segments.checkedIndex(), 0);
  EXPECT_FALSE(segments.button(2)->isChecked());
  EXPECT_EQ(clicked, std::vector<int>{0});

  // The check mark stands in front of the chosen label, in place of its icon.
  EXPECT_FALSE(segments.button(0)->icon().isNull());
  // The third segment was chosen until the click and has no icon of its own, so losing the mark
  // leaves it with none.
  EXPECT_TRUE(segments.button(2)->icon().isNull());
  // This segment has an icon either way, so a null check could not tell its own from the check
  // mark; the cache keys can.
  const qint64 ownIcon = segments.button(1)->icon().cacheKey();
  segments.button(1)->click();
  EXPECT_NE(segments.button(1)->icon().cacheKey(), ownIcon);
  EXPECT_TRUE(segments.button(0)->icon().isNull());
  segments.button(0)->click();
  EXPECT_FALSE(segments.button(1)->icon().isNull()) << "its own icon is back";

  SegmentedButtons plain(theme, {{"x", QStringLiteral("Neueste zuerst")}},
                         SegmentedButtons::Marks::none);
  plain.setCheckedIndex(0);
  // A lone segment is both first and last, hence a fourth position value.
  EXPECT_EQ(plain.button(0)->property("segment").toString(), QStringLiteral("only"));
  EXPECT_TRUE(plain.button(0)->icon().isNull());
}

TEST(SegmentedButtons, TheChosenSegmentIsFilledAndKeepsItsWidth) {
  loadFonts();
  inEachScheme([](const QString& suffix) {
    SCOPED_TRACE(suffix.toStdString());
    const Theme theme =
        buildBrandTheme(suffix == QLatin1String("dark") ? Brightness::dark : Brightness::light);
    // The fill and the steady widths must hold with the check mark and without it.
    for (const auto marks : {SegmentedButtons::Marks::checkMark, SegmentedButtons::Marks::none}) {
      QWidget window;
      auto* row = new QHBoxLayout(&window);
      auto* segments = new SegmentedButtons(
          theme, {{"inline", QStringLiteral("Inline")}, {"repo", QStringLiteral("Datei im Repo")}},
          marks);
      row->addWidget(segments);
      // Takes the spare width of the window, so the segments are not stretched to fill it.
      row->addStretch(1);
      segments->setCheckedIndex(0);
      window.resize(400, 80);
      window.show();
      ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
      // Measured while the first segment is chosen; the widths after the switch are compared with
      // these.
      const int widths[] = {segments->button(0)->width(), segments->button(1)->width()};

      const QColor chosen = background(window, *segments->button(0), false);
      // Each sample is taken at the group's outer side, away from the border the two segments
      // share.
      const QColor other = background(window, *segments->button(1), true);
      EXPECT_GE(distance(chosen, other), 40)
          << chosen.name().toStdString() << " against " << other.name().toStdString();
      // The sum over three channels may be off by 6, while an unchosen segment must be at least 40
      // away, so the two limits cannot both hold for one colour.
      EXPECT_LE(distance(chosen, theme.colors().secondaryContainer), 6)
          << chosen.name().toStdString();
      if (marks == SegmentedButtons::Marks::checkMark) {
        // Saved in the check mark pass only, as both passes of a scheme would use the same name.
        saveSnapshot(window, QStringLiteral("segmented-buttons-") + suffix);
      }

      segments->button(1)->click();
      // The first segment has just lost the choice, so its width is awaited before the second
      // one's is compared.
      ASSERT_TRUE(waitUntil([&] { return segments->button(0)->width() == widths[0]; }));
      EXPECT_EQ(segments->button(1)->width(), widths[1]) << "choosing moves nothing";
      EXPECT_LE(distance(background(window, *segments->button(1), true),
                         theme.colors().secondaryContainer),
                6);
      // The fill must also leave the segment that was chosen before, not just reach the new one.
      EXPECT_GE(distance(background(window, *segments->button(0), false),
                         theme.colors().secondaryContainer),
                40);
    }
  });
}

}  // namespace
}  // namespace anvilo::test
