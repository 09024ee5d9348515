#include "bootstrap/app_window.h"

#include <gtest/gtest.h>

namespace anvilo::test {
namespace {

struct OpeningCase {
  QSize available;
  QSize expected;
};

class AppWindowOpening : public ::testing::TestWithParam<OpeningCase> {};

// A screen smaller than the opening size must not push the window's edges
// off it; the minimum still holds where even that does not fit.
TEST_P(AppWindowOpening, OpensWithinTheScreenAndNeverBelowTheMinimum) {
  EXPECT_EQ(AppWindow::openingSizeFor(GetParam().available), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, AppWindowOpening,
    ::testing::Values(OpeningCase{{2560, 1440}, {1280, 820}}, OpeningCase{{1280, 820}, {1280, 820}},
                      OpeningCase{{1100, 760}, {1100, 760}}, OpeningCase{{1024, 700}, {1024, 700}},
                      OpeningCase{{1600, 680}, {1280, 700}}, OpeningCase{{800, 600}, {1024, 700}}));

}  // namespace
}  // namespace anvilo::test
