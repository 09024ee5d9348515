#include "core/json_writer.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/json_utils.h"
#include "core/utf8.h"

namespace anvilo {

namespace {

// For every byte: 0 where it is written as it is, 1 for a byte that needs an
// escape, 2 for the bytes of multi-byte UTF-8 sequences.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = 1;
  classes['"'] = 1;
  classes['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
  return classes;
}();

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// True when some byte of the word is zero.
constexpr bool hasZeroByte(uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; }

// True when some byte of the eight needs more than copying: a control
// character, '"', '\' or a byte of a multi-byte sequence.
bool needsCare(const char* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return (word & kHighs) != 0 || ((word - kOnes * 0x20) & ~word & kHighs) != 0 ||
         hasZeroByte(word ^ (kOnes * '"')) || hasZeroByte(word ^ (kOnes * '\\'));
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  const size_t mark = out.size();
  out.push_back('"');
  size_t copied = 0;
  bool checkedUtf8 = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain text goes eight bytes at a time.
    while (i % 8 == 0 && i + 8 <= text.size() && !needsCare(text.data() + i)) i += 8;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    const uint8_t kind = kByteClass[c];
    if (kind == 0) continue;
    if (kind == 2) {
      if (checkedUtf8) continue;
      checkedUtf8 = true;
      if (isValidUtf8(text.substr(i))) continue;
      // Malformed text is rare enough to leave its replacement to the
      // library whose output this matches.
      out.resize(mark);
      out += dumpJson(Json(std::string(text)));
      return;
    }
    out.append(text.data() + copied, i - copied);
    appendEscape(out, c);
    copied = i + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
}

void appendJsonNumber(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace anvilo
