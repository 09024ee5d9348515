#include "core/secret_masker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace anvilo {
namespace {

using Match = SecretMasker::Match;

TEST(SecretMasker, Cases) {
  struct Case {
    const char* name;
    std::vector<std::string> secrets;
    Match match;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"no secret in the line",
       {"tok-9876"},
       Match::anywhere,
       "Compiling lib/main.dart",
       "Compiling lib/main.dart"},
      {"every occurrence", {"tok-9876"}, Match::anywhere, "a tok-9876 b tok-9876", "a *** b ***"},
      {"at both ends", {"tok-9876"}, Match::anywhere, "tok-9876 = tok-9876", "*** = ***"},
      {"inside a longer word", {"deadbeef"}, Match::anywhere, "key 0xdeadbeef00", "key 0x***00"},
      {"whole runs only",
       {"prod"},
       Match::wholeRuns,
       "production prod 0xprod prod.",
       "production *** 0xprod ***."},
      {"short values stay visible", {"abc", "42"}, Match::anywhere, "abc 42 abcd", "abc 42 abcd"},
      {"umlauts count as characters", {"äöü"}, Match::anywhere, "äöü!", "äöü!"},
      {"longer value first", {"abcd", "abcd-efgh"}, Match::anywhere, "abcd-efgh abcd", "*** ***"},
      {"repeating bytes", {"abab"}, Match::anywhere, "aababab abab", "a***ab ***"},
      {"overlapping values", {"abcdef", "defghi"}, Match::anywhere, "abcdefghi", "***ghi"},
      {"single-quoted form",
       {"it's secret"},
       Match::anywhere,
       R"(+ echo 'it'\''s secret')",
       "+ echo '***'"},
      {"each line of a value of several lines",
       {"-----BEGIN KEY-----\nMIIEvQIBADANBgkq\n-----END KEY-----"},
       Match::anywhere,
       "MIIEvQIBADANBgkq",
       "***"},
      {"a value of several lines, whole",
       {"line-one\r\nline-two"},
       Match::anywhere,
       "[line-one\r\nline-two]",
       "[***]"},
      {"the same value twice", {"tok-9876", "tok-9876"}, Match::anywhere, "x tok-9876", "x ***"},
      {"no values", {}, Match::anywhere, "tok-9876", "tok-9876"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SecretMasker masker(c.secrets, c.match);
    EXPECT_EQ(masker.masked(c.text), c.expected);
    std::string inPlace = c.text;
    EXPECT_EQ(masker.maskInPlace(inPlace), c.expected != c.text);
    EXPECT_EQ(inPlace, c.expected);
    EXPECT_EQ(masker.holdsSecret(c.text), c.expected != c.text);
  }
}

TEST(SecretMasker, IsEmptyWithoutValuesLongEnoughToSearch) {
  EXPECT_TRUE(SecretMasker().empty());
  EXPECT_TRUE(SecretMasker({"abc", "", "12"}).empty());
  EXPECT_FALSE(SecretMasker({"abc", "abcd"}).empty());
}

TEST(SecretMasker, FindsAValueInALongLine) {
  const std::string secret = "ghp_16C7e42F292c6912E7710c838347Ae178B4a";
  std::string line = std::string(1 << 20, 'x') + secret + std::string(1000, 'y') + secret;
  const SecretMasker masker({secret});
  ASSERT_TRUE(masker.maskInPlace(line));
  EXPECT_EQ(line, std::string(1 << 20, 'x') + "***" + std::string(1000, 'y') + "***");
}

}  // namespace
}  // namespace anvilo
