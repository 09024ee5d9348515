#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace anvilo {

// The end of a run's log file as an agent reads it: its last `limit` lines
// joined by line breaks, and when the file holds more, first the line
// "… <n> Zeilen ausgelassen …" with the number left out. Lines end at "\n"
// (the log files hold nothing else: the executor breaks output at "\r" as
// well), a final line break ends the last line and starts no new one, and an
// empty file gives the empty text. None when there is no regular file at the
// path; throws std::system_error when the file cannot be read.
//
// Blocking: reads the whole file once to count its lines (memchr over large
// blocks) and then only the tail, backwards from the end, so a long log
// costs a line count plus the bytes that are answered. Run it on the
// blocking pool. The file may grow meanwhile (a running build): what was
// there when it was opened is read.
std::optional<std::string> readLogTail(const std::filesystem::path& file, size_t limit);

}  // namespace anvilo
