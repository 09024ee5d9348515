/*
 * Checks an ElidedLabel in rows that are first wide enough and then too narrow. The full text must
 * survive in text() while shownText() gives what is visible, and a hover brings up the whole text
 * only while it is cut, unless the label has a tooltip of its own.
 */
#include "ui/widgets/elided_label.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>

namespace anvilo::test {
namespace {

TEST(ElidedLabel, ShowsTheWholeTextAtItsSizeAndCutsItWhenNarrower) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new ElidedLabel(QStringLiteral("Alpha App · iOS Release · 1.4.0+17"));
  layout->addWidget(label);
  // The stretch takes the surplus width, so the label stays at its size hint instead of filling
  // the 600 pixels.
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
  // No event loop runs here to handle a posted layout request, so the layout is redone by hand.
  layout->activate();
  EXPECT_EQ(label->shownText(), "kurz");
  // A minimum of 0 lets a layout squeeze the label as far as it needs.
  EXPECT_EQ(label->minimumSizeHint().width(), 0);
}

TEST(ElidedLabel, ACutTextShowsWhollyAsTooltip) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* label = new ElidedLabel(QStringLiteral("/Users/kunde/Projekte/kundenapp-flutter"));
  layout->addWidget(label);
  row.resize(400, 30);
  row.show();
  const auto hover = [&] {
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(label, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(hover(), QString()) << "nothing cut, no tooltip";

  row.resize(90, 30);
  layout->activate();
  EXPECT_EQ(hover(), label->text());

  // A tooltip of its own stays.
  label->setToolTip(QStringLiteral("Projektordner"));
  // The row is still 90 wide and the text still cut, so this shows that the label's own tooltip
  // wins over the full text.
  EXPECT_EQ(hover(), "Projektordner");
  QToolTip::hideText();
}

}  // namespace
}  // namespace anvilo::test
