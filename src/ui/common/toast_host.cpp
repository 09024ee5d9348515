#include "ui/common/toast_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "ui/common/visuals.h"

// Control names: toastHost, toast, toastMessage.

namespace anvilo {

namespace {

constexpr int kToastWidth = 520;
constexpr int kBottomMargin = 24;
// What a toast keeps free beside it in a window narrower than it, and above
// a widget it keeps clear of.
constexpr int kSideMargin = 16;
constexpr int kClearance = 8;

// The floating box: the inverse surface colours, as snack bars have them.
class Toast : public QWidget {
 public:
  Toast(const QString& message, QWidget* parent) : QWidget(parent) {
    const Theme theme = themeOfApplication();
    background_ = theme.colors().inverseSurface;
    setObjectName(QStringLiteral("toast"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    auto* text = new QLabel(message);
    text->setObjectName(QStringLiteral("toastMessage"));
    text->setWordWrap(true);
    text->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(theme.colors().inverseOnSurface)));
    row->addWidget(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background_);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }

 private:
  QColor background_;
};

}  // namespace

ToastHost::ToastHost(QWidget* window, std::chrono::milliseconds duration)
    : QWidget(window), duration_(duration), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("toastHost"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (toast_) toast_->deleteLater();
    toast_ = nullptr;
  });
  if (window) {
    window->installEventFilter(this);
    setGeometry(window->rect());
  }
  raise();
}

void ToastHost::showToast(const QString& message) {
  // The toast showing goes at once; deleteLater only drops it from the
  // screen after this turn of the loop, so hide it first.
  if (toast_) {
    toast_->hide();
    toast_->deleteLater();
  }
  toast_ = new Toast(message, this);
  placeToast();
  toast_->show();
  raise();
  show();
  timer_->start(duration_);
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    placeToast();
  }
  return QWidget::eventFilter(watched, event);
}

void ToastHost::placeToast() {
  if (!toast_) return;
  toast_->setFixedWidth(std::max(0, std::min(kToastWidth, width() - 2 * kSideMargin)));
  toast_->adjustSize();
  int bottom = height() - kBottomMargin;
  if (keepClear_ && keepClear_->isVisible()) {
    bottom = std::min(bottom, keepClear_->mapTo(parentWidget(), QPoint(0, 0)).y() - kClearance);
  }
  toast_->move((width() - toast_->width()) / 2, std::max(0, bottom - toast_->height()));
}

}  // namespace anvilo
