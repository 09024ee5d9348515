#pragma once

#include <QProxyStyle>

namespace anvilo {

// Fusion with the few shapes a stylesheet cannot give without images: check
// boxes with corners of radius 2, filled with the highlight colour and a check
// mark in the highlighted-text colour when on. Colours come from the palette
// of the option, so a themed palette is all it needs.
class BrandStyle : public QProxyStyle {
 public:
  BrandStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace anvilo
