#include "ui/setup/secret_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace anvilo {

QMimeData* concealedMimeData(const QString& secret) {
  auto* data = new QMimeData;
  data->setText(secret);
  data->setData(QLatin1String(kConcealedMimeType), QByteArray());
  data->setData(QLatin1String(kTransientMimeType), QByteArray());
  data->setData(QLatin1String(kPasswordManagerHint), QByteArrayLiteral("secret"));
  return data;
}

void copySecretToClipboard(const QString& secret, std::chrono::milliseconds clearAfter) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(concealedMimeData(secret));
  // The clipboard lives as long as the application, so the clearing outlives
  // the dialog; a newer copy of anything else is left alone.
  QTimer::singleShot(clearAfter, clipboard, [clipboard, secret] {
    if (clipboard->text() == secret) clipboard->clear();
  });
}

}  // namespace anvilo
