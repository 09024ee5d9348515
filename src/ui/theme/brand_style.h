#pragma once

#include <QProxyStyle>

namespace anvilo {

// Fusion with the few shapes a stylesheet cannot give without images: check
// boxes with corners of radius 2, filled with the highlight colour and a check
// mark in the highlighted-text colour when on; and a clear ring, 2 px in the
// highlight colour (the label's colour on a filled button), on a button or
// check box that has the keyboard focus. Colours come from the palette of the
// option, so a themed palette is all it needs.
class BrandStyle : public QProxyStyle {
 public:
  BrandStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace anvilo
