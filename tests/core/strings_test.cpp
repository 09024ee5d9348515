#include "core/strings.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

TEST(Trim, RemovesAsciiAndUnicodeWhitespaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\na\n", "a"},
      {"\u00a0x\u3000", "x"},
      {"\ufeffx\u2009", "x"},
      {"", ""},
      {"   ", ""},
      {"ä", "ä"},             // a two-byte letter is no whitespace
      {"\u00e4\u00a0", "ä"},  // ends with a no-break space
      {"\xc2", "\xc2"},       // a broken sequence stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(trim(c.text), c.expected);
    EXPECT_EQ(isBlank(c.text), c.expected.empty());
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(toLowerAscii("Runner.APP/Ä"), "runner.app/Ä");
  EXPECT_TRUE(equalsIgnoreCaseAscii("TRUE", "true"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("true ", "true"));
}

TEST(ToLowerLatin1, LowersAsciiAndTheLatin1CapitalsOnly) {
  EXPECT_EQ(toLowerLatin1("ÄRZTE-App ÖL ÜBER É"), "ärzte-app öl über é");
  // The multiplication sign has no small form; other scripts stay as they are.
  EXPECT_EQ(toLowerLatin1("A×B Ωmega ß"), "a×b Ωmega ß");
  EXPECT_EQ(toLowerLatin1(""), "");
  // A lone lead byte at the end is kept.
  EXPECT_EQ(toLowerLatin1(std::string("X\xC3")), std::string("x\xC3"));
}

}  // namespace
}  // namespace anvilo
