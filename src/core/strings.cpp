#include "core/strings.h"

namespace anvilo {
namespace {

bool isWhitespaceCodePoint(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the whitespace character that starts at `pos`, or 0.
size_t whitespaceAt(std::string_view s, size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return isWhitespaceCodePoint(b) ? 1 : 0;
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || len == 4 || pos + len > s.size()) return 0;
  char32_t c = len == 2 ? (b & 0x1F) : (b & 0x0F);
  for (size_t i = 1; i < len; ++i) {
    auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  return isWhitespaceCodePoint(c) ? len : 0;
}

// Length of the whitespace character that ends just before `end`, or 0.
size_t whitespaceBefore(std::string_view s, size_t end) {
  size_t start = end;
  for (int i = 0; i < 3 && start > 0; ++i) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t len = whitespaceAt(s, start);
  return start + len == end ? len : 0;
}

}  // namespace

std::string_view trimLeft(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = whitespaceAt(text, pos);
    if (len == 0) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t len = whitespaceBefore(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trimRight(trimLeft(text)); }

bool isBlank(std::string_view text) { return trimLeft(text).empty(); }

std::vector<std::string_view> splitViews(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string toLowerLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + ('a' - 'A'));
    } else if (c == 0xC3 && i + 1 < text.size()) {
      // U+00C0..U+00DE are C3 80..C3 9E; U+00D7 (×) has no small form.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      out += text[i];
      out += static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace anvilo
