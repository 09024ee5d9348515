// A twin of the host program for the tests: the same host code, plus this
// hook, which reads commands from standard input once the window is shown:
//   "frame"  prints "probe: frame shown=<x>,<y> <w>x<h> before=… now=… content=<0|1>"
//            (the window's frame when it was first shown, just before the
//            root view went in, now, and whether its content is set);
//   "close"  closes the window the way its title bar's button does, through
//            its own close path, and prints "probe: close asked".
// Offscreen there is no window manager to click, and the product has no test
// switch, so this is how a test closes the real window.
#include <unistd.h>

#include <QApplication>
#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <string>

namespace {

QString frameText(const QRect& frame) {
  return QStringLiteral("%1,%2 %3x%4")
      .arg(frame.x())
      .arg(frame.y())
      .arg(frame.width())
      .arg(frame.height());
}

class Probe : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !window_ && watched->isWidgetType() &&
        watched->objectName() == QStringLiteral("appWindow")) {
      window_ = static_cast<QMainWindow*>(watched);
      shown_ = window_->geometry();
      listen();
    }
    // Sent while the root view is being put in, before the window does
    // anything about it.
    if (event->type() == QEvent::ChildAdded && window_ && watched == window_.data() &&
        static_cast<QChildEvent*>(event)->child()->objectName() == QStringLiteral("anviloApp")) {
      beforeContent_ = window_->geometry();
    }
    return false;
  }

 private:
  void listen() {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        notifier->setEnabled(false);
        return;
      }
      pending_.append(buffer, size_t(got));
      for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string command = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        run(command);
      }
    });
  }

  void run(const std::string& command) {
    if (!window_) return;
    if (command == "frame") {
      const QString line =
          QStringLiteral("probe: frame shown=%1 before=%2 now=%3 content=%4\n")
              .arg(frameText(shown_), frameText(beforeContent_), frameText(window_->geometry()))
              .arg(window_->centralWidget() ? 1 : 0);
      std::fputs(line.toUtf8().constData(), stderr);
    } else if (command == "close") {
      std::fputs("probe: close asked\n", stderr);
      window_->close();
    }
  }

  QPointer<QMainWindow> window_;
  QRect shown_;
  QRect beforeContent_;
  std::string pending_;
};

void installProbe() {
  auto* probe = new Probe;
  probe->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
