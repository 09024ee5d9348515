/*
 * Pins the shape of the tokens ApiAuth makes and the way it decides which tokens to accept. Some
 * tests give it a fixed own token plus callbacks that record what they are asked, so a test can
 * compare the verdict and also who was consulted. The records keep call order, so reordering the
 * checks in such a test changes its expected list.
 */
#include "server/api_auth.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace anvilo {
namespace {

TEST(ApiAuth, RandomTokensAreBase64UrlWithoutPadding) {
  struct Case {
    size_t bytes;
    size_t length;
  };
  // Six bits go into a character, rounded up: 32 bytes are 256 bits, so 42 full characters and one
  // for the last 4 bits. 9 bytes divide evenly into 12.
  for (const Case c : {Case{32, 43}, Case{16, 22}, Case{9, 12}, Case{1, 2}, Case{0, 0}}) {
    std::string token = ApiAuth::randomToken(c.bytes);
    EXPECT_EQ(token.size(), c.length) << c.bytes;
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << token;
  }
  // The set drops duplicates, so any repeated token would leave fewer than 100.
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(ApiAuth::randomToken());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(ApiAuth, MakesItsOwnTokenOf43Characters) {
  ApiAuth a;
  ApiAuth b;
  EXPECT_EQ(a.token().size(), 43u);
  EXPECT_NE(a.token(), b.token());
  EXPECT_TRUE(a.isValid(a.token()));
  EXPECT_FALSE(a.isValid(b.token()));
}

TEST(ApiAuth, AcceptsOnlyTheOwnTokenWithoutSessionCheck) {
  const ApiAuth auth("abcdef", {});
  struct Case {
    std::optional<std::string_view> token;
    bool valid;
  };
  // The wrong tokens differ in the last character, the first one, the length either way, or only
  // in case.
  const Case cases[] = {
      {std::nullopt, false}, {"", false},      {"abcdef", true},   {"abcdeg", false},
      {"bbcdef", false},     {"abcde", false}, {"abcdefg", false}, {"ABCDEF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auth.isValid(c.token), c.valid) << c.token.value_or("<none>");
  }
  EXPECT_FALSE(auth.hasSessionCheck());
}

TEST(ApiAuth, AsksTheSessionCheckForEveryOtherToken) {
  std::vector<std::string> asked;
  const ApiAuth auth("abcdef", [&](std::string_view token) {
    asked.emplace_back(token);
    return token == "session";
  });
  EXPECT_TRUE(auth.isValid("abcdef"));
  EXPECT_TRUE(auth.isValid("session"));
  EXPECT_FALSE(auth.isValid("abcdeX"));
  EXPECT_FALSE(auth.isValid(""));
  EXPECT_FALSE(auth.isValid(std::nullopt));
  // Neither the own token nor a missing one reaches the session check.
  EXPECT_EQ(asked, (std::vector<std::string>{"session", "abcdeX"}));
}

TEST(ApiAuth, StandingIsAskedWithoutCountingAsAUse) {
  std::vector<std::string> used;
  std::vector<std::string> stood;
  // Both callbacks give the same verdicts, so only the two lists tell which one was asked.
  const ApiAuth auth(
      "abcdef",
      [&](std::string_view token) {
        used.emplace_back(token);
        return token == "session";
      },
      [&](std::string_view token) {
        stood.emplace_back(token);
        return token == "session";
      });
  EXPECT_TRUE(auth.stands("abcdef"));
  EXPECT_TRUE(auth.stands("session"));
  EXPECT_FALSE(auth.stands("other"));
  EXPECT_FALSE(auth.stands(""));
  EXPECT_FALSE(auth.stands(std::nullopt));
  EXPECT_TRUE(used.empty());
  EXPECT_EQ(stood, (std::vector<std::string>{"session", "other"}));

  // Without a standing check the session check answers.
  const ApiAuth plain("abcdef", [](std::string_view token) { return token == "session"; });
  EXPECT_TRUE(plain.stands("session"));
  EXPECT_FALSE(plain.stands("other"));
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEquals("", ""));
  EXPECT_TRUE(constantTimeEquals("token", "token"));
  EXPECT_FALSE(constantTimeEquals("token", "tokeN"));
  EXPECT_FALSE(constantTimeEquals("Token", "token"));
  EXPECT_FALSE(constantTimeEquals("token", "token2"));
  // The explicit length keeps the bytes behind the NUL; as plain C strings both would end at "a"
  // and compare equal.
  EXPECT_FALSE(constantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace anvilo
