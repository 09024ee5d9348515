#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointF>
#include <QThread>
#include <QWidget>
#include <functional>
#include <optional>

namespace anvilo::test {

// Lets the event loop run until `done` holds or `timeoutMs` passed; whether
// it holds in the end. The default is meant for a machine under full load
// (the whole suite in parallel): a wait that holds returns at once anyway.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

// Lets the event loop run until `done` has held without a break for
// `steadyMs`, at most `timeoutMs`; whether it did. For states that answers
// and events of the backend may still undo for a moment after they were
// first reached (an older event that arrives after a newer local change).
inline bool waitUntilSteady(const std::function<bool()>& done, int steadyMs = 200,
                            int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  std::optional<QDeadlineTimer> held;
  for (;;) {
    if (!done()) {
      held.reset();
    } else if (!held) {
      held.emplace(steadyMs);
    } else if (held->hasExpired()) {
      return true;
    }
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
}

// Lets the event loop run for `ms` milliseconds.
inline void spinFor(int ms) {
  waitUntil([] { return false; }, ms);
}

// Presses and releases `key` on `widget`.
inline void pressKey(QWidget* widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// A left click as the user makes it: press and release at `at` in `widget`.
inline void leftClick(QWidget* widget, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

}  // namespace anvilo::test
