#pragma once

#include <QFont>
#include <QString>
#include <string_view>

#include "ui/common/visuals.h"

namespace anvilo::history_style {

// Small helpers the rows and the detail of the history share.

inline QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The secondary lines: the font 15 % smaller.
inline QFont smallFont(QFont font) {
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

// Code font at a given pixel size (checksums, paths, commands).
inline QFont monospace(int pixelSize) {
  QFont font = codeFont();
  font.setPixelSize(pixelSize);
  return font;
}

}  // namespace anvilo::history_style
