#pragma once

#include <string_view>

namespace anvilo {

// The rules about Android SDK levels and versions of the Android tools.
class AndroidSdkRules {
 public:
  // -1, 0 or 1 as `a` is below, equal to or above `b`: both are split at ".",
  // each part counts as the decimal number it spells (anything else, an empty
  // part or "3-rc1" included, as 0), compared position by position over the
  // longer of the two with missing parts as 0. So 8.9.1 < 8.11.1 and 9 == 9.0.0.
  static int compareVersions(std::string_view a, std::string_view b);
};

}  // namespace anvilo
