// The brand font as the window shapes its texts.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QString>

#include "ui/theme/theme.h"

namespace anvilo::test {
namespace {

// The separator " · " and the spacing accents take room of their own in every
// face: a font that files them as marks lets the shaper give them no advance,
// and "Android · App Bundle" reads "Android ·App Bundle".
TEST(BrandFont, TheMiddleDotAndSpacingAccentsKeepTheirAdvance) {
  ASSERT_TRUE(loadFonts());
  for (const QFont::Weight weight : {QFont::Normal, QFont::Bold, QFont::ExtraBold}) {
    SCOPED_TRACE(static_cast<int>(weight));
    QFont font = Theme::brandFont(QFont());
    font.setPixelSize(13);
    font.setWeight(weight);
    ASSERT_EQ(QFontInfo(font).family(), QString::fromLatin1(kBrandFontFamily));
    const QFontMetricsF metrics(font);
    const qreal twoBlanks = metrics.horizontalAdvance(QStringLiteral("a  b"));
    for (const QString& between :
         {QStringLiteral("·"), QStringLiteral("`"), QStringLiteral("´"), QStringLiteral("¨")}) {
      SCOPED_TRACE(between.toStdString());
      EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("a ") + between + QStringLiteral(" b")),
                twoBlanks + 1);
    }
    // Combining accents still join their letter.
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("e\u0301")),
              metrics.horizontalAdvance(QStringLiteral("é")));
  }
}

}  // namespace
}  // namespace anvilo::test
