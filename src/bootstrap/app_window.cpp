#include "bootstrap/app_window.h"

#include <QCloseEvent>

namespace anvilo {

AppWindow::AppWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("appWindow"));
  setWindowTitle(QStringLiteral("qv Anvilo"));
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
