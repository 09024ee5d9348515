#pragma once

#include <string>
#include <string_view>

namespace anvilo {

// Whitespace as the user sees it: ASCII blanks and the Unicode space separators
// (no-break space, ideographic space, byte-order mark and the like) in UTF-8.
std::string_view trim(std::string_view text);
std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);

// True when the text holds no character other than whitespace.
bool isBlank(std::string_view text);

std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace anvilo
