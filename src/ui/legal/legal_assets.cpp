#include "ui/legal/legal_assets.h"

#include <QFile>

// The resource's initializer lives in a global-namespace symbol that an object
// of a static library only gets linked with when someone names it.
static void initLegalResources() { Q_INIT_RESOURCE(legal_texts); }

namespace anvilo {

LegalAssetText readLegalAsset(const QString& path) {
  static const bool registered = [] {
    initLegalResources();
    return true;
  }();
  (void)registered;

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {.error = file.errorString()};
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return {.error = file.errorString()};
  return {.ok = true, .text = QString::fromUtf8(bytes)};
}

QFont legalTextFont() {
  QFont font(QStringLiteral("Menlo"));
  font.setFamilies(
      {QStringLiteral("Menlo"), QStringLiteral("Courier"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(12);
  return font;
}

}  // namespace anvilo
