#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/string_map.h"

namespace anvilo {

// Keeps key order, integers apart from reals, and writes reals as "5.0".
using Json = nlohmann::ordered_json;

// The value under `key` of an object; null when the key is missing or the value
// is no object. The lenient readers below take what this returns.
const Json& jsonAt(const Json& object, std::string_view key);

// Lenient readers: none of them throws; each falls back as documented.

// A text with at least one non-blank character, returned untrimmed; else nothing.
std::optional<std::string> jsonString(const Json& value);
std::string jsonStringOr(const Json& value, std::string_view fallback);
// An integer; a real truncated toward zero; a text holding an integer (optional
// sign, decimal digits or "0x" and hex digits, blanks around allowed).
std::optional<int64_t> jsonInt(const Json& value);
// A truth value, or the text "true"/"false" in any letter case; else `fallback`.
bool jsonBool(const Json& value, bool fallback = false);

// The rules above for one kind of value, for readers that parse with another
// library and must read exactly as these do.
// jsonInt of a text: optional sign, decimal digits or "0x" and hex digits,
// blanks around allowed.
std::optional<int64_t> integerFromText(std::string_view text);
// jsonInt of a real: truncated toward zero; nothing outside the integer range.
std::optional<int64_t> integerFromReal(double value);
// A JSON number cut towards zero to an int; none for anything else or out of
// the int range (the lenient readers' "any number cut to an integer").
std::optional<int> jsonNumberCut(const Json& value);
// jsonBool of a text: "true" or "false" in any letter case.
std::optional<bool> boolFromText(std::string_view text);
// A text that reads as an ISO 8601 date and time.
std::optional<TimePoint> jsonDate(const Json& value);
// The texts of a list, in order; other elements are skipped.
std::vector<std::string> jsonStringList(const Json& value);
// The objects of a list, in order; other elements are skipped.
std::vector<Json> jsonObjectList(const Json& value);
// Entries with a text, number or truth value (numbers and truth values as their
// text form); nulls, lists and objects are dropped. Source order.
StringMap jsonStringMap(const Json& value);

// The text form of a JSON number or truth value as users and scripts see it:
// 1, 2.5, 5.0, 1e+21, true.
std::string jsonScalarText(const Json& value);

// A copy of the object without its top-level entries that are null, an empty
// list or an empty object. Nested values, "", false and 0 stay.
Json pruneJson(const Json& object);

struct LineColumn {
  int line = 1;
  int column = 1;
  bool operator==(const LineColumn&) const = default;
};

// Line and column (from 1) of a byte offset in a UTF-8 text, as an editor shows
// them: a line feed starts a new line, every other character (carriage return
// included) is one column, or two for characters beyond the basic plane.
// An offset past the end counts the whole text.
LineColumn offsetToLineColumn(std::string_view text, size_t offset);

Json toJson(const StringMap& map);

// An optional value for a writer: the value, or null (which pruneJson drops).
template <typename T>
Json jsonOrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}
// A flag that writers put out only when it is set.
inline Json trueOrNull(bool flag) { return flag ? Json(true) : Json(); }
// Times are written in the one text form of formatIsoDateTime.
inline Json jsonOrNull(const std::optional<TimePoint>& value) {
  return value ? Json(formatIsoDateTime(*value)) : Json();
}

// The text of a JSON library error without its "[json.exception.…] " prefix.
std::string jsonErrorMessage(const std::exception& error);

// JSON text of a value (compact, or indented by `indent` spaces). Invalid UTF-8
// in texts, as in raw tool output, is replaced instead of failing the write.
std::string dumpJson(const Json& value, int indent = -1);

}  // namespace anvilo
