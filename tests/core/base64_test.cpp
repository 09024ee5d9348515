#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace anvilo {
namespace {

TEST(Base64Test, KnownTextsBothWays) {
  struct Case {
    std::string content;
    std::string text;
  };
  // RFC 4648, section 10, and bytes that use "+" and "/".
  const std::vector<Case> cases{
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeBase64(c.content), c.text);
    EXPECT_EQ(decodeBase64(c.text), c.content);
    EXPECT_EQ(base64DecodedSize(c.text), c.content.size());
  }
}

TEST(Base64Test, EveryByteValueSurvivesTheRoundTrip) {
  std::string content;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) content += static_cast<char>(byte);
    content += 'x';
  }
  for (size_t length = 0; length <= content.size(); length += 37) {
    const std::string part = content.substr(0, length);
    EXPECT_EQ(decodeBase64(encodeBase64(part)), part) << length;
  }
}

TEST(Base64Test, RefusesAnythingButStrictStandardBase64) {
  for (const std::string text : {
           "Zg",          // no padding
           "Zg=",         // short padding
           "Zm9vY",       // length
           "Zm9v\nYmFy",  // line break
           "Zm9v YmFy",   // blank
           " Zm9v",       // leading blank
           "Zm9v\t",      // trailing whitespace
           "-_-_",        // URL-safe alphabet
           "Zm=v",        // padding inside
           "=Zm9",        // padding first
           "Zg==Zg==",    // padding before the end
           "Z===",        // three padding characters
           "====",        // padding only
           "Zh==",        // leftover bits set
           "Zm9=",        // leftover bits set
           "Zm\xc3\xa4",  // not ASCII
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeBase64(text), std::nullopt);
  }
  EXPECT_EQ(decodeBase64(std::string("Zm9\0", 4)), std::nullopt);
}

TEST(Base64Test, DecodedSizeComesFromTheLengthAlone) {
  EXPECT_EQ(base64DecodedSize("!!!!!!!!"), 6u);
  EXPECT_EQ(base64DecodedSize("AAA="), 2u);
  EXPECT_EQ(base64DecodedSize("AAA"), std::nullopt);
}

}  // namespace
}  // namespace anvilo
