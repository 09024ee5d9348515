#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace anvilo {

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no
// truncated or overlong sequences, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);
// The offset of the first byte that breaks UTF-8, or nothing when all is well.
std::optional<size_t> invalidUtf8Offset(std::string_view bytes);

// The bytes as UTF-8, every malformed sequence replaced by U+FFFD (one per
// maximal ill-formed subsequence, the way browsers decode), so that a tool's
// garbled output still reads as text.
std::string toValidUtf8(std::string_view bytes);

}  // namespace anvilo
