#pragma once

#include <QColor>

namespace anvilo {

enum class Brightness { light, dark };

// The Material 3 colour roles of one scheme, every colour opaque. The roles
// and their generated values come from ui/theme/generated_roles.inc (written by
// scripts/generate-theme-roles.sh from the brand colour); a theme replaces
// some of them with the brand's own choices.
struct ColorScheme {
  Brightness brightness = Brightness::light;
#define ANVILO_THEME_ROLE(role, light, dark) QColor role;
#include "ui/theme/generated_roles.inc"
#undef ANVILO_THEME_ROLE

  // The scheme Material's colour utilities generate from the brand colour.
  static ColorScheme generated(Brightness brightness);

  bool operator==(const ColorScheme&) const = default;
};

}  // namespace anvilo
