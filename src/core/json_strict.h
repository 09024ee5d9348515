#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// Strict readers for records with a fixed producer, mostly those that only
// travel between our own backend and UI. Both sides are built from the same
// code, so a value of the wrong type is not user input to be forgiven but a
// format error: it throws std::invalid_argument with a message naming the key.
// A missing key and null both mean "not given" and never throw. Records read
// from user files use the lenient readers of core/json_utils.h instead.

// Throws „<key>" muss <kind> sein. (`kind` e.g. "ein Text", "eine Liste").
[[noreturn]] void throwWrongJsonType(std::string_view key, std::string_view kind);

// Throws "<what> muss ein JSON-Objekt sein." unless `json` is an object.
void requireJsonObject(const Json& json, std::string_view what);

// The text under `key`; nothing when missing or null.
std::optional<std::string> strictText(const Json& json, std::string_view key);
// As strictText, for records whose writer puts out null for an unset value:
// the message names null as allowed („<key>" muss ein Text oder null sein.).
std::optional<std::string> strictTextOrNull(const Json& json, std::string_view key);

// The list under `key`; an empty list when missing or null.
const Json& strictList(const Json& json, std::string_view key);
// The texts of the list under `key`; other elements are skipped.
std::vector<std::string> strictTextList(const Json& json, std::string_view key);

// The object under `key`; an empty object when missing or null.
const Json& strictObject(const Json& json, std::string_view key);

// The integer under `key`; nothing when missing or null. A real is truncated
// toward zero; values beyond the 64-bit range are clamped to it and NaN reads
// as 0, so counts from outside never fail on size alone.
std::optional<int64_t> strictClampedInt(const Json& json, std::string_view key);
// The integer under `key` for records whose writer puts out null for an unset
// value; nothing when missing or null. A real is truncated toward zero; a value
// beyond the 64-bit range (NaN included) throws „<key>" liegt außerhalb des
// Zahlenbereichs. A wrong type names null as allowed in its message.
std::optional<int64_t> strictCheckedIntOrNull(const Json& json, std::string_view key);

}  // namespace anvilo
