#include "core/ansi.h"

#include <array>
#include <cstring>

#include "core/regex.h"

namespace anvilo {

namespace {

constexpr char kEscape = '\x1b';

// Removes every match of `pattern`; none of the patterns can match empty text.
std::string removeAll(const Regex& pattern, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  while (auto match = pattern.find(text, copied)) {
    out.append(text.substr(copied, match->position() - copied));
    copied = match->end();
  }
  out.append(text.substr(copied));
  return out;
}

// Removes every sequence ESC, `introducer`, then whatever `body` takes, then
// one byte `final` accepts; a start without its end stays. As the regex
// (?:\x1b<introducer><body>*<final>)+ would remove: the body and the final
// byte never hold an ESC, so no sequence can begin inside another one.
template <typename Introducer, typename Body, typename Final>
std::string removeSequences(std::string_view text, Introducer introducer, Body body, Final final) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find(kEscape); at != std::string_view::npos;
       at = text.find(kEscape, at + 1)) {
    if (at + 1 >= text.size() || !introducer(text[at + 1])) continue;
    size_t end = at + 2;
    while (end < text.size() && body(text[end])) ++end;
    if (end >= text.size() || !final(text[end])) continue;
    out.append(text.substr(copied, at - copied));
    copied = end + 1;
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Colours, cursor moves and erasures: ESC "[" [0-9;?]* [A-Za-z].
std::string removeControlSequences(std::string_view text) {
  return removeSequences(
      text, [](char c) { return c == '['; },
      [](char c) { return isAsciiDigit(c) || c == ';' || c == '?'; }, isAsciiLetter);
}

// Charset and line-attribute selections: ESC [()#] [A-Za-z0-9].
std::string removeCharsetSelections(std::string_view text) {
  return removeSequences(
      text, [](char c) { return c == '(' || c == ')' || c == '#'; }, [](char) { return false; },
      [](char c) { return isAsciiLetter(c) || isAsciiDigit(c); });
}

void eraseCarriageReturns(std::string& text) { std::erase(text, '\r'); }

// A word character as "\b" sees it: ASCII only.
bool isWordByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

// Sixteen bytes at once, as SSE2 and NEON hold them.
using Bytes = unsigned char __attribute__((vector_size(16)));

Bytes load(const char* p) {
  Bytes bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return bytes;
}

// What comparing them gives: all ones in the bytes that are equal.
using Mask = signed char __attribute__((vector_size(16)));

bool anySet(Mask mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Every error word holds one of these runs of adjacent bytes: "r:" (error:),
// "Err" (Error), "RR" (ERROR), "fai" (failed), "FAI" (FAILURE), "xce"
// (Exception); the artifact keywords hold "Bu" (Built) and "_A"
// (ANVILO_ARTIFACT). Nearly no build line holds any; those starting in
// sixteen bytes are looked for at once (`p` must have eighteen).
struct MarkHits {
  Mask error;
  Mask artifact;
};

MarkHits marksAt(const char* p) {
  const Bytes first = load(p);
  const Bytes second = load(p + 1);
  const Bytes third = load(p + 2);
  const Mask error =
      ((first == 'r') & (second == ':')) | ((first == 'E') & (second == 'r') & (third == 'r')) |
      ((first == 'R') & (second == 'R')) | ((first == 'f') & (second == 'a') & (third == 'i')) |
      ((first == 'F') & (second == 'A') & (third == 'I')) |
      ((first == 'x') & (second == 'c') & (third == 'e'));
  const Mask artifact = ((first == 'B') & (second == 'u')) | ((first == '_') & (second == 'A'));
  return {error, artifact};
}

// Which of the two kinds of run the line holds: only then does it get the
// exact check of that kind.
struct MayHold {
  bool errorWord = false;
  bool artifactKeyword = false;
};

template <bool kArtifacts>
MayHold mayHold(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  Mask error{};
  Mask artifact{};
  for (; left >= 18; p += 16, left -= 16) {
    const MarkHits hits = marksAt(p);
    error |= hits.error;
    if constexpr (kArtifacts) {
      artifact |= hits.artifact;
    } else if (anySet(error)) {
      return {true, false};
    }
  }
  if (left >= 2 && line.size() >= 18) {
    // The rest of a long line: the last eighteen bytes, some of them looked
    // at before, hold every run that starts before the last two; a run that
    // starts there can only be a pair.
    const char* last = line.data() + line.size() - 18;
    const MarkHits hits = marksAt(last);
    error |= hits.error;
    artifact |= hits.artifact;
    const char a = last[16];
    const char b = last[17];
    if ((a == 'r' && b == ':') || (a == 'R' && b == 'R')) error[0] = -1;
    if ((a == 'B' && b == 'u') || (a == '_' && b == 'A')) artifact[0] = -1;
  } else if (left >= 2) {
    // The rest, padded with zero bytes, which belong to no run.
    char tail[32] = {};
    std::memcpy(tail, p, left);
    const MarkHits hits = marksAt(tail);
    error |= hits.error;
    artifact |= hits.artifact;
  }
  return {anySet(error), kArtifacts && anySet(artifact)};
}

// Whether `word` occurs with a word boundary before it and, when `after`,
// after it too.
bool holdsWord(std::string_view line, std::string_view word, bool after) {
  for (size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    const size_t end = at + word.size();
    if (at > 0 && isWordByte(line[at - 1])) continue;
    if (after && end < line.size() && isWordByte(line[end])) continue;
    return true;
  }
  return false;
}

}  // namespace

std::string stripAnsi(std::string_view line) {
  // Almost every line of build output is plain text: nothing to remove there.
  if (line.find(kEscape) == std::string_view::npos) {
    std::string out(line);
    eraseCarriageReturns(out);
    return out;
  }

  // Window titles and other operating-system commands, ended by BEL or ESC "\".
  // Rare, and their text may hold any character, so the regex keeps them.
  static const Regex osc(R"((?:\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))+)");

  // The passes run in this order, each over what the previous one left, so that
  // a sequence split by another one is still caught. A pass whose introducer is
  // absent is skipped.
  // The first pass that acts reads the line itself, so that the line is not
  // copied only to be rewritten.
  std::string text;
  std::string_view left = line;
  if (left.find("\x1b]") != std::string_view::npos) {
    text = removeAll(osc, left);
    left = text;
  }
  if (left.find("\x1b[") != std::string_view::npos) {
    text = removeControlSequences(left);
    left = text;
  }
  if (left.find(kEscape) != std::string_view::npos) {
    text = removeCharsetSelections(left);
    left = text;
  }
  if (left.data() != text.data()) text = std::string(left);
  eraseCarriageReturns(text);
  return text;
}

namespace {

// The exact check behind the runs.
bool holdsErrorWord(std::string_view line) {
  // "\b" as in ECMAScript, ASCII only: "xerror:", "errors" and "failedTask" do not count.
  return line.find("FAILURE") != std::string_view::npos ||
         line.find("Exception") != std::string_view::npos || holdsWord(line, "error:", false) ||
         holdsWord(line, "Error", true) || holdsWord(line, "ERROR", true) ||
         holdsWord(line, "failed", true);
}

}  // namespace

bool looksLikeError(std::string_view line) {
  return mayHold<false>(line).errorWord && holdsErrorWord(line);
}

LineMarks markLine(std::string_view line) {
  const MayHold may = mayHold<true>(line);
  LineMarks marks;
  marks.looksLikeError = may.errorWord && holdsErrorWord(line);
  marks.artifactKeyword =
      may.artifactKeyword && (line.find("Built") != std::string_view::npos ||
                              line.find("ANVILO_ARTIFACT") != std::string_view::npos);
  return marks;
}

}  // namespace anvilo
