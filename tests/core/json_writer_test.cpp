#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

// What the hand-written pieces write must be what dumpJson writes.
TEST(JsonWriter, StringsAreWrittenAsDumpWritesThem) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "",
      "plain text of some length, longer than eight bytes",
      "\"quoted\" and \\back\\slashed\\",
      controls,
      "tab\there, bell\x07, delete\x7f, escape\x1b[0m",
      "Umlaute äöü, „Anführung“, € and 😀",
      "malformed \xff in the middle",
      "truncated at the end \xe2\x82",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "12345678\"2345678\\",
      std::string("nul \0 inside", 12),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string out = "vorher";
    appendJsonString(out, text);
    EXPECT_EQ(out, "vorher" + dumpJson(Json(text)));
    std::string scalar = "vorher";
    appendJsonStringScalar(scalar, text);
    EXPECT_EQ(scalar, out);
  }
}

// Texts of every length up to 64 at every place in memory, made of the bytes
// that need care (every control character, quotes, backslashes, well-formed
// UTF-8 and stray bytes from 0x80 on) among plain ones, and the lines of real
// build logs: both ways of looking for those bytes write what dumpJson
// writes.
TEST(JsonWriter, StringsOfEveryLengthAndPlaceAreWrittenAsDumpWritesThem) {
  std::vector<std::string> pieces = {"a",    "Z",    " ",    "~",        "\x7f",
                                     "\"",   "\\",   "ä",    "€",        "😀",
                                     "\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80"};
  for (int c = 0; c < 0x20; ++c) pieces.emplace_back(1, static_cast<char>(c));
  uint64_t seed = 4711;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  std::vector<std::string> texts;
  for (size_t length = 0; length <= 64; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::string text;
      // Mostly plain text, the pieces now and then, and some texts plain but
      // for one piece, or plain but for UTF-8.
      const uint64_t care = round % 4 == 0 ? 0 : next() % 4 + 1;
      while (text.size() < length) {
        if (care != 0 && next() % (care * 4) == 0) {
          text += round % 4 == 1 ? pieces[7 + next() % 3] : pieces[next() % pieces.size()];
        } else {
          text.push_back(static_cast<char>('a' + next() % 26));
        }
      }
      text.resize(length);
      texts.push_back(text);
    }
  }
  for (const auto& entry :
       std::filesystem::directory_iterator(test::fixturesDir() / "autofix" / "logs")) {
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) texts.push_back(line);
  }
  for (const std::string& text : texts) {
    const std::string expected = "vorher" + dumpJson(Json(text));
    for (size_t shift = 0; shift < 16; ++shift) {
      const std::string memory = std::string(shift, '#') + text;
      const std::string_view placed = std::string_view(memory).substr(shift);
      std::string vectored = "vorher";
      appendJsonString(vectored, placed);
      std::string scalar = "vorher";
      appendJsonStringScalar(scalar, placed);
      ASSERT_EQ(vectored, expected) << shift << " " << ::testing::PrintToString(text);
      ASSERT_EQ(scalar, expected) << shift << " " << ::testing::PrintToString(text);
    }
  }
}

TEST(JsonWriter, NumbersAreWrittenAsDumpWritesThem) {
  for (uint64_t value : {uint64_t{0}, uint64_t{7}, uint64_t{1000}, uint64_t{25000},
                         std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    appendJsonNumber(out, value);
    EXPECT_EQ(out, dumpJson(Json(value)));
  }
}

}  // namespace
}  // namespace anvilo
