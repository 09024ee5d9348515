#include "core/ansi.h"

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

void eraseCarriageReturns(std::string& text) { std::erase(text, '\r'); }

// True when `word` occurs in the line. Looks for its letter at `anchor`, one
// rare in build output, and compares around each find: cheaper than a search
// led by a common first letter.
bool containsWord(std::string_view line, std::string_view word, size_t anchor) {
  for (size_t from = anchor;;) {
    const size_t at = line.find(word[anchor], from);
    if (at == std::string_view::npos) return false;
    if (line.substr(at - anchor, word.size()) == word) return true;
    from = at + 1;
  }
}

}  // namespace

std::string stripAnsi(std::string_view line) {
  // Almost every line of build output is plain text: no regex work for those.
  if (line.find(kEscape) == std::string_view::npos) {
    std::string out(line);
    eraseCarriageReturns(out);
    return out;
  }

  // Each pattern takes a run of adjacent sequences at once, as colour codes
  // come in groups; that saves matches, not changes what is removed.
  // Window titles and other operating-system commands, ended by BEL or ESC "\".
  static const Regex osc(R"((?:\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))+)");
  // Colours, cursor moves and erasures.
  static const Regex csi(R"((?:\x1b\[[0-9;?]*[A-Za-z])+)");
  // Charset and line-attribute selections.
  static const Regex charset(R"((?:\x1b[()#][A-Za-z0-9])+)");

  // The passes run in this order, each over what the previous one left, so that
  // a sequence split by another one is still caught. A pass whose introducer is
  // absent is skipped.
  std::string text(line);
  if (text.find("\x1b]") != std::string::npos) text = removeAll(osc, text);
  if (text.find("\x1b[") != std::string::npos) text = removeAll(csi, text);
  if (text.find(kEscape) != std::string::npos) text = removeAll(charset, text);
  eraseCarriageReturns(text);
  return text;
}

bool looksLikeError(std::string_view line) {
  // Every match holds "E" (Error, ERROR, Exception), "F" (FAILURE), "error:"
  // or "failed"; lines without any of them, nearly all, skip the pattern.
  auto holds = [line](char c) { return line.find(c) != std::string_view::npos; };
  if (!holds('E') && !holds('F') && !containsWord(line, "error:", 5) &&
      !containsWord(line, "failed", 0)) {
    return false;
  }
  // "\b" is ASCII as in ECMAScript: "xerror:", "errors" and "failedTask" do not count.
  static const Regex pattern(R"(\berror:|\b(?:Error|ERROR|failed)\b|FAILURE|Exception)");
  return pattern.search(line);
}

}  // namespace anvilo
