/*
 * Fills a scheme by including the generated role list with a macro that turns each entry into an
 * assignment of its light or dark value.
 */
#include "ui/theme/color_scheme.h"

namespace anvilo {

ColorScheme ColorScheme::generated(Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  ColorScheme scheme;
  scheme.brightness = brightness;
#define ANVILO_THEME_ROLE(role, light, darkArgb) \
  scheme.role = QColor::fromRgba(dark ? darkArgb : light);
#include "ui/theme/generated_roles.inc"
#undef ANVILO_THEME_ROLE
  return scheme;
}

}  // namespace anvilo
