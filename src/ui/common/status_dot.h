#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace anvilo {

// A filled circle of `color`, `size` pixels across; hovering shows `tooltip`
// when one is given.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(const QColor& color, int size = 9, const QString& tooltip = {},
                     QWidget* parent = nullptr);

  QColor color() const { return color_; }
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace anvilo
