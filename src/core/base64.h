#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace anvilo {

// Strict Base64 of RFC 4648 (standard alphabet "A–Z a–z 0–9 + /", "=" padding):
// the length is a multiple of four, padding only at the end, no whitespace or
// line breaks, no URL-safe letters, and the bits that the padding leaves over
// are zero, so every content has exactly one text.

// The content as strict Base64 (with padding).
std::string encodeBase64(std::string_view content);

// The length of the decoded content, computed from the text alone; nothing
// when the length or the padding cannot be Base64. Does not look at the other
// characters, so a text may still fail to decode.
std::optional<size_t> base64DecodedSize(std::string_view text);

// The decoded bytes; nothing when the text is not strict Base64. Linear in the
// length of the text.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace anvilo
