#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>

class QTimer;

namespace anvilo {

// The overlay of a window that shows one floating toast at a time at its
// bottom centre. Put one into a window as a child of its top-level widget;
// showToast finds it through the window of its view context. It covers the
// window but lets every mouse event through.
class ToastHost : public QWidget {
  Q_OBJECT

 public:
  // `duration` is how long a toast stays; tests shorten it.
  explicit ToastHost(QWidget* window, std::chrono::milliseconds duration = std::chrono::seconds(3));

  // Replaces the toast showing, at once, by one with `message`, 520 wide, or
  // as wide as the window leaves room for.
  void showToast(const QString& message);
  // Toasts float above `widget` (a dialog's button row), so that it stays
  // usable while one shows.
  void keepClearOf(QWidget* widget) { keepClear_ = widget; }
  // The toast showing, or null.
  QWidget* currentToast() const { return toast_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeToast();

  std::chrono::milliseconds duration_;
  QPointer<QWidget> toast_;
  QPointer<QWidget> keepClear_;
  QTimer* timer_;
};

}  // namespace anvilo
