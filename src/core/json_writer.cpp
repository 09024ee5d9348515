#include "core/json_writer.h"

#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_utils.h"
#include "core/utf8.h"

namespace anvilo {

namespace {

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
// character, '"', '\' and, with `high`, a byte of a multi-byte sequence.
// (Subtracting 0x20 from every byte flags a byte below 0x20 exactly when
// there is one; a borrow only flags bytes above one that is.)
bool needsCare(const char* bytes, bool high) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return (high && (word & kHighs) != 0) || ((word - kOnes * 0x20) & ~word & kHighs) != 0 ||
         hasZeroByte(word ^ (kOnes * '"')) || hasZeroByte(word ^ (kOnes * '\\'));
}

bool needsCare(unsigned char c, bool high) {
  return c < 0x20 || c == '"' || c == '\\' || (high && c >= 0x80);
}

// The first byte of `text` at or after `from` that needs more than copying
// (see needsCare), or text.size(); eight bytes at a time.
size_t nextSpecialScalar(std::string_view text, size_t from, bool high) {
  const char* bytes = text.data();
  while (from + 8 <= text.size() && !needsCare(bytes + from, high)) from += 8;
  while (from < text.size() && !needsCare(static_cast<unsigned char>(bytes[from]), high)) ++from;
  return from;
}

#if defined(__SSE2__)

// The bytes of the sixteen that need more than copying, as a bit mask.
int specialMask(__m128i bytes, bool high) {
  const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  // Compared as signed bytes, those from 0x80 on are negative and so below
  // 0x20 too; without them, a byte is a control character when the smaller of
  // it and 0x1F is the byte itself.
  const __m128i controls = high ? _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))
                                : _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  return _mm_movemask_epi8(_mm_or_si128(quotes, controls));
}

// As nextSpecialScalar, sixteen bytes at a time.
size_t nextSpecial(std::string_view text, size_t from, bool high) {
  const char* bytes = text.data();
  for (; from + 16 <= text.size(); from += 16) {
    const int mask =
        specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from)), high);
    if (mask != 0) return from + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
  if (from == text.size()) return from;
  // The rest, fewer than sixteen bytes, padded with a letter: reading past the
  // text's end might cross into a page that is not there.
  alignas(16) char rest[16];
  std::memset(rest, 'a', sizeof rest);
  std::memcpy(rest, bytes + from, text.size() - from);
  const int mask = specialMask(_mm_load_si128(reinterpret_cast<const __m128i*>(rest)), high);
  return mask != 0 ? from + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)))
                   : text.size();
}

#else

size_t nextSpecial(std::string_view text, size_t from, bool high) {
  return nextSpecialScalar(text, from, high);
}

#endif

using NextSpecial = size_t (*)(std::string_view, size_t, bool);

// Copies the runs between the bytes that need care in one piece each.
template <NextSpecial next>
void appendString(std::string& out, std::string_view text) {
  const size_t mark = out.size();
  out.push_back('"');
  size_t copied = 0;
  // Bytes from 0x80 on are looked at until the first of them: the rest of the
  // text is then checked for well-formed UTF-8 at once, and they are copied as
  // they are.
  bool high = true;
  for (size_t i = next(text, 0, high); i < text.size(); i = next(text, i, high)) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      high = false;
      if (isValidUtf8(text.substr(i))) continue;
      // Malformed text is rare enough to leave its replacement to the
      // library whose output this matches.
      out.resize(mark);
      out += dumpJson(Json(std::string(text)));
      return;
    }
    out.append(text.data() + copied, i - copied);
    appendEscape(out, c);
    copied = ++i;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  appendString<nextSpecial>(out, text);
}

void appendJsonStringScalar(std::string& out, std::string_view text) {
  appendString<nextSpecialScalar>(out, text);
}

void appendJsonNumber(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace anvilo
