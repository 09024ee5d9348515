/*
 * Reads typed members of a JSON object and throws std::invalid_argument with a German message
 * naming the key when a value has the wrong type. The readers fetch the value through jsonAt and
 * deal with null first, as nullopt or an empty container, so their type checks only see real
 * values. The two integer readers part ways on numbers outside int64_t: one clamps, the other
 * throws.
 */
#include "core/json_strict.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace anvilo {

namespace {

// 2^63 as a double; exactly representable, unlike INT64_MAX.
constexpr double kTwoPow63 = 9223372036854775808.0;

// The kind only words the error: both callers accept null and text alike.
std::optional<std::string> textOfKind(const Json& json, std::string_view key,
                                      std::string_view kind) {
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throwWrongJsonType(key, kind);
  return value.get<std::string>();
}

[[noreturn]] void throwOutOfRange(std::string_view key) {
  throw std::invalid_argument("„" + std::string(key) + "\" liegt außerhalb des Zahlenbereichs.");
}

}  // namespace

void throwWrongJsonType(std::string_view key, std::string_view kind) {
  throw std::invalid_argument("„" + std::string(key) + "\" muss " + std::string(kind) + " sein.");
}

void requireJsonObject(const Json& json, std::string_view what) {
  if (!json.is_object()) {
    throw std::invalid_argument(std::string(what) + " muss ein JSON-Objekt sein.");
  }
}

std::optional<std::string> strictText(const Json& json, std::string_view key) {
  return textOfKind(json, key, "ein Text");
}

std::optional<std::string> strictTextOrNull(const Json& json, std::string_view key) {
  return textOfKind(json, key, "ein Text oder null");
}

const Json& strictList(const Json& json, std::string_view key) {
  // Static because the function returns a reference, and one to a local list would dangle.
  static const Json empty = Json::array();
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return empty;
  if (!value.is_array()) throwWrongJsonType(key, "eine Liste");
  return value;
}

std::vector<std::string> strictTextList(const Json& json, std::string_view key) {
  // Only the container's type is checked here; the elements are left to jsonStringList.
  return jsonStringList(strictList(json, key));
}

const Json& strictObject(const Json& json, std::string_view key) {
  static const Json empty = Json::object();
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return empty;
  if (!value.is_object()) throwWrongJsonType(key, "ein JSON-Objekt");
  return value;
}

std::optional<int64_t> strictClampedInt(const Json& json, std::string_view key) {
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return std::nullopt;
  // Must come before the is_number_integer test, which is also true for unsigned numbers:
  // 9223372036854775808 would turn negative there, while here it becomes 9223372036854775807.
  if (value.is_number_unsigned()) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(std::min(value.get<uint64_t>(), max));
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    // Clamped before the conversion, which would be undefined out of range.
    double number = std::trunc(value.get<double>());
    // NaN would fail both range comparisons below and reach the undefined cast.
    if (std::isnan(number)) return 0;
    if (number >= kTwoPow63) return std::numeric_limits<int64_t>::max();
    if (number <= -kTwoPow63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
  }
  throwWrongJsonType(key, "eine Zahl");
}

std::optional<int64_t> strictCheckedIntOrNull(const Json& json, std::string_view key) {
  const Json& value = jsonAt(json, key);
  if (value.is_null()) return std::nullopt;
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(number);
    }
    throwOutOfRange(key);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    // Fractions are cut toward zero before the range test, so 2.9 gives 2 and -2.9 gives -2. The
    // lower bound is inclusive because -2^63 fits int64_t, the upper one exclusive because 2^63
    // does not.
    double truncated = std::trunc(value.get<double>());
    // NaN fails both comparisons and is out of range too.
    if (truncated >= -kTwoPow63 && truncated < kTwoPow63) return static_cast<int64_t>(truncated);
    throwOutOfRange(key);
  }
  throwWrongJsonType(key, "eine Zahl oder null");
}

}  // namespace anvilo
