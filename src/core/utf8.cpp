#include "core/utf8.h"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace anvilo {
namespace {

// Length of the well-formed sequence at `pos`; otherwise 0 with `bad` set to
// the length of the maximal ill-formed subsequence there (at least 1).
size_t sequenceAt(std::string_view s, size_t pos, size_t& bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  size_t next = pos + 1;
  for (size_t seen = 0; seen < needed; ++seen, ++next) {
    if (next >= s.size() || byte(next) < lower || byte(next) > upper) {
      bad = next - pos;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

std::optional<size_t> invalidUtf8Offset(std::string_view bytes) {
  // simdjson's vectorised check, exactly as strict, settles the common case
  // of a large valid text; the walk below only finds where a text breaks.
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
  size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII, nearly all text of build tools, eight bytes at a time.
    if (pos + 8 <= bytes.size()) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    size_t bad = 0;
    size_t length = sequenceAt(bytes, pos, bad);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

bool isValidUtf8(std::string_view bytes) { return !invalidUtf8Offset(bytes); }

std::string toValidUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t bad = 0;
    size_t length = sequenceAt(bytes, pos, bad);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      out += "\xEF\xBF\xBD";
      pos += bad;
    }
  }
  return out;
}

}  // namespace anvilo
