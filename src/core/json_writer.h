#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace anvilo {

// Pieces of JSON text written straight into a buffer, for documents built
// many times a second (the "log" events) where a Json tree per document would
// cost more than the text itself. Each writes exactly what dumpJson writes
// for the same value, so that readers cannot tell the two apart.

// The text as a JSON string, quotes included: '"', '\' and the control
// characters below 0x20 escaped (the short forms \b \f \n \r \t where there
// is one, else \u00xx in lower-case hex), everything else as it is;
// malformed UTF-8 replaced by U+FFFD as dumpJson does.
void appendJsonString(std::string& out, std::string_view text);
// The same without vector instructions, as it runs where there are none; for
// comparing the two.
void appendJsonStringScalar(std::string& out, std::string_view text);

// A whole number in decimal.
void appendJsonNumber(std::string& out, uint64_t value);

}  // namespace anvilo
