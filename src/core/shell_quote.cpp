/*
 * Lets a word stand bare only if its characters are on a short allow list, and otherwise wraps it
 * in single quotes so the shell takes it literally.
 */
#include "core/shell_quote.h"

namespace anvilo {

namespace {

bool isBareCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isShellSafe(std::string_view word) {
  if (word.empty() || word.front() == '=') return false;
  for (char c : word) {
    if (!isBareCharacter(c)) return false;
  }
  return true;
}

std::string shQuote(std::string_view word) {
  if (word.empty()) return "''";
  if (isShellSafe(word)) return std::string(word);
  std::string out;
  out.reserve(word.size() + 2);
  out += '\'';
  for (char c : word) {
    if (c == '\'') {
      // Single quotes know no escape, so the quoting is closed, an escaped quote added and quoting
      // reopened: don't becomes 'don'\''t'.
      out += R"('\'')";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace anvilo
