#include "ui/widgets/progress_circle.h"

#include <QPainter>
#include <QPalette>
#include <QTimer>

namespace anvilo {

namespace {

// One turn in about 1.2 s at 25 frames a second; the timer only runs while
// the circle is on screen, so hidden circles cost nothing.
constexpr int kFrameMs = 40;
constexpr int kDegreesPerFrame = 12;

}  // namespace

ProgressCircle::ProgressCircle(int diameter, int stroke, QWidget* parent)
    : QWidget(parent), stroke_(stroke), timer_(new QTimer(this)) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TranslucentBackground);
  timer_->setInterval(kFrameMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + kDegreesPerFrame) % 360;
    update();
  });
}

void ProgressCircle::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ProgressCircle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = color_.isValid() ? color_ : palette().color(QPalette::Highlight);
  painter.setPen(QPen(color, stroke_, Qt::SolidLine, Qt::RoundCap));
  const double inset = stroke_ / 2.0 + 0.5;
  const QRectF arc = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Qt counts angles in sixteenths of a degree, counter-clockwise.
  painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

void ProgressCircle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_->start();
}

void ProgressCircle::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

}  // namespace anvilo
