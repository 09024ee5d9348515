#pragma once

#include <string>
#include <string_view>

namespace anvilo {

// The line without terminal escape sequences (window titles, colours and
// cursor moves, charset selections) and without carriage returns, as tools
// print them for progress output.
std::string stripAnsi(std::string_view line);

// True when the line reads like an error report of a build tool: "error:" at
// the start of a word, the whole words "Error", "ERROR" or "failed", or
// "FAILURE" or "Exception" anywhere. Letter case counts.
bool looksLikeError(std::string_view line);

}  // namespace anvilo
