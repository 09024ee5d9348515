#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace anvilo {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string decoded;  // equal to bytes for valid input
};

TEST(Utf8, ValidatesAndReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = kReplacement;
  const Utf8Case cases[] = {
      {"empty", "", ""},
      {"ascii", "flutter build apk", "flutter build apk"},
      {"two to four bytes", "Grüße ✓ 🚀", "Grüße ✓ 🚀"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"invalid lead byte", "\xFF", r},
      {"truncated at end", "ok \xC3", "ok " + r},
      {"truncated three-byte sequence counts once", "\xE2\x9Cx", r + "x"},
      {"truncated four-byte sequence counts once", "\xF0\x9F\x9A!", r + "!"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead byte cut off by another lead", "\xC3\xC3\xA4", r + "ä"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.decoded);
    EXPECT_EQ(toValidUtf8(c.bytes), c.decoded);
  }
}

// Well-formed UTF-8 as the Unicode standard's table of well-formed byte
// sequences gives it, one byte at a time.
bool wellFormed(std::string_view bytes) {
  size_t i = 0;
  auto in = [&](size_t at, int low, int high) {
    if (at >= bytes.size()) return false;
    const int byte = static_cast<unsigned char>(bytes[at]);
    return byte >= low && byte <= high;
  };
  while (i < bytes.size()) {
    const int lead = static_cast<unsigned char>(bytes[i]);
    if (lead <= 0x7F) {
      i += 1;
    } else if (lead >= 0xC2 && lead <= 0xDF && in(i + 1, 0x80, 0xBF)) {
      i += 2;
    } else if ((lead == 0xE0 && in(i + 1, 0xA0, 0xBF)) ||
               (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) &&
                in(i + 1, 0x80, 0xBF)) ||
               (lead == 0xED && in(i + 1, 0x80, 0x9F))) {
      if (!in(i + 2, 0x80, 0xBF)) return false;
      i += 3;
    } else if ((lead == 0xF0 && in(i + 1, 0x90, 0xBF)) ||
               (lead >= 0xF1 && lead <= 0xF3 && in(i + 1, 0x80, 0xBF)) ||
               (lead == 0xF4 && in(i + 1, 0x80, 0x8F))) {
      if (!in(i + 2, 0x80, 0xBF) || !in(i + 3, 0x80, 0xBF)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// Every pair of bytes, and sequences of three and four from the bytes at the
// edges of the ranges, alone and inside longer texts (the fast check works on
// blocks of 64 bytes).
TEST(Utf8, ValidationFollowsTheStandardForEveryShortSequence) {
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                       0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> samples;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) samples.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int a : edges) {
    for (int b : edges) {
      for (int c : edges) {
        samples.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (int d : edges) {
          samples.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                             static_cast<char>(d)});
        }
      }
    }
  }
  const std::string padding(61, 'x');
  for (const std::string& sample : samples) {
    const bool expected = wellFormed(sample);
    ASSERT_EQ(isValidUtf8(sample), expected) << testing::PrintToString(sample);
    ASSERT_EQ(isValidUtf8(padding + sample + padding), expected) << testing::PrintToString(sample);
    if (!expected) {
      ASSERT_TRUE(invalidUtf8Offset(padding + sample));
      EXPECT_GE(*invalidUtf8Offset(padding + sample), padding.size());
    }
  }
}

}  // namespace
}  // namespace anvilo
