/*
 * Converts bytes to Base64 text and back, three bytes to four letters through a 24-bit group. The
 * decoder looks letters up in a table built at compile time from the encoder's alphabet, so the
 * two cannot drift apart. It takes its length check and its reservation from the size function,
 * and both count padding the same way.
 */
#include "core/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace anvilo {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// Stops at two, so a third "=" counts as a letter and fails the table lookup.
size_t paddingOf(std::string_view text) {
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  return padding;
}

}  // namespace

std::string encodeBase64(std::string_view content) {
  std::string out;
  out.reserve((content.size() + 2) / 3 * 4);
  for (size_t at = 0; at < content.size(); at += 3) {
    const size_t bytes = std::min<size_t>(3, content.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < bytes; ++i) {
      group |= static_cast<uint32_t>(static_cast<uint8_t>(content[at + i])) << (16 - 8 * i);
    }
    for (size_t i = 0; i < 4; ++i) {
      // n bytes fill n + 1 letters: the single byte 0x4d gives the group 0x4d0000, hence "TQ==".
      out += i <= bytes ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=';
    }
  }
  return out;
}

std::optional<size_t> base64DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Cannot underflow: padding is nonzero only for text of at least four characters.
  return text.size() / 4 * 3 - paddingOf(text);
}

std::optional<std::string> decodeBase64(std::string_view text) {
  const std::optional<size_t> size = base64DecodedSize(text);
  if (!size) return std::nullopt;
  const size_t padding = paddingOf(text);
  std::string out;
  out.reserve(*size);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // A "=" anywhere but in the final padding is refused here as an invalid
    // letter, since it has no value in the table.
    const size_t letters = last ? 4 - padding : 4;
    uint32_t group = 0;
    for (size_t i = 0; i < letters; ++i) {
      // The cast keeps bytes above 0x7f from becoming negative indexes where char is signed.
      const uint8_t value = kDecode[static_cast<uint8_t>(text[at + i])];
      if (value == kInvalid) return std::nullopt;
      group |= static_cast<uint32_t>(value) << (18 - 6 * i);
    }
    // The bits of a letter that fall into the padding must be zero.
    if (letters == 3 && (group & 0xff) != 0) return std::nullopt;
    // "TR==" gives 0x4d1000 and is refused; "TQ==" gives 0x4d0000 and passes.
    if (letters == 2 && (group & 0xffff) != 0) return std::nullopt;
    out += static_cast<char>((group >> 16) & 0xff);
    if (letters > 2) out += static_cast<char>((group >> 8) & 0xff);
    if (letters > 3) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace anvilo
