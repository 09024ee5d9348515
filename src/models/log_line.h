#pragma once

#include <string_view>

namespace anvilo {

// The stream of a log line. Its tag is both the JSON value and the tag in log
// files. (The members cannot be called stdout/stderr: those are C macros.)
enum class LogStream { stdOut, stdErr, system };

// "out", "err", "av".
std::string_view tag(LogStream stream);
// An unknown tag reads as standard output.
LogStream logStreamFromTag(std::string_view tag);

}  // namespace anvilo
