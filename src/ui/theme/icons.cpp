/*
 * Draws symbols as characters of an icon font: a name is looked up in a table, and its character
 * is painted onto a transparent pixmap, which can be wrapped as an icon. An unknown name gives an
 * empty text, then a null pixmap, then an empty icon.
 */
#include "ui/theme/icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstdint>

namespace anvilo {
namespace {

struct IconCode {
  std::string_view name;
  char32_t code;
};

constexpr IconCode kIconCodes[] = {
#include "ui/theme/generated_icon_codepoints.inc"
};

}  // namespace

QString iconText(std::string_view name) {
  const auto* end = std::end(kIconCodes);
  // The binary search needs the included table sorted by name in byte order; a misplaced entry
  // might not be found.
  const auto* it =
      std::lower_bound(std::begin(kIconCodes), end, name,
                       [](const IconCode& a, std::string_view b) { return a.name < b; });
  // lower_bound stops at the first name not less than the one sought, which can be a neighbour,
  // hence the second test.
  if (it == end || it->name != name) return {};
  return QString::fromUcs4(&it->code, 1);
}

QFont iconFont(int pixelSize) {
  QFont font(QStringLiteral("Material Icons"));
  font.setPixelSize(pixelSize);
  // Keeps Qt from taking a missing character from another font.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

QPixmap iconPixmap(std::string_view name, const QColor& color, int size) {
  const QString text = iconText(name);
  if (text.isEmpty() || size <= 0) return {};
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // At a ratio of 2 a size of 16 gives 32 by 32 real pixels, while the painter below still works
  // in a 16 by 16 square.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(iconFont(size));
  painter.setPen(color);
  painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, text);
  return pixmap;
}

QIcon icon(std::string_view name, const QColor& color, int size) {
  QPixmap pixmap = iconPixmap(name, color, size);
  return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace anvilo
