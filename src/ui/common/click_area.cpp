/*
 * Turns a widget into a button-like surface with an event filter that consumes its left presses
 * and releases and passes other events on. The filter is a child of the widget, which therefore
 * owns it and the callback.
 */
#include "ui/common/click_area.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace anvilo {

namespace {

class ClickFilter : public QObject {
 public:
  ClickFilter(QWidget* area, std::function<void()> onClick)
      : QObject(area), area_(area), onClick_(std::move(onClick)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != area_) return false;
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (!press && !release) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // A release outside the area is consumed too but calls nothing, so dragging away cancels the
    // click.
    if (release && area_->rect().contains(mouse->position().toPoint()) && onClick_) onClick_();
    return true;
  }

 private:
  QWidget* area_;
  std::function<void()> onClick_;
};

}  // namespace

void makeClickable(QWidget* area, std::function<void()> onClick) {
  area->installEventFilter(new ClickFilter(area, std::move(onClick)));
}

}  // namespace anvilo
