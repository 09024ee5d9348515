#include "ui/widgets/elided_label.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>

namespace anvilo::test {
namespace {

TEST(ElidedLabel, ShowsTheWholeTextAtItsSizeAndCutsItWhenNarrower) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new ElidedLabel(QStringLiteral("Alpha App · iOS Release · 1.4.0+17"));
  layout->addWidget(label);
  layout->addStretch(1);
  row.resize(600, 30);
  row.show();
  EXPECT_EQ(label->width(), label->sizeHint().width());
  EXPECT_EQ(label->shownText(), label->text()) << "room enough: nothing is cut";

  row.resize(80, 30);
  layout->activate();
  EXPECT_LT(label->width(), label->sizeHint().width());
  EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
  EXPECT_EQ(label->text(), "Alpha App · iOS Release · 1.4.0+17");

  label->setText(QStringLiteral("kurz"));
  layout->activate();
  EXPECT_EQ(label->shownText(), "kurz");
  EXPECT_EQ(label->minimumSizeHint().width(), 0);
}

}  // namespace
}  // namespace anvilo::test
