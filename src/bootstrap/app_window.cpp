#include "bootstrap/app_window.h"

#include <QCloseEvent>

namespace anvilo {

AppWindow::AppWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("appWindow"));
  setWindowTitle(QStringLiteral("qv Anvilo"));
  // Every view is laid out to fit this size; smaller would cut them.
  setMinimumSize(kMinimumSize);
  resize(1280, 820);
}

void AppWindow::closeEvent(QCloseEvent* event) {
  if (!preventClose_) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  emit closeRequested();
}

}  // namespace anvilo
