/*
 * Checks that ifStillShown passes the outcome of a coroutine to its callbacks while the given
 * widget exists, and calls neither of them once the widget is gone. Values and failures come from
 * a small coroutine on a timer; the last test sends a real request through LiveBackend instead.
 * The tests must keep the event loop turning with waitUntil or spinFor, because timers and answers
 * arrive there.
 */
#include "ui/common/still_shown.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "support/live_backend.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

using namespace std::chrono_literals;

// A value that arrives after `delay` on the event loop, or a failure.
QCoro::Task<int> later(std::chrono::milliseconds delay, int value, bool fail = false) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
  if (fail) throw ApiException(409, "Schon vergeben.", "conflict");
  co_return value;
}

TEST(StillShown, AnswerReachesAViewThatIsStillThere) {
  QWidget view;
  std::optional<int> got;
  ifStillShown(&view, later(10ms, 7), [&](int value) { got = value; });
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, 7);
}

TEST(StillShown, AnswerAfterTheViewWentIsDropped) {
  auto view = std::make_unique<QWidget>();
  bool called = false;
  bool failed = false;
  ifStillShown(
      view.get(), later(30ms, 7), [&](int) { called = true; },
      [&](const std::string&) { failed = true; });
  ifStillShown(
      view.get(), later(30ms, 0, true), [&](int) { called = true; },
      [&](const std::string&) { failed = true; });
  // No event loop has run since the two calls, so the view goes before either 30 ms timer can
  // fire. Spinning for 120 ms then gives both the value and the failure time to arrive.
  view.reset();
  spinFor(120);
  EXPECT_FALSE(called);
  EXPECT_FALSE(failed);
}

TEST(StillShown, FailureShowsTheServersMessage) {
  QWidget view;
  std::optional<std::string> error;
  ifStillShown(
      &view, later(5ms, 0, true), [](int) {}, [&](const std::string& text) { error = text; });
  ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "Schon vergeben.");
}

// Passes the request's answer on and notes that it came.
QCoro::Task<Json> noting(QCoro::Task<Json> request, bool& answered) {
  Json value = co_await std::move(request);
  answered = true;
  co_return value;
}

TEST(StillShown, RealRequestAnswerIsDroppedForAClosedView) {
  LiveBackend live;
  auto view = std::make_unique<QWidget>();
  bool called = false;
  bool answered = false;
  ifStillShown(view.get(), noting(live.client().get("/settings"), answered),
               [&](Json) { called = true; });
  view.reset();
  // The flag tells a dropped answer from one that has not come yet. It is set just before noting()
  // returns, so the short spin lets whoever awaits it run too.
  ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
  spinFor(20);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace anvilo::test
