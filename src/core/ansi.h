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

// What the executor asks of every line of output, found in one pass over it.
struct LineMarks {
  bool looksLikeError = false;  // as looksLikeError(line)
  // The line holds "Built" or "ANVILO_ARTIFACT": only such a line can name an
  // artifact (the keywords the artifact patterns need).
  bool artifactKeyword = false;
};
LineMarks markLine(std::string_view line);

}  // namespace anvilo
