/*
 * Pins down the lenient JSON helpers, which answer unsuitable input with nothing, a fallback or an
 * empty container where strict readers would throw. Tables pair a JSON value with the expected
 * result for texts, integers, booleans and scalar texts. The rest covers dates, lists and maps
 * that skip elements of the wrong kind, pruning, the mapping from byte offset to line and column,
 * and writing JSON that holds malformed UTF-8.
 */
#include "core/json_utils.h"

#include <gtest/gtest.h>

namespace anvilo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(JsonString, AcceptsOnlyTextsWithContent) {
  struct Case {
    Json value;
    std::optional<std::string> expected;
  };
  // Blankness decides only whether there is a result. The text itself comes back untrimmed, so " a
  // " keeps both spaces.
  const Case cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\t\n", std::nullopt},
      {"\u00a0\u3000", std::nullopt},  // no-break and ideographic space are blank too
      {" a ", " a "},
      {"x", "x"},
      {Json(), std::nullopt},
      {3, std::nullopt},
      {true, std::nullopt},
      {Json::array({"a"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(jsonString(c.value), c.expected);
  }
  EXPECT_EQ(jsonStringOr(Json("  "), "fallback"), "fallback");
  EXPECT_EQ(jsonStringOr(Json(" x"), "fallback"), " x");
}

TEST(JsonInt, AcceptsIntegersRealsAndIntegerTexts) {
  struct Case {
    Json value;
    std::optional<int64_t> expected;
  };
  // Numbers and texts follow different rules: the real 3.9 is cut to 3, but the text "3.5" is
  // refused. Texts may have blanks around them, one sign and a 0x prefix, so "-0x1F" is -(16 + 15)
  // = -31. Anything outside int64 gives nothing rather than wrapping or clamping, as 2^63 shows
  // for a text and 2^64-1 for a number.
  const Case cases[] = {
      {42, 42},
      {" 42 ", 42},
      {3.9, 3},
      {-3.9, -3},
      {"3.5", std::nullopt},
      {true, std::nullopt},
      {"0x1F", 31},
      {"-0x1F", -31},
      {"+7", 7},
      {"-12", -12},
      {"0x", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {Json(18446744073709551615ULL), std::nullopt},
      {1e300, std::nullopt},
      {Json(), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(jsonInt(c.value), c.expected);
  }
}

TEST(JsonBool, AcceptsTruthValuesAndTheirTextsInAnyCase) {
  struct Case {
    Json value;
    bool fallback;
    bool expected;
  };
  // Texts match in any case but are not trimmed, so " true" gives whichever fallback is passed.
  // The numbers 1 and 0 come with the opposite fallback, which shows that they are not read as
  // truth values.
  const Case cases[] = {
      {true, false, true},     {false, true, false},  {"TRUE", false, true}, {"False", true, false},
      {" true", false, false}, {" true", true, true}, {1, false, false},     {0, true, true},
      {Json(), true, true},    {"yes", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(jsonBool(c.value, c.fallback), c.expected);
  }
  EXPECT_FALSE(jsonBool(Json()));
}

TEST(JsonDate, ReadsIsoTextsOnly) {
  EXPECT_EQ(jsonDate(Json("2024-05-01T10:00:00Z")), parseIsoDateTime("2024-05-01T10:00:00.000Z"));
  // Two failed reads would also compare equal above, so this makes sure that there was a date at
  // all.
  EXPECT_TRUE(jsonDate(Json("2024-05-01T10:00:00Z")).has_value());
  for (const Json& bad : {Json("gestern"), Json(" "), Json(1714557600000), Json()}) {
    EXPECT_FALSE(jsonDate(bad)) << bad.dump();
  }
}

TEST(JsonLists, KeepMatchingElementsInOrder) {
  // The empty text stays in the list, although jsonString would treat it as nothing.
  EXPECT_EQ(jsonStringList(parse(R"(["a", 1, null, "b", ""])")),
            (std::vector<std::string>{"a", "b", ""}));
  EXPECT_TRUE(jsonStringList(parse(R"({"a": "b"})")).empty());
  EXPECT_TRUE(jsonStringList(Json()).empty());

  auto objects = jsonObjectList(parse(R"([1, {"a": 2}, [], {"b": {}}])"));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], parse(R"({"a": 2})"));
  EXPECT_EQ(objects[1], parse(R"({"b": {}})"));
  EXPECT_TRUE(jsonObjectList(Json("x")).empty());
}

TEST(JsonStringMap, KeepsScalarsAsTextInSourceOrder) {
  // The null "c", the list "d" and the object "g" drop out, while the empty text "h" stays. A
  // whole real keeps its fraction, so 5.0 becomes "5.0".
  StringMap map = jsonStringMap(parse(R"({"z": 1, "b": true, "c": null, "d": [1], "e": "x",
                                          "f": 2.5, "g": {}, "a": 5.0, "h": ""})"));
  StringMap expected{{"z", "1"}, {"b", "true"}, {"e", "x"}, {"f", "2.5"}, {"a", "5.0"}, {"h", ""}};
  EXPECT_EQ(map, expected);
  EXPECT_TRUE(jsonStringMap(parse(R"(["a"])")).empty());
}

TEST(JsonScalarText, WritesNumbersAsUsersExpectThem) {
  struct Case {
    Json value;
    const char* expected;
  };
  // Reals are written out in full from 0.000001 up to below 1e21 and with an exponent beyond that
  // on either side, as 1e-7 and 1e21 show. Whole reals written in full get ".0" to tell them from
  // integers; the exponent form does not.
  const Case cases[] = {
      {1, "1"},
      {-7, "-7"},
      {2.5, "2.5"},
      {5.0, "5.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e20, "100000000000000000000.0"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-0.25, "-0.25"},
      {0.0, "0.0"},
      {true, "true"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(jsonScalarText(c.value), c.expected);
  }
}

TEST(PruneJson, DropsOnlyEmptyTopLevelValues) {
  // Only null, [] and {} count as empty. [[]] stays because it has an element, and the null inside
  // "f" stays because nested values are not visited.
  Json pruned = pruneJson(parse(R"({"a": null, "b": [], "c": {}, "d": "", "e": false,
                                    "f": {"g": null}, "h": 0, "i": [[]]})"));
  EXPECT_EQ(pruned.dump(), R"({"d":"","e":false,"f":{"g":null},"h":0,"i":[[]]})");
}

TEST(OffsetToLineColumn, CountsLinesAndColumnsFromOne) {
  struct Case {
    std::string_view text;
    size_t offset;
    LineColumn expected;
  };
  const Case cases[] = {
      {"ab\ncd", 4, {2, 2}},
      {"ab\ncd", 0, {1, 1}},
      {"ab\ncd", 99, {2, 3}},
      {"ab\r\ncd", 4, {2, 1}},
      {"a\r", 2, {1, 3}},
      {"\n\n", 2, {3, 1}},
      {"äö:", 4, {1, 3}},                // two-byte characters are one column each
      {"\xF0\x9F\x98\x80x", 4, {1, 3}},  // an emoji takes two columns
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(offsetToLineColumn(c.text, c.offset), c.expected);
  }
}

TEST(JsonAt, GivesNullForMissingKeysAndNonObjects) {
  Json object = parse(R"({"a": 1})");
  EXPECT_EQ(jsonAt(object, "a"), Json(1));
  EXPECT_TRUE(jsonAt(object, "b").is_null());
  // A lookup by key on a list would throw with the library's own operator[].
  EXPECT_TRUE(jsonAt(Json::array({1}), "a").is_null());
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The byte 0xff can never occur in UTF-8, and the library's dump throws on it by default. The
  // expected bytes EF BF BD are U+FFFD, the replacement character.
  Json value = {{"t", std::string("a\xff")}};
  EXPECT_EQ(dumpJson(value), "{\"t\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(dumpJson(Json{{"k", 1}}, 2), "{\n  \"k\": 1\n}");
}

}  // namespace
}  // namespace anvilo
