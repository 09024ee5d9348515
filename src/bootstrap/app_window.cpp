#include "bootstrap/app_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QScreen>
#include <QtGlobal>

// The resource's initializer lives in a global-namespace symbol that an object
// of a static library only gets linked with when someone names it.
static void initWindowResources() { Q_INIT_RESOURCE(main_window); }

namespace anvilo {
namespace {

std::optional<QSize> positiveSize(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject size = value.toObject();
  const QJsonValue width = size.value(QStringLiteral("width"));
  const QJsonValue height = size.value(QStringLiteral("height"));
  if (!width.isDouble() || !height.isDouble()) return std::nullopt;
  const QSize result(width.toInt(), height.toInt());
  if (result.width() <= 0 || result.height() <= 0) return std::nullopt;
  return result;
}

}  // namespace

std::optional<WindowFrame> WindowFrame::fromJson(const QByteArray& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QString title = object.value(QStringLiteral("title")).toString();
  const std::optional<QSize> opening = positiveSize(object.value(QStringLiteral("openingSize")));
  const std::optional<QSize> minimum = positiveSize(object.value(QStringLiteral("minimumSize")));
  if (title.trimmed().isEmpty() || !opening || !minimum) return std::nullopt;
  if (minimum->width() > opening->width() || minimum->height() > opening->height()) {
    return std::nullopt;
  }
  return WindowFrame{title, *opening, *minimum};
}

WindowFrame WindowFrame::fromResource() {
  initWindowResources();
  QFile file(QString::fromLatin1(kResource));
  std::optional<WindowFrame> frame;
  if (file.open(QIODevice::ReadOnly)) frame = fromJson(file.readAll());
  if (!frame) qFatal("qv Anvilo: %s fehlt oder ist ungültig", kResource);
  return *frame;
}

AppWindow::AppWindow(QWidget* parent) : AppWindow(WindowFrame::fromResource(), parent) {}

AppWindow::AppWindow(const WindowFrame& frame, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("appWindow"));
  setWindowTitle(frame.title);
  // Every view is laid out to fit the minimum; smaller would cut them. Set
  // here, it also keeps the content's layout from raising the window's own
  // minimum above it.
  setMinimumSize(frame.minimumSize);
  const QScreen* screen = QGuiApplication::primaryScreen();
  resize(screen ? openingSizeFor(screen->availableGeometry().size(), frame) : frame.openingSize);
}

QSize AppWindow::openingSizeFor(QSize available, const WindowFrame& frame) {
  return frame.openingSize.boundedTo(available).expandedTo(frame.minimumSize);
}

void AppWindow::setContent(QWidget* content) {
  const QRect frame = geometry();
  setCentralWidget(content);
  // The layout would answer the content's first layout request by fitting
  // the window to it; settle that now, then put the frame back.
  if (QLayout* own = layout()) own->activate();
  setGeometry(frame);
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
