// Keyboard focus shows on every kind of button and on check boxes, in light
// and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "ui/common/snapshot.h"
#include "ui/common/ui_wait.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/segmented_buttons.h"

namespace anvilo::test {
namespace {

// Renders this widget and its children only, so focus moving elsewhere in the window does not
// alter the picture.
QImage shot(QWidget& widget) { return widget.grab().toImage(); }

// Presses `key` as the user does: Tab moves the focus on, an arrow key moves
// it inside a group of buttons.
void press(QWidget* focused, Qt::Key key) {
  // QWidget itself turns a Tab press into a move of the focus, so the event has to go to the
  // widget that has the focus now.
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(focused, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(focused, &up);
}

TEST(FocusRing, EveryButtonAndCheckBoxShowsTheKeyboardFocus) {
  loadFonts();
  inEachScheme([](const QString& suffix) {
    SCOPED_TRACE(suffix.toStdString());
    const Theme theme =
        buildBrandTheme(suffix == QLatin1String("dark") ? Brightness::dark : Brightness::light);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Holds the focus at first, so that none of the controls under test has it when their plain
    // pictures are taken.
    auto* start = new QLineEdit(QStringLiteral("Anfang"));
    column->addWidget(start);
    std::vector<QWidget*> controls;
    for (const char* variant : {"filled", "outlined", "text"}) {
      auto* button = new QPushButton(QStringLiteral("Build starten"));
      button->setObjectName(QString::fromLatin1(variant));
      button->setProperty(kVariantProperty, QString::fromLatin1(variant));
      controls.push_back(button);
    }
    auto* plain = new QPushButton(QStringLiteral("Ohne Variante"));
    plain->setObjectName(QStringLiteral("plain"));
    controls.push_back(plain);
    auto* segments = new SegmentedButtons(theme, {{"segmentFirst", QStringLiteral("Inline")},
                                                  {"segmentLast", QStringLiteral("Datei")}});
    // The last segment is checked before the arrow key reaches it. A change in its picture then
    // comes from the focus and not from becoming checked.
    segments->setCheckedIndex(1);
    auto* tool = new QToolButton;
    tool->setObjectName(QStringLiteral("tool"));
    tool->setIcon(icon("content_copy", theme.colors().onSurface, 18));
    auto* box = new QCheckBox(QStringLiteral("Fernzugriff im Browser erlauben"));
    box->setObjectName(QStringLiteral("box"));
    // Qt's default Tab order follows the order in which widgets join the window. The layout and
    // `controls` must therefore list them in the same order, or the loop below waits for the wrong
    // one.
    for (QWidget* control : controls) column->addWidget(control);
    column->addWidget(segments);
    // The segments are one stop of the Tab chain; an arrow key goes on to
    // the next segment.
    controls.push_back(segments->button(0));
    controls.push_back(segments->button(1));
    column->addWidget(tool);
    controls.push_back(tool);
    column->addWidget(box);
    controls.push_back(box);
    window.show();
    window.activateWindow();
    // A widget gets the keyboard focus only in the active window, and activation may take a while.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));
    start->setFocus(Qt::OtherFocusReason);

    std::vector<QImage> unfocused;
    // All pictures are taken before the first key press, while the line edit has the focus.
    for (QWidget* control : controls) unfocused.push_back(shot(*control));
    QWidget* focused = start;
    for (size_t i = 0; i < controls.size(); ++i) {
      SCOPED_TRACE(controls[i]->objectName().toStdString());
      // One key per control, sent to the one reached before. Right goes from the first segment to
      // the second; the next Tab leaves the group for the tool button.
      press(focused, controls[i] == segments->button(1) ? Qt::Key_Right : Qt::Key_Tab);
      ASSERT_TRUE(waitUntil([&] { return controls[i]->hasFocus(); }));
      focused = controls[i];
      // Checks only that the picture changes with the focus, not what the ring looks like; the
      // snapshot of the first button is there for the eye.
      EXPECT_NE(shot(*controls[i]), unfocused[i]) << "the focus shows";
      if (i == 0) saveSnapshot(window, QStringLiteral("focus-ring-filled-") + suffix);
    }
  });
}

}  // namespace
}  // namespace anvilo::test
