/*
 * Opens one empty main window and runs Qt's event loop, whose exit code becomes the result of
 * startApp.
 */
#include "main.h"

#include <QApplication>
#include <QMainWindow>

namespace anvilo {

int startApp(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Anvilo");
  QApplication::setOrganizationDomain("qv.com");

  QMainWindow window;
  window.setWindowTitle("Anvilo");
  window.resize(1200, 800);
  window.show();
  return QApplication::exec();
}

}  // namespace anvilo
