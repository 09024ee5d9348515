#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace anvilo {

// "1 Datei", "0 Dateien", "2 Dateien": the count, a blank, and the singular
// word for exactly one, the plural word otherwise.
std::string countOf(int64_t count, std::string_view singular, std::string_view plural);

}  // namespace anvilo
