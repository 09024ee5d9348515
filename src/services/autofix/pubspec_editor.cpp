/*
 * Finds and edits dependency entries of a pubspec line by line, without a YAML parser, and answers
 * questions about version constraints. An edit looks up the entry with `dependencies`, builds a
 * new line and swaps it in by its index, so the other lines keep their text. On the version side
 * `compare` is the base: `allows` tests a version against a constraint with it, and `intersects`
 * tries one candidate from `lowerBound` on both constraints. Nothing is kept between calls except
 * the compiled patterns.
 */
#include "services/autofix/pubspec_editor.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/regex.h"
#include "core/strings.h"

namespace anvilo {

namespace {

// Exactly two spaces of indent are required, so nested lines such as "    sdk: flutter" do not
// match. Groups are name, value and comment: "  http: ^1.0.0  # note" gives "http", "^1.0.0" and
// "# note". The lazy value leaves trailing blanks out.
const Regex& entryPattern() {
  static const Regex pattern(R"(^  ([A-Za-z0-9_]+):[ \t]*(.*?)[ \t]*(#.*)?$)");
  return pattern;
}

// `replaced` must be an index into this same split of the text. Newlines go only between lines, so
// none is added at the end.
std::string joinLines(const std::vector<std::string_view>& lines, size_t replaced,
                      const std::string& with) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += i == replaced ? std::string_view(with) : lines[i];
  }
  return out;
}

std::string unquote(std::string_view value) {
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  if (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
  // Emptiness is tested again because a lone quote character is already used up by the line
  // before.
  if (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
  return std::string(value);
}

// Eighteen digits always fit into int64_t, so the sum cannot overflow. Longer, empty or
// non-numeric parts count as 0.
int64_t numberOr0(std::string_view part) {
  if (part.empty() || part.size() > 18) return 0;
  int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Missing parts stay 0 and further ones are ignored: "1.2" gives 1, 2, 0.
std::array<int64_t, 3> firstThree(std::string_view version) {
  std::array<int64_t, 3> numbers{};
  std::vector<std::string_view> parts = splitViews(version, '.');
  for (size_t i = 0; i < 3 && i < parts.size(); ++i) numbers[i] = numberOr0(parts[i]);
  return numbers;
}

// Without the character, find returns npos and substr yields the whole text.
std::string_view before(std::string_view text, char c) { return text.substr(0, text.find(c)); }

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

}  // namespace

PubspecDependencies PubspecEditor::dependencies(std::string_view text) {
  static const std::array<std::string_view, 3> sections{"dependencies", "dev_dependencies",
                                                        "dependency_overrides"};
  PubspecDependencies found;
  std::optional<std::string_view> section;
  std::vector<std::string_view> lines = splitViews(text, '\n');
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string_view line = lines[index];
    // An unindented line that is no comment starts a new top-level key and so ends the current
    // section. Blank lines and comments leave the section open.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '#') {
      std::string_view key = trim(before(line, ':'));
      auto it = std::find(sections.begin(), sections.end(), key);
      section = it == sections.end() ? std::nullopt : std::optional<std::string_view>(*it);
      continue;
    }
    if (!section) continue;
    auto match = entryPattern().find(line);
    if (!match) continue;
    std::string name(match->str(1));
    PubspecDependency dependency{.lineIndex = index, .line = std::string(line)};
    // An entry whose value follows on nested lines keeps no constraint; it is listed, but
    // setConstraint and rename refuse it.
    if (!match->str(2).empty()) dependency.constraint = unquote(match->str(2));
    auto existing = std::find_if(found.begin(), found.end(),
                                 [&](const auto& entry) { return entry.first == name; });
    if (existing == found.end()) {
      found.emplace_back(std::move(name), std::move(dependency));
    } else if (*section != "dependency_overrides") {
      existing->second = std::move(dependency);
    }
  }
  return found;
}

// The pointer refers into the given list, so callers keep that list alive while they use it.
const PubspecDependency* PubspecEditor::find(const PubspecDependencies& dependencies,
                                             std::string_view name) {
  auto it = std::find_if(dependencies.begin(), dependencies.end(),
                         [&](const auto& entry) { return entry.first == name; });
  return it == dependencies.end() ? nullptr : &it->second;
}

std::optional<std::string> PubspecEditor::setConstraint(std::string_view text,
                                                        std::string_view name,
                                                        std::string_view constraint) {
  PubspecDependencies all = dependencies(text);
  const PubspecDependency* dependency = find(all, name);
  if (dependency == nullptr || !dependency->constraint) return std::nullopt;
  // The stored line is matched again only to recover its comment: "  http: ^1.0.0   # keep" set to
  // "^2.0.0" becomes "  http: ^2.0.0 # keep".
  auto match = entryPattern().find(dependency->line);
  std::string line = "  " + std::string(name) + ": " + quote(constraint);
  if (match && match->matched(3)) line += " " + std::string(match->str(3));
  return joinLines(splitViews(text, '\n'), dependency->lineIndex, line);
}

