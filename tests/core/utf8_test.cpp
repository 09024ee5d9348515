#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace anvilo
