/*
 * Hides secrets in command lines meant for display, judging by key names as well as by known
 * values. maskSecrets first has maskByKey split the text into shell words and rewrite those that
 * assign to a secret-looking key, then hands the result to SecretMasker with the known values.
 * Words carry their byte offsets, so maskByKey copies whatever it does not mask through unchanged,
 * quoting and spacing included.
 */
#include "core/secret_keys.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/secret_masker.h"
#include "core/shell_quote.h"
#include "core/strings.h"

namespace anvilo {

namespace {

// Bytes outside a–z pass unchanged, so UTF-8 sequences stay intact whatever the locale.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isAlnumAscii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Outside quotes these end a shell word.
bool endsWord(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ';':
    case '&':
    case '|':
    case '(':
    case ')':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

// begin and end are byte offsets into the original text, end exclusive and quotes included: A='b
// c' spans 0 to 7, while its value is the five characters A=b c.
struct ShellWord {
  size_t begin = 0;
  size_t end = 0;
  std::string value;  // after quote removal
};

// The words of a shell text with their places and their unquoted values. Only
// the quoting is undone; expansions stay as written.
std::vector<ShellWord> shellWords(std::string_view text) {
  std::vector<ShellWord> words;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (endsWord(text[i])) {
      ++i;
      continue;
    }
    ShellWord word;
    word.begin = i;
    // Quoted and bare pieces that touch add to the same value, as in the shell, so a key is
    // recognised even when quotes split the word.
    while (i < n && !endsWord(text[i])) {
      const char c = text[i];
      if (c == '\'') {
        const size_t close = text.find('\'', i + 1);
        // A quote that is never closed runs to the end of the text.
        const size_t stop = close == std::string_view::npos ? n : close;
        word.value.append(text.substr(i + 1, stop - i - 1));
        i = stop == n ? n : stop + 1;
      } else if (c == '"') {
        ++i;
        while (i < n && text[i] != '"') {
          // Inside double quotes a backslash escapes only these characters and stays in the value
          // before others. Before a line break both vanish, which joins the lines.
          if (text[i] == '\\' && i + 1 < n &&
              std::string_view("\"\\$`\n").find(text[i + 1]) != std::string_view::npos) {
            if (text[i + 1] != '\n') word.value += text[i + 1];
            i += 2;
          } else {
            word.value += text[i++];
          }
        }
        if (i < n) ++i;  // closing quote
      } else if (c == '\\') {
        if (i + 1 < n && text[i + 1] != '\n') word.value += text[i + 1];
        i += 2;
      } else {
        word.value += c;
        ++i;
      }
    }
    // A backslash as the last character pushes i to n + 1. Without the clamp, maskByKey would call
    // substr beyond the text, which throws.
    word.end = std::min(i, n);
    words.push_back(std::move(word));
  }
  return words;
}

// "KEY=***" for the content of a define whose key looks secret and whose value
// is not blank.
std::optional<std::string> maskedDefine(std::string_view content) {
  // Splits at the first "=", so a value may itself contain "=".
  const size_t equals = content.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  const std::string_view key = content.substr(0, equals);
  if (!looksSecret(key) || isBlank(content.substr(equals + 1))) return std::nullopt;
  return std::string(key) + "=" + std::string(kMaskedValue);
}

bool isVariableName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isAlnumAscii(c) || c == '_'; });
}

// Returns the text that replaces the whole word, or nothing when the word stays as written. The
// masked part is quoted, as a shell would read bare asterisks as a file pattern.
std::optional<std::string> maskedWord(const ShellWord& word, bool afterDartDefineFlag) {
  constexpr std::string_view kDefineFlag = "--dart-define=";
  const std::string_view value = word.value;
  if (afterDartDefineFlag) {
    if (auto masked = maskedDefine(value)) return shQuote(*masked);
    return std::nullopt;
  }
  if (value.starts_with(kDefineFlag)) {
    if (auto masked = maskedDefine(value.substr(kDefineFlag.size()))) {
      return std::string(kDefineFlag) + shQuote(*masked);
    }
    return std::nullopt;
  }
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = value.substr(0, equals);
  if (!isVariableName(name) || !looksSecret(name) || isBlank(value.substr(equals + 1))) {
    return std::nullopt;
  }
  return std::string(name) + "=" + shQuote(kMaskedValue);
}

std::string maskByKey(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  bool afterDartDefineFlag = false;
  for (const ShellWord& word : shellWords(text)) {
    if (auto masked = maskedWord(word, afterDartDefineFlag)) {
      // In "run API_KEY=abc x" the second word spans 4 to 15: "run " is copied, the masked word
      // added, and copying resumes at 15.
      out.append(text.substr(copied, word.begin - copied));
      out.append(*masked);
      copied = word.end;
    }
    // Set after the word is handled, so the flag affects only the word that follows.
    afterDartDefineFlag = word.value == "--dart-define";
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// A marker counts anywhere in the name and in either case, so "apiKey" matches, but so does
// "keyboard".
bool looksSecret(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kMarkers{
      "KEY", "SECRET", "TOKEN",      "PASSWORD", "PASSWD",
      "PWD", "DSN",    "CREDENTIAL", "PRIVATE",  "AUTH"};
  std::string upper(key);
  std::transform(upper.begin(), upper.end(), upper.begin(), upperAscii);
  return std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view marker) {
    return upper.find(marker) != std::string::npos;
  });
}

std::string maskSecrets(std::string_view commandLine,
                        const std::vector<std::string>& secretValues) {
  return SecretMasker(secretValues, SecretMasker::Match::wholeRuns).masked(maskByKey(commandLine));
}

}  // namespace anvilo
