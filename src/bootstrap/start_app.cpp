#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyleHints>
#include <array>
#include <csignal>

#include "bootstrap/app_session.h"
#include "main.h"
#include "ui/common/app_version.h"
#include "ui/common/qt_translations.h"
#include "ui/theme/theme.h"

namespace anvilo {
namespace {

// SIGINT and SIGTERM end the application like its own quit: the event loop
// returns and everything is torn down in order (the worker last), instead of
// the process dying in the middle of a write. The handler only writes a byte;
// the loop does the rest.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(quitPipe[1], &byte, 1);
}

void installQuitSignals(QObject* owner) {
  if (::pipe(quitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char byte = 0;
    [[maybe_unused]] ssize_t got = ::read(quitPipe[0], &byte, 1);
    QCoreApplication::exit(0);
  });
  struct sigaction action = {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The system's appearance: Qt tells it from 6.5 on; before, the palette the
// platform gave the application (read before ours replaces it) tells.
Brightness systemBrightness() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark ? Brightness::dark
                                                                               : Brightness::light;
#else
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() < 128 ? Brightness::dark : Brightness::light;
#endif
}

void applySystemTheme(QApplication& app) {
  applyTheme(app, buildBrandTheme(systemBrightness()));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, &app,
                   [&app](Qt::ColorScheme scheme) {
                     applyTheme(
                         app, buildBrandTheme(scheme == Qt::ColorScheme::Dark ? Brightness::dark
                                                                              : Brightness::light));
                   });
#endif
}

}  // namespace

int startApp(int argc, char** argv, HostHooks hooks) {
#if defined(__GLIBC__)
  // Texts of several MB (the run history, the run list answer) are read once
  // and dropped. After the first such block is freed, glibc raises its mmap
  // threshold and keeps the pages of every later one in the heap: ~60 MB with
  // a long history. A fixed threshold far above the log pipeline's chunks
  // hands just those large blocks back when they are freed.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qv Anvilo"));
  QApplication::setOrganizationDomain(QStringLiteral("qv.com"));
  QApplication::setApplicationVersion(projectVersion());
  installGermanQtTexts(app);
  loadFonts();
  applySystemTheme(app);
  installQuitSignals(&app);

  int exitCode = 0;
  {
    AppSession::Options options;
    options.host = std::move(hooks);
    AppSession session(std::move(options));
    session.start();
    exitCode = QApplication::exec();
  }
  return exitCode;
}

void quitApp() { QCoreApplication::exit(0); }

}  // namespace anvilo
