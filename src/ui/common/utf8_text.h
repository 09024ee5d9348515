#pragma once

#include <QString>
#include <string_view>

namespace anvilo {

// The UTF-8 text the API's records carry, as Qt shows it.
inline QString utf8Text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace anvilo
