/*
 * Writes the time passed since a start point into a label: a new start, a show event and each
 * timer tick all end in refresh, which reads the clock anew and never counts ticks, so a late tick
 * causes no drift.
 */
#include "ui/shell/elapsed_time.h"

#include <QTimer>
#include <chrono>

#include "ui/common/formatting.h"

namespace anvilo {

ElapsedTime::ElapsedTime(TimePoint start, QWidget* parent, Clock now)
    : QLabel(parent), start_(start), now_(std::move(now)), ticker_(new QTimer(this)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
  ticker_->setInterval(std::chrono::seconds(1));
  connect(ticker_, &QTimer::timeout, this, &ElapsedTime::refresh);
  refresh();
}

void ElapsedTime::setStart(TimePoint start) {
  start_ = start;
  refresh();
}

bool ElapsedTime::ticking() const { return ticker_->isActive(); }

void ElapsedTime::showEvent(QShowEvent* event) {
  // The text went stale while the ticker stood still, and the first tick is a second away.
  refresh();
  ticker_->start();
  QLabel::showEvent(event);
}

void ElapsedTime::hideEvent(QHideEvent* event) {
  ticker_->stop();
  QLabel::hideEvent(event);
}

void ElapsedTime::refresh() {
  setText(formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start_)));
}

}  // namespace anvilo
