/*
 * Turns the secret values into search patterns once, in the constructor, and then runs them over a
 * text with a Horspool search. Both replace and masked ask firstHit for the earliest match and
 * call rebuilt only when there is one. rebuilt relies on that position and on needles_ being
 * sorted longest first.
 */
#include "core/secret_masker.h"

#include <algorithm>
#include <cstring>

#include "core/secret_keys.h"

namespace anvilo {

namespace {

bool isAlnumAscii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
size_t characterCount(std::string_view text) {
  // For example, "äöü" is 6 bytes but 3 characters, so the constructor passes over it as too
  // short.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Adds no outer quotes, since the form is looked for inside a quoted word: it's becomes it'\''s.
std::string singleQuotedForm(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'') {
      out += R"('\'')";
    } else {
      out += c;
    }
  }
  return out;
}

// The value itself and, when it spans lines, each of its lines.
std::vector<std::string_view> piecesOf(std::string_view value) {
  // The views point into value and hold only as long as it does. "name\r\ncode" yields the whole,
  // "name", "" and "code"; the constructor's length test drops the empty one.
  std::vector<std::string_view> pieces{value};
  if (value.find_first_of("\r\n") == std::string_view::npos) return pieces;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t end = std::min(value.find_first_of("\r\n", start), value.size());
    pieces.push_back(value.substr(start, end - start));
    if (end == value.size()) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace

SecretMasker::SecretMasker(const std::vector<std::string>& secretValues, Match match)
    : match_(match) {
  std::vector<std::string> forms;
  for (const std::string& value : secretValues) {
    for (std::string_view piece : piecesOf(value)) {
      if (characterCount(piece) < kMinPlainMaskLength) continue;
      forms.emplace_back(piece);
      if (piece.find('\'') != std::string_view::npos) forms.push_back(singleQuotedForm(piece));
    }
  }
  // Length comes first so that rebuilt can take the first matching needle as the longest; the text
  // order behind it puts equal forms side by side for unique.
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  for (std::string& form : forms) {
    Needle needle{.text = std::move(form), .shift = {}};
    const size_t last = needle.text.size() - 1;
    needle.shift.fill(static_cast<uint32_t>(needle.text.size()));
    // The last byte is left out, so each shift is at least 1 and the search moves on. For "token",
    // t gives 4, o 3, k 2, e 1, and n or a foreign byte 5; a repeated byte keeps its smallest
    // shift.
    for (size_t i = 0; i < last; ++i) {
      needle.shift[static_cast<unsigned char>(needle.text[i])] = static_cast<uint32_t>(last - i);
    }
    needles_.push_back(std::move(needle));
  }
}

size_t SecretMasker::find(std::string_view text, const Needle& needle, size_t from) const {
  const std::string& pattern = needle.text;
  const size_t size = pattern.size();
  // The constructor lets no empty form through, so this cannot wrap around.
  const size_t last = size - 1;
  const char lastByte = pattern[last];
  for (size_t at = from; at + size <= text.size();) {
    const char byte = text[at + last];
    if (byte == lastByte && std::memcmp(text.data() + at, pattern.data(), last) == 0) {
      if (match_ == Match::anywhere) return at;
      const size_t after = at + size;
      // Only an alphanumeric edge of the needle can be glued: "prod" is passed over in
      // "production" because u follows, while "-prod" still matches after a letter.
      const bool gluedBefore =
          isAlnumAscii(pattern.front()) && at > 0 && isAlnumAscii(text[at - 1]);
      const bool gluedAfter =
          isAlnumAscii(pattern.back()) && after < text.size() && isAlnumAscii(text[after]);
      if (!gluedBefore && !gluedAfter) return at;
    }
    at += needle.shift[static_cast<unsigned char>(byte)];
  }
  return std::string_view::npos;
}

size_t SecretMasker::firstHit(std::string_view text) const {
  size_t first = std::string_view::npos;
  for (const Needle& needle : needles_) first = std::min(first, find(text, needle, 0));
  return first;
}

std::string SecretMasker::rebuilt(std::string_view text, size_t first) const {
  // The next occurrence of each needle at or after the current place, found
  // again only once the place has passed it.
  std::vector<size_t> next(needles_.size());
  for (size_t i = 0; i < needles_.size(); ++i) next[i] = find(text, needles_[i], 0);
  std::string out;
  out.reserve(text.size());
  size_t place = 0;
  size_t hit = first;
  while (hit != std::string_view::npos) {
    // Needles are longest first: the first one found at the earliest place wins.
    size_t winner = needles_.size();
    // hit is the minimum of next, so some needle matches and winner ends as a valid index.
    for (size_t i = 0; i < needles_.size(); ++i) {
      if (next[i] == hit) {
        winner = i;
        break;
      }
    }
    out.append(text.substr(place, hit - place));
    out.append(kMaskedValue);
    place = hit + needles_[winner].text.size();
    hit = std::string_view::npos;
    for (size_t i = 0; i < needles_.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < place) {
        // find gets the whole text, not the rest, so the wholeRuns test still sees the byte before
        // place.
        next[i] = find(text, needles_[i], place);
      }
      hit = std::min(hit, next[i]);
    }
  }
  out.append(text.substr(place));
  return out;
}

bool SecretMasker::replace(std::string& text) const {
  const size_t first = firstHit(text);
  if (first == std::string_view::npos) return false;
  text = rebuilt(text, first);
  return true;
}

std::string SecretMasker::masked(std::string_view text) const {
  if (needles_.empty()) return std::string(text);
  const size_t first = firstHit(text);
  if (first == std::string_view::npos) return std::string(text);
  return rebuilt(text, first);
}

}  // namespace anvilo
