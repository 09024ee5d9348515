#pragma once

#include <string>
#include <string_view>

namespace anvilo {

// True when the word can stand bare in a POSIX shell command: it is not empty,
// consists only of A–Z, a–z, 0–9 and "_@%+=:,./-", and does not begin with "="
// (zsh expands a leading "=word" to the path of the command "word").
bool isShellSafe(std::string_view word);

// The word as one shell word: bare when isShellSafe, '' when empty, otherwise in
// single quotes with every single quote inside written as '\''.
std::string shQuote(std::string_view word);

}  // namespace anvilo
