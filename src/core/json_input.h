#pragma once

#include <cstddef>
#include <string_view>

#include "core/json_utils.h"

namespace anvilo {

// Bounds for JSON that arrives from outside (request bodies).
struct JsonInputLimits {
  // Containers nested deeper than this; the outermost one is at depth 1.
  int maxDepth = 512;
  // Values in the whole document, containers and members included.
  size_t maxValues = size_t{1} << 20;
};

// Parses JSON text from outside into a Json in time and memory linear in the
// text, whatever its shape: Json::parse inserts every member of an ordered
// object with a scan for duplicates, which makes an object of many distinct
// keys quadratic. A repeated key keeps the place of its first occurrence and
// the value of its last, as Json::parse does; members keep their order.
//
// Throws std::invalid_argument (a format error) for anything that is not
// exactly one JSON value: a syntax error, invalid UTF-8, empty text, a number
// beyond the range of a double ("1e400", also an integer that long), nesting
// deeper than `limits.maxDepth` or more than `limits.maxValues` values. The
// message names the byte offset, never the input.
Json parseJsonInput(std::string_view text, JsonInputLimits limits = {});

}  // namespace anvilo
