#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace anvilo {

// An indeterminate progress circle: an arc that turns while the widget is on
// screen. `diameter` and `stroke` in device-independent pixels; without a
// colour it takes the palette's highlight (the theme's primary colour).
class ProgressCircle : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressCircle(int diameter = 36, int stroke = 4, QWidget* parent = nullptr);

  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int stroke_;
  QColor color_;
  int angle_ = 0;
  QTimer* timer_;
};

}  // namespace anvilo
