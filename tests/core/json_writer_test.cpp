#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/json_utils.h"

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
