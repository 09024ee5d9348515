/*
 * Runs the strict readers over small JSON documents and compares either the value read or the
 * exact text of the error. Small wrappers bring the readers to one signature with the fixed key
 * "k", so one table can hold a reader, its input and its expected result. errorOf catches the
 * std::invalid_argument and hands back its message. NaN and the helpers that build the messages
 * have tests of their own, as they do not fit that table.
 */
#include "core/json_strict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace anvilo {
namespace {

// Every reader as one shape, so a single table covers them all: the value read
// under "k", as JSON text ("null" for nothing).
using Reader = Json (*)(const Json&);

// jsonOrNull turns a missing result into JSON null, which dumps as "null" and so can stand in the
// table like any other value. Lists and objects need no such step: they come back empty when
// nothing was given.
Json text(const Json& json) { return jsonOrNull(strictText(json, "k")); }
Json textOrNull(const Json& json) { return jsonOrNull(strictTextOrNull(json, "k")); }
Json list(const Json& json) { return strictList(json, "k"); }
Json textList(const Json& json) { return strictTextList(json, "k"); }
Json object(const Json& json) { return strictObject(json, "k"); }
Json clampedInt(const Json& json) { return jsonOrNull(strictClampedInt(json, "k")); }
Json checkedInt(const Json& json) { return jsonOrNull(strictCheckedIntOrNull(json, "k")); }

// The message of the invalid_argument `read` throws, or "" when it returns.
template <typename Read>
std::string errorOf(Read read) {
  // An empty result means that `read` returned, so the readers' messages must not be empty for
  // this to work.
  try {
    read();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(JsonStrict, ReadsGivenValuesAndRejectsWrongTypes) {
  struct Case {
    Reader read;
    const char* json;
    const char* expected;  // the value read as JSON text, or the error message
  };
  // The two integer readers part ways at the edges of int64. 9223372036854775808 is 2^63, one
  // above the largest value, and is refused by checkedInt, while clampedInt turns larger numbers
  // into the nearest limit. Both cut fractions toward zero, so -3.9 gives -3 and not -4. In the
  // messages the closing quote is the plain ASCII one, and the comparison is exact.
  const Case cases[] = {
      // Missing, null and a non-object around the key all mean "not given".
      {text, R"({})", "null"},
      {text, R"({"k":null})", "null"},
      {text, R"([])", "null"},
      {text, R"({"k":""})", R"("")"},
      {text, R"({"k":" a "})", R"(" a ")"},
      {text, R"({"k":1})", "„k\" muss ein Text sein."},
      {text, R"({"k":["a"]})", "„k\" muss ein Text sein."},
      {textOrNull, R"({"k":null})", "null"},
      {textOrNull, R"({"k":"a"})", R"("a")"},
      {textOrNull, R"({"k":false})", "„k\" muss ein Text oder null sein."},

      {list, R"({})", "[]"},
      {list, R"({"k":null})", "[]"},
      {list, R"({"k":[1,"a",null]})", R"([1,"a",null])"},
      {list, R"({"k":{}})", "„k\" muss eine Liste sein."},
      {list, R"({"k":"a"})", "„k\" muss eine Liste sein."},
      {textList, R"({"k":null})", "[]"},
      {textList, R"({"k":["a",1,null,"b"]})", R"(["a","b"])"},
      {textList, R"({"k":"a"})", "„k\" muss eine Liste sein."},

      {object, R"({})", "{}"},
      {object, R"({"k":null})", "{}"},
      {object, R"({"k":{"a":1}})", R"({"a":1})"},
      {object, R"({"k":[]})", "„k\" muss ein JSON-Objekt sein."},

      {clampedInt, R"({"k":null})", "null"},
      {clampedInt, R"({"k":-7})", "-7"},
      {clampedInt, R"({"k":3.9})", "3"},
      {clampedInt, R"({"k":-3.9})", "-3"},
      {clampedInt, R"({"k":18446744073709551615})", "9223372036854775807"},
      {clampedInt, R"({"k":1e300})", "9223372036854775807"},
      {clampedInt, R"({"k":-1e300})", "-9223372036854775808"},
      {clampedInt, R"({"k":"4"})", "„k\" muss eine Zahl sein."},
      {clampedInt, R"({"k":true})", "„k\" muss eine Zahl sein."},

      {checkedInt, R"({"k":null})", "null"},
      {checkedInt, R"({"k":-7})", "-7"},
      {checkedInt, R"({"k":-3.9})", "-3"},
      {checkedInt, R"({"k":9223372036854775807})", "9223372036854775807"},
      {checkedInt, R"({"k":-9223372036854775808})", "-9223372036854775808"},
      {checkedInt, R"({"k":9223372036854775808})", "„k\" liegt außerhalb des Zahlenbereichs."},
      {checkedInt, R"({"k":1e300})", "„k\" liegt außerhalb des Zahlenbereichs."},
      {checkedInt, R"({"k":-1e300})", "„k\" liegt außerhalb des Zahlenbereichs."},
      {checkedInt, R"({"k":"4"})", "„k\" muss eine Zahl oder null sein."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json json = Json::parse(c.json);
    std::string result;
    // When the reader throws, the assignment never happens and `result` stays empty, so the next
    // line picks the message instead.
    std::string error = errorOf([&] { result = c.read(json).dump(); });
    EXPECT_EQ(error.empty() ? result : error, c.expected);
  }
}

TEST(JsonStrict, NotANumberIsZeroWhenClampedAndOutOfRangeWhenChecked) {
  // JSON text has no way to write NaN, so the value is built directly instead of parsed.
  // Converting NaN to an integer is undefined in C++, which is why the readers need a defined
  // answer for it: 0 here, an error from the checked one.
  const Json json{{"k", std::nan("")}};
  EXPECT_EQ(strictClampedInt(json, "k"), 0);
  EXPECT_EQ(errorOf([&] { strictCheckedIntOrNull(json, "k"); }),
            "„k\" liegt außerhalb des Zahlenbereichs.");
}

TEST(JsonStrict, ObjectAndTypeMessages) {
  EXPECT_EQ(errorOf([] { requireJsonObject(Json::array(), "Eine Diagnose"); }),
            "Eine Diagnose muss ein JSON-Objekt sein.");
  // Null is refused here, unlike in strictObject, where it counts as not given and yields {}.
  EXPECT_EQ(errorOf([] { requireJsonObject(Json(), "Eine Diagnose"); }),
            "Eine Diagnose muss ein JSON-Objekt sein.");
  EXPECT_EQ(errorOf([] { requireJsonObject(Json::object(), "Eine Diagnose"); }), "");
  // The first argument is put in quotes as a key, whereas requireJsonObject above uses its label
  // unquoted as the start of the sentence.
  EXPECT_EQ(errorOf([] { throwWrongJsonType("failure", "ein JSON-Objekt"); }),
            "„failure\" muss ein JSON-Objekt sein.");
}

}  // namespace
}  // namespace anvilo
