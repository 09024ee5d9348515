/*
 * Squeezes an ElidedButton by shrinking the row around it, and checks its width, visible text and
 * tooltip before and after. The tooltip must appear only once the label is cut, so the same hover
 * helper runs in both states.
 */
#include "ui/widgets/elided_button.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>

namespace anvilo::test {
namespace {

TEST(ElidedButton, ShortensItsLabelInTheMiddleWhenNarrowAndShowsItWhollyAsTooltip) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  const QString label = QStringLiteral("Sammelordner öffnen · ~/artefakte/kundenapp/1.2.3+4");
  auto* button = new ElidedButton(QIcon(), label);
  layout->addWidget(button);
  layout->addStretch(1);
  row.resize(800, 40);
  row.show();
  const auto hover = [&] {
    QToolTip::hideText();
    // Sending the event directly spares waiting for the mouse to rest; an empty result means no
    // tooltip is visible.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(button, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(button->width(), button->sizeHint().width());
  EXPECT_EQ(button->shownText(), label);
  EXPECT_EQ(hover(), QString());

  row.resize(180, 40);
  layout->activate();
  // The checks below only mean something if the button is really squeezed, yet not under its
  // minimum.
  EXPECT_LT(button->width(), button->sizeHint().width());
  EXPECT_GE(button->width(), button->minimumSizeHint().width());
  const QString shown = button->shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Sam"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(hover(), label);
  QToolTip::hideText();
}

}  // namespace
}  // namespace anvilo::test