// Puts the new entry on the old one's line, so it stays in the same section. The line is built
// from name and constraint alone, without the old trailing comment.
std::optional<std::string> PubspecEditor::rename(std::string_view text, std::string_view from,
                                                 std::string_view to, std::string_view constraint) {
  PubspecDependencies all = dependencies(text);
  const PubspecDependency* dependency = find(all, from);
  if (dependency == nullptr || !dependency->constraint) return std::nullopt;
  std::string line = "  " + std::string(to) + ": " + quote(constraint);
  return joinLines(splitViews(text, '\n'), dependency->lineIndex, line);
}

// Numbers decide first; with equal numbers a pre-release ranks below the release, so "1.2.0-beta"
// is less than "1.2.0". Two pre-releases of the same numbers compare as equal.
int PubspecEditor::compare(std::string_view a, std::string_view b) {
  std::array<int64_t, 3> x = firstThree(before(before(a, '+'), '-'));
  std::array<int64_t, 3> y = firstThree(before(before(b, '+'), '-'));
  for (size_t i = 0; i < 3; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  bool preA = contains(a, '-');
  bool preB = contains(b, '-');
  if (preA == preB) return 0;
  return preA ? -1 : 1;
}

// "^1.2.0" gives "1.2.0", ">=1.0.0 <2.0.0" gives "1.0.0" and a plain "1.4.2" gives itself.
// Constraints without a lower end, such as "any" or "<2.0.0", give "0.0.0".
std::string PubspecEditor::lowerBound(std::string_view constraint) {
  static const Regex comparison(R"(>=?\s*([\w.+-]+))");
  static const Regex bare(R"(^\d+\.\d+)");
  std::string_view text = trim(constraint);
  if (text.starts_with("^")) return std::string(trim(text.substr(1)));
  if (auto match = comparison.find(text)) return std::string(match->str(1));
  if (bare.search(text)) return std::string(text);
  return "0.0.0";
}

bool PubspecEditor::allows(std::string_view constraint, std::string_view version) {
  static const Regex conditions(R"((>=|<=|>|<)\s*([\w.+-]+))");
  std::string_view text = trim(constraint);
  if (text.empty() || text == "any") return true;
  if (text.starts_with("^")) {
    std::string_view base = trim(text.substr(1));
    std::array<int64_t, 3> parts{};
    std::vector<std::string_view> pieces = splitViews(base, '.');
    for (size_t i = 0; i < 3 && i < pieces.size(); ++i)
      parts[i] = numberOr0(before(pieces[i], '-'));
    std::string upper;
    // The first non-zero number sets the upper end: "^1.2.3" stops below 2.0.0, "^0.3.1" below
    // 0.4.0 and "^0.0.4" below 0.0.5.
    if (parts[0] >= 1) {
      upper = std::to_string(parts[0] + 1) + ".0.0";
    } else if (parts[1] >= 1) {
      upper = "0." + std::to_string(parts[1] + 1) + ".0";
    } else {
      upper = "0.0." + std::to_string(parts[2] + 1);
    }
    return compare(version, base) >= 0 && compare(version, upper) < 0;
  }
  std::vector<RegexMatch> matches = conditions.findAll(text);
  // Without an operator the text is a single version that must compare as equal.
  if (matches.empty()) return compare(version, text) == 0;
  // All conditions must hold: ">=1.0.0 <2.0.0" allows 1.5.0 but not 2.0.0.
  return std::all_of(matches.begin(), matches.end(), [&](const RegexMatch& m) {
    int order = compare(version, m.str(2));
    std::string_view op = m.str(1);
    if (op == ">=") return order >= 0;
    if (op == ">") return order > 0;
    if (op == "<=") return order <= 0;
    return order < 0;
  });
}

bool PubspecEditor::intersects(std::string_view a, std::string_view b) {
  std::string lowA = lowerBound(a);
  std::string lowB = lowerBound(b);
  // The higher lower bound is the candidate. For "^1.2.0" and ">=1.5.0 <3.0.0" it is 1.5.0, which
  // both allow; for "^1.2.0" and "^2.0.0" it is 2.0.0, which the first refuses.
  const std::string& candidate = compare(lowA, lowB) >= 0 ? lowA : lowB;
  return allows(a, candidate) && allows(b, candidate);
}

std::string PubspecEditor::quote(std::string_view constraint) {
  // In YAML an unquoted value starting with ">" would open a folded block, so ranges are quoted
  // while "^1.2.0" stays bare.
  bool needsQuotes = constraint.find_first_of(" <>") != std::string_view::npos;
  return needsQuotes ? "\"" + std::string(constraint) + "\"" : std::string(constraint);
}

}  // namespace anvilo
