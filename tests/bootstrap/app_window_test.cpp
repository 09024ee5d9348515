/*
 * Tests the window's frame on three levels: the opening size worked out for given screens, the
 * parsing of frame text, and a real window that is shown and then given oversized content. The
 * size table and the real window both take their frame from the built-in resource, so the expected
 * numbers hold only together with the values pinned for it here. The real window needs a running
 * Qt application with a primary screen. Its geometry is recorded after showing and before the
 * content goes in, because the later comparison rests on that record.
 */
#include "bootstrap/app_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/common/ui_wait.h"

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
  EXPECT_EQ(AppWindow::openingSizeFor(GetParam().available, WindowFrame::fromResource()),
            GetParam().expected);
}

// The axes are worked out apart from each other: the opening size is cut to the available space,
// then raised to the minimum. For 1600x680 the width stays min(1280, 1600) = 1280, while the
// height is cut to 680 and raised to 700. For 800x600 both axes end at the minimum, larger than
// the screen.
INSTANTIATE_TEST_SUITE_P(
    Screens, AppWindowOpening,
    ::testing::Values(OpeningCase{{2560, 1440}, {1280, 820}}, OpeningCase{{1280, 820}, {1280, 820}},
                      OpeningCase{{1100, 760}, {1100, 760}}, OpeningCase{{1024, 700}, {1024, 700}},
                      OpeningCase{{1600, 680}, {1280, 700}}, OpeningCase{{800, 600}, {1024, 700}}));

// The window's title and sizes come from the resource the build ships.
TEST(WindowFrame, TheResourceGivesTitleOpeningAndMinimumSize) {
  EXPECT_EQ(WindowFrame::fromResource(),
            (WindowFrame{QStringLiteral("qv Anvilo"), QSize(1280, 820), QSize(1024, 700)}));
}

struct FrameTextCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only ASCII
  // letters, digits and underscores.
  const char* name;
  const char* json;
  bool valid;
};

class WindowFrameText : public ::testing::TestWithParam<FrameTextCase> {};

TEST_P(WindowFrameText, ReadsOnlyACompleteFrame) {
  EXPECT_EQ(WindowFrame::fromJson(GetParam().json).has_value(), GetParam().valid);
}

// "zeroWidth" sets both widths to 0, so the minimum does not exceed the opening size and zero is
// the only reason to refuse it. "minimumAboveOpening" is too large in width alone, 1000 over 900,
// so one axis is enough to refuse a frame.
INSTANTIATE_TEST_SUITE_P(
    Texts, WindowFrameText,
    ::testing::Values(FrameTextCase{"complete",
                                    R"({"title":"T","openingSize":{"width":900,"height":600},)"
                                    R"("minimumSize":{"width":800,"height":500}})",
                                    true},
                      FrameTextCase{"blankTitle",
                                    R"({"title":" ","openingSize":{"width":900,"height":600},)"
                                    R"("minimumSize":{"width":800,"height":500}})",
                                    false},
                      FrameTextCase{"noMinimum",
                                    R"({"title":"T","openingSize":{"width":900,"height":600}})",
                                    false},
                      FrameTextCase{"zeroWidth",
                                    R"({"title":"T","openingSize":{"width":0,"height":600},)"
                                    R"("minimumSize":{"width":0,"height":500}})",
                                    false},
                      FrameTextCase{"minimumAboveOpening",
                                    R"({"title":"T","openingSize":{"width":900,"height":600},)"
                                    R"("minimumSize":{"width":1000,"height":500}})",
                                    false},
                      FrameTextCase{"textSize",
                                    R"({"title":"T","openingSize":{"width":"900","height":600},)"
                                    R"("minimumSize":{"width":800,"height":500}})",
                                    false},
                      FrameTextCase{"notJson", "{", false}),
    [](const ::testing::TestParamInfo<FrameTextCase>& info) { return info.param.name; });

// Content that would rather be larger (its size hint and its minimum exceed
// the window's opening size) does not change the frame the window opened with.
TEST(AppWindow, KeepsItsFrameOnceTheContentIsSet) {
  const WindowFrame resource = WindowFrame::fromResource();
  AppWindow window;
  EXPECT_EQ(window.windowTitle(), resource.title);
  EXPECT_EQ(window.minimumSize(), resource.minimumSize);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }, 5000));
  const QRect opened = window.geometry();
  EXPECT_EQ(opened.size(),
            AppWindow::openingSizeFor(QGuiApplication::primaryScreen()->availableGeometry().size(),
                                      resource));

  auto* content = new QWidget;
  // With the resource's 1280x820 this asks for at least 1480x970, which a window following its
  // content would have to grow to.
  content->setMinimumSize(resource.openingSize + QSize(200, 150));
  window.setContent(content);
  // A resize caused by the content would come through the event loop; comparing without letting it
  // run could pass too early.
  spinFor(200);
  EXPECT_EQ(window.centralWidget(), content);
  EXPECT_EQ(window.geometry(), opened);
  EXPECT_EQ(window.minimumSize(), resource.minimumSize);
}

}  // namespace
}  // namespace anvilo::test
