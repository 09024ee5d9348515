#pragma once

#include <QLabel>
#include <functional>

#include "core/date_time.h"

class QTimer;

namespace anvilo {

// How long a build has been running, as formatDuration writes it ("42s",
// "1m 3s", "1h 2m"), counted from `start`. A one-second ticker refreshes it;
// the ticker runs only while the label is on screen.
class ElapsedTime : public QLabel {
  Q_OBJECT

 public:
  using Clock = std::function<TimePoint()>;

  // `now` is the clock; tests give their own.
  explicit ElapsedTime(TimePoint start, QWidget* parent = nullptr, Clock now = {});

  void setStart(TimePoint start);
  // Whether the ticker runs (for tests).
  bool ticking() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();

  TimePoint start_;
  Clock now_;
  QTimer* ticker_;
};

}  // namespace anvilo
