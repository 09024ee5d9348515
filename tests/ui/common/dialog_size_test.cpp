/*
 * Checks that a dialog's wanted size is cut to what the screen leaves, first on plain numbers and
 * then on real dialogs over a shown window.
 */
#include "ui/common/dialog_size.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace anvilo::test {
namespace {

TEST(DialogSize, EachSideIsClampedToWhatTheScreenLeaves) {
  struct Case {
    QSize wanted;
    QSize available;
    QSize result;
  };
  // Width and height are cut separately: 940 by 820 with 1024 by 700 available keeps its width and
  // becomes 940 by 700.
  const Case cases[] = {
      {{940, 820}, {1920, 1176}, {940, 820}},
      {{940, 820}, {1024, 700}, {940, 700}},
      {{780, 720}, {640, 480}, {640, 480}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clampedSize(c.wanted, c.available), c.result)
        << c.available.width() << "×" << c.available.height();
  }
}

TEST(DialogSize, ADialogOpensAtItsSizeOrWidthOverItsWindow) {
  QWidget window;
  window.resize(1024, 700);
  window.show();
  // The tests' screen is larger than every dialog.
  ASSERT_GE(QGuiApplication::primaryScreen()->availableGeometry().height(), 900);

  QDialog sized(&window);
  openAtSize(sized, QSize(940, 820));
  // The window is just 700 high, yet the dialog gets its 820: the screen sets the limit.
  EXPECT_EQ(sized.size(), QSize(940, 820));
  EXPECT_EQ(sized.maximumSize(), QSize(940, 820));

  QDialog wide(&window);
  openAtWidth(wide, 560);
  EXPECT_EQ(wide.minimumWidth(), 560);
  EXPECT_EQ(wide.maximumWidth(), 560);
  EXPECT_LE(wide.maximumHeight(), availableDialogSize(wide).height());
}

}  // namespace
}  // namespace anvilo::test
