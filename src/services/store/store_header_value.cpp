#include "services/store/store_header_value.h"

#include <string>

#include "services/store/store_transport.h"

namespace anvilo {

void requireSafeHeaderValue(std::string_view name, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw StoreApiException("Der Header „" + std::string(name) +
                            "\" enthält einen Zeilenumbruch oder ein Nullzeichen und wird nicht "
                            "gesendet.");
  }
}

}  // namespace anvilo
