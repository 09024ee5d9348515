// main() of the test binaries of the Qt side: the tests run inside one
// QApplication, offscreen, so that they need no display and show no window.
#include <gmock/gmock.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  // A screen of 1920×1200 instead of the plugin's 800×600.
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ANVILO_OFFSCREEN_SCREEN);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
