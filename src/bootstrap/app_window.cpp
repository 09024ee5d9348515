#include "bootstrap/app_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace anvilo {

AppWindow::AppWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("appWindow"));
  setWindowTitle(QStringLiteral("qv Anvilo"));
  // Every view is laid out to fit this size; smaller would cut them.
  setMinimumSize(kMinimumSize);
  const QScreen* screen = QGuiApplication::primaryScreen();
  resize(screen ? openingSizeFor(screen->availableGeometry().size()) : kOpeningSize);
}

QSize AppWindow::openingSizeFor(QSize available) {
  return kOpeningSize.boundedTo(available).expandedTo(kMinimumSize);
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
