/*
 * Reads typed values out of JSON and turns values back into JSON or text. A reader usually gets
 * what jsonAt returned, tests the type first and answers a mismatch with nothing, a fallback or an
 * empty container. Integers from texts and reals go through integerFromText and integerFromReal,
 * so both forms obey the same 64-bit limits. In the other direction jsonScalarText formats single
 * values, with realText for reals, and jsonStringMap uses it for numbers and truth values. No call
 * depends on an earlier one; the one shared object is a constant null.
 */
#include "core/json_utils.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/strings.h"

namespace anvilo {

std::optional<int64_t> integerFromText(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // Needs a digit after the prefix: a bare "0x" stays decimal and fails at the 'x'. "-0x10" reads
  // as -16 because the sign is already off.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  // Parsed unsigned and without the sign, so that the magnitude of the smallest integer, 2^63,
  // fits as well.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Digits must reach the end of the text: "12a" stops at 'a' and gives nothing, as does a number
  // beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto maxValue = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > maxValue + 1) return std::nullopt;
    // 2^63 has no positive int64_t form to negate, so the minimum is returned directly.
    return magnitude == maxValue + 1 ? std::numeric_limits<int64_t>::min()
                                     : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > maxValue) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<int64_t> integerFromReal(double value) {
  // Cut before the range check, because casting a real that does not fit is undefined behaviour.
  // NaN and the infinities stay what they are and fail isfinite.
  double real = std::trunc(value);
  // 2^63 is exactly representable; anything from there on does not fit.
  if (!std::isfinite(real) || real >= 9223372036854775808.0 || real < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(real);
}

// Unlike jsonInt, a text such as "5" gives nothing. Both kinds of number pass through 64 bits
// first, so the int limits are compared without overflow.
std::optional<int> jsonNumberCut(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<int64_t> cut =
      value.is_number_integer() ? jsonInt(value) : integerFromReal(value.get<double>());
  if (!cut || *cut < std::numeric_limits<int>::min() || *cut > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*cut);
}

std::optional<bool> boolFromText(std::string_view text) {
  if (equalsIgnoreCaseAscii(text, "true")) return true;
  if (equalsIgnoreCaseAscii(text, "false")) return false;
  return std::nullopt;
}

namespace {

// Shortest round-trip digits in fixed notation between 1e-6 and 1e21 (always
// with a decimal point), exponential notation outside.
std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // Scientific form without a precision gives the shortest digits that read back as the same
  // value; the rest only moves the decimal point.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, point 4, hence "1234.5". For
  // 0.00001 the point is -4, so four zeros go between "0." and the "1".
  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  if (point > -6 && point <= 21) {
    if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    if (point >= count)
      return sign + digits + std::string(static_cast<size_t>(point - count), '0') + ".0";
    return sign + digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  std::string mantissa = digits.substr(0, 1);
  if (count > 1) mantissa += "." + digits.substr(1);
  // Rebuilding the exponent from the integer drops the padding zero of to_chars: "1e-07" becomes
  // "1e-7".
  return sign + mantissa + "e" + (exponent >= 0 ? "+" : "-") + std::to_string(std::abs(exponent));
}

}  // namespace

const Json& jsonAt(const Json& object, std::string_view key) {
  // Static because a reference to it is returned. A found value is a reference into `object`, so
  // the object must outlive its use.
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it != object.end() ? *it : null;
}

std::optional<std::string> jsonString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (isBlank(text)) return std::nullopt;
  return text;
}

std::string jsonStringOr(const Json& value, std::string_view fallback) {
  auto text = jsonString(value);
  return text ? std::move(*text) : std::string(fallback);
}

std::optional<int64_t> jsonInt(const Json& value) {
  if (value.is_number_integer()) {
    // is_number_integer also holds for unsigned values; above 2^63 - 1 the conversion to int64_t
    // would turn them negative.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) return integerFromReal(value.get<double>());
  if (value.is_string()) return integerFromText(value.get_ref<const std::string&>());
  return std::nullopt;
}

bool jsonBool(const Json& value, bool fallback) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    return boolFromText(value.get_ref<const std::string&>()).value_or(fallback);
  }
  return fallback;
}

std::optional<TimePoint> jsonDate(const Json& value) {
  // Going through jsonString keeps blank texts away from the date parser.
  auto text = jsonString(value);
  return text ? parseIsoDateTime(*text) : std::nullopt;
}

std::vector<std::string> jsonStringList(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<Json> jsonObjectList(const Json& value) {
  std::vector<Json> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_object()) out.push_back(element);
  }
  return out;
}

StringMap jsonStringMap(const Json& value) {
  StringMap out;
  if (!value.is_object()) return out;
  for (const auto& [key, entry] : value.items()) {
    if (entry.is_string()) {
      out.set(key, entry.get<std::string>());
    } else if (entry.is_number() || entry.is_boolean()) {
      out.set(key, jsonScalarText(entry));
    }
  }
  return out;
}

std::string jsonScalarText(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Asked before the signed case, which is true for unsigned values too and would print large ones
  // as negative.
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_number_float()) return realText(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

Json pruneJson(const Json& object) {
  if (!object.is_object()) return object;
  Json out = Json::object();
  for (const auto& [key, value] : object.items()) {
    // Judged on the value as it stands: {"a":{"b":null}} keeps "a", since its object has an entry.
    bool empty = value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
    if (!empty) out[key] = value;
  }
  return out;
}

LineColumn offsetToLineColumn(std::string_view text, size_t offset) {
  LineColumn at;
  size_t end = std::min(offset, text.size());
  for (size_t i = 0; i < end; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      // A lead byte of four (a character outside the basic plane) counts twice.
      at.column += byte >= 0xF0 ? 2 : 1;
    }
  }
  return at;
}

Json toJson(const StringMap& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

std::string jsonErrorMessage(const std::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    // Cuts through the first "] ", the end of the library's prefix; messages of other exceptions
    // pass unchanged.
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

std::string dumpJson(const Json& value, int indent) {
  // The `false` leaves non-ASCII characters unescaped. The library's default error handler would
  // throw on malformed UTF-8.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace anvilo
