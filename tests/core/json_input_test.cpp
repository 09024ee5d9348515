/*
 * Holds parseJsonInput against Json::parse as the reference: a text both read must give an equal
 * value and the same dumped text, down to member order and repeated keys. Further tests cover
 * malformed texts, numbers too large for a double, and the depth and value counts in
 * JsonInputLimits, with failures arriving as std::invalid_argument. errorOf turns a parse into its
 * message or "", so success and refusal can be compared as plain strings. Two larger generated
 * objects exercise many distinct keys and many repeats of one key.
 */
#include "core/json_input.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace anvilo {
namespace {

// The message of the format error, or "" when the text parses.
std::string errorOf(std::string_view text, JsonInputLimits limits = {}) {
  // Other exception types are not caught, so an error of the wrong kind escapes and fails the
  // calling test instead of passing as a refusal.
  try {
    (void)parseJsonInput(text, limits);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(JsonInput, ReadsWhatJsonParseReads) {
  const char* texts[] = {
      "null",
      "true",
      " false ",
      "0",
      "-7",
      "18446744073709551615",
      "-9223372036854775808",
      "2.5",
      "5.0",
      "1e308",
      "-1.5e-300",
      "\"\"",
      R"("ä\u00e4\n\"\\\/\ud83d\ude00")",
      "[]",
      "{}",
      "[1,[2,[3,{}]],{\"a\":[]}]",
      R"({"z":1,"a":{"y":[true,null],"b":"x"},"m":-0.0})",
      " \t\r\n[ 1 , 2 ]\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Json parsed = parseJsonInput(text);
    EXPECT_EQ(parsed, Json::parse(text));
    // The same text form: order, integers and reals as they were.
    EXPECT_EQ(parsed.dump(), Json::parse(text).dump());
  }
  // Equal dumps do not prove how a number is stored. 18446744073709551615 is 2^64-1, which fits an
  // unsigned 64-bit integer but no signed one, and 5.0 must stay a real although its value is
  // whole.
  EXPECT_TRUE(parseJsonInput("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(parseJsonInput("-1").is_number_integer());
  EXPECT_TRUE(parseJsonInput("5.0").is_number_float());
}

TEST(JsonInput, KeepsTheOrderOfMembers) {
  EXPECT_EQ(parseJsonInput(R"({"z":1,"a":2,"m":{"c":3,"b":4}})").dump(),
            R"({"z":1,"a":2,"m":{"c":3,"b":4}})");
}

TEST(JsonInput, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // In the first case "a" is seen at place one, then "b", then "a" again: the 3 replaces the 1
  // where it stands, so "a" still comes before "b". The value is replaced whole, never merged,
  // even when an object gives way to a list.
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"a":{"x":1},"b":0,"a":[1,2]})", R"({"a":[1,2],"b":0})"},
      {R"({"a":[1,2],"a":{"x":{"x":1,"x":2}}})", R"({"a":{"x":{"x":2}}})"},
      {R"([{"k":1,"k":2},{"k":3}])", R"([{"k":2},{"k":3}])"},
      {R"({"":1,"":2})", R"({"":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseJsonInput(c.text).dump(), c.expected);
    // Confirms that the expected text is also what the library gives, so the table cannot drift
    // from the reference.
    EXPECT_EQ(Json::parse(c.text).dump(), c.expected);
  }
}

TEST(JsonInput, RefusesWhatIsNoSingleJsonValue) {
  // The last text passes its length because it holds a NUL: quote, a, NUL, b, quote are 5 bytes.
  // Without the length the string would end at the NUL and be refused merely as unterminated.
  const std::string texts[] = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\"}",
      "{\"a\":1,}",
      "1 2",
      "[1] x",
      "nul",
      "'a'",
      "NaN",
      "Infinity",
      "01",
      "/* comment */ 1",
      "\"tab\there\"",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "{\"\xff\":1}",
      "[\"\\ud800\"]",
      std::string("\"a\0b\"", 5),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_NE(errorOf(text), "");
  }
}

TEST(JsonInput, NumbersBeyondADoubleAreFormatErrors) {
  // The last two are a 1 with 400 zeros, written without an exponent, so plain digits have to hit
  // the range check as well. At over 400 characters they would also break the size bound below if
  // the message echoed them.
  const std::string texts[] = {
      "1e400",
      "-1e400",
      "[0,1e999]",
      "{\"a\":-1E+400}",
      "1" + std::string(400, '0'),
      "-1" + std::string(400, '0'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const std::string message = errorOf(text);
    EXPECT_TRUE(message.starts_with("Zahl außerhalb des Wertebereichs")) << message;
    // The message never repeats the input.
    EXPECT_LT(message.size(), 80u) << message;
  }
  // Integers beyond 64 bits that a double holds read as reals, as with Json::parse.
  EXPECT_EQ(parseJsonInput("18446744073709551616"), Json(18446744073709551616.0));
}

TEST(JsonInput, RefusesNestingDeeperThanTheLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // Each level needs a key and a value, so the innermost holds 1: objects(2) gives {"k":{"k":1}}.
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
  };
  EXPECT_EQ(errorOf(nested(3, '[', ']'), {.maxDepth = 3}), "");
  EXPECT_EQ(errorOf(nested(4, '[', ']'), {.maxDepth = 3}), "Zu tief verschachtelt.");
  EXPECT_EQ(errorOf(objects(3), {.maxDepth = 3}), "");
  EXPECT_EQ(errorOf(objects(4), {.maxDepth = 3}), "Zu tief verschachtelt.");
  // Scalars nest nothing.
  EXPECT_EQ(errorOf("1", {.maxDepth = 0}), "");
  // An empty list already counts as one level, so a limit of 0 leaves room for scalars alone.
  EXPECT_EQ(errorOf("[]", {.maxDepth = 0}), "Zu tief verschachtelt.");
  // The default allows 512 levels, not 513.
  EXPECT_EQ(errorOf(nested(512, '[', ']')), "");
  EXPECT_EQ(errorOf(nested(513, '[', ']')), "Zu tief verschachtelt.");
  EXPECT_EQ(errorOf(nested(100'000, '[', ']')), "Zu tief verschachtelt.");
}

TEST(JsonInput, RefusesMoreValuesThanTheLimit) {
  // Every value counts: the list, its members, the object and its member.
  EXPECT_EQ(errorOf("[1,2,{\"a\":3}]", {.maxValues = 5}), "");
  // The five values are the list, 1, 2, the object and 3. The key "a" is not counted, or the limit
  // of 5 above would have failed.
  EXPECT_EQ(errorOf("[1,2,{\"a\":3}]", {.maxValues = 4}), "Zu viele Werte.");
  // Six numbers and the list around them make seven, one over the limit.
  EXPECT_EQ(errorOf("[1,2,3,4,5,6]", {.maxValues = 6}), "Zu viele Werte.");
  EXPECT_EQ(errorOf("\"x\"", {.maxValues = 1}), "");
}

// A body of the kind that froze the loop: one object of distinct keys. With
// a scan per member this takes minutes; bench/json_input.cpp compares the two.
TEST(JsonInput, ParsesAMegabyteObjectOfDistinctKeys) {
  std::string text = "{";
  size_t keys = 0;
  while (text.size() < 1024 * 1024) {
    if (keys > 0) text += ',';
    // The value is the key's number plus one, so key-12345 holds 12346 and a mix-up of
    // neighbouring members would show.
    text += "\"key-" + std::to_string(keys) + "\":" + std::to_string(keys + 1);
    ++keys;
  }
  text += '}';
  const Json parsed = parseJsonInput(text);
  // Stops the test on a wrong count, since the lookups below rely on the members being there.
  ASSERT_EQ(parsed.size(), keys);
  EXPECT_EQ(parsed.begin().key(), "key-0");
  EXPECT_EQ(parsed["key-12345"], 12346);
  EXPECT_EQ((--parsed.end()).key(), "key-" + std::to_string(keys - 1));
}

TEST(JsonInput, ManyRepeatedKeysStayOneMember) {
  std::string text = "{";
  // Each round leaves a trailing comma, which is valid only because "other" follows. The last
  // round writes 49999, the value that must survive.
  for (int i = 0; i < 50'000; ++i) text += "\"same\":" + std::to_string(i) + ",";
  text += "\"other\":true}";
  EXPECT_EQ(parseJsonInput(text).dump(), R"({"same":49999,"other":true})");
}

}  // namespace
}  // namespace anvilo
