#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace anvilo {

// Whitespace as the user sees it: ASCII blanks and the Unicode space separators
// (no-break space, ideographic space, byte-order mark and the like) in UTF-8.
std::string_view trim(std::string_view text);
std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);

// True when the text holds no character other than whitespace.
bool isBlank(std::string_view text);

// The parts of `text` between the separators, as views into it; an empty
// text is one empty part, and a separator at either end gives an empty part.
std::vector<std::string_view> splitViews(std::string_view text, char separator);

std::string toLowerAscii(std::string_view text);
// Lower case for comparing names a user typed: ASCII and the capitals of
// Latin-1 (Ä, Ö, Ü, É …) in UTF-8, which is what project and preset names
// hold; other characters stay as they are.
std::string toLowerLatin1(std::string_view text);
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace anvilo
