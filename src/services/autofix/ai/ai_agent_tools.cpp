#include "services/autofix/ai/ai_agent_tools.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/file_io.h"
#include "core/on_pool.h"
#include "core/regex.h"
#include "core/secret_keys.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "services/autofix/project_files.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutside = "Nur Dateien im Projekt und in dessen Paketen sind lesbar.";
constexpr std::string_view kCredentials =
    "Diese Datei enthält Zugangsdaten und wird nicht gelesen.";

fs::path withoutTrailingSeparator(fs::path path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    return path.parent_path();
  }
  return path;
}

std::string textOf(const Json& input, std::string_view key, std::string_view fallback = "") {
  const Json& value = jsonAt(input, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string(fallback);
  return jsonScalarText(value);
}

// The first `limit` characters (code points) of a UTF-8 text, or none when
// it has no more.
std::optional<std::string> cutAtCharacters(const std::string& text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return text.substr(0, i);
    ++characters;
  }
  return std::nullopt;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool anyRootHolds(const std::vector<ReadableRoot>& roots, const fs::path& path, bool canonical) {
  return std::any_of(roots.begin(), roots.end(), [&](const ReadableRoot& root) {
    return pathWithin(canonical ? root.canonical : root.lexical, path);
  });
}

// --- Masking -------------------------------------------------------------

constexpr std::string_view kMask = "***";

// The secret-line pattern over a whole text (multi-line), exactly as the
// masking of the tools was first specified; the passes below widen it.
const Regex& secretLinePattern() {
  static const Regex pattern(
      R"re(^(\s*[\w.\-]*(?:password|passwd|secret|token|api[_-]?key|private[_-]?key)[\w.\-]*\s*[=:]\s*)(.+)$)re",
      RegexOptions{.caseInsensitive = true, .multiLine = true});
  return pattern;
}

// The same on the text of one line (after a log line's time and stream).
const Regex& lineStartPattern() {
  static const Regex pattern(
      R"re(^(\s*[\w.\-]*(?:password|passwd|secret|token|api[_-]?key|private[_-]?key)[\w.\-]*[ \t]*[=:][ \t]*)(\S.*)$)re",
      RegexOptions{.caseInsensitive = true});
  return pattern;
}

// A key/value pair anywhere in a line: the key (quoted or not) names a
// secret; "=" or ":", or blanks before a quoted value; the value quoted or
// up to a blank or a closing bracket.
const Regex& pairPattern() {
  static const Regex pattern(
      R"re((["']?)\b([\w.\-]*(?:password|passwd|pwd|secret|token|api[_-]?key|private[_-]?key|access[_-]?key|credential)[\w.\-]*)\1([ \t]*[=:][ \t]*|[ \t]+(?=["']))("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|[^\s,;)}\]"']+))re",
      RegexOptions{.caseInsensitive = true});
  return pattern;
}

const Regex& bearerPattern() {
  static const Regex pattern(R"re(\b(Bearer[ \t]+)([A-Za-z0-9._~+/=\-]{8,}))re",
                             RegexOptions{.caseInsensitive = true});
  return pattern;
}

// A define as one word, double-quoted, single-quoted or bare: name and value
// in groups 1 and 2, 3 and 4, or 5 and 6.
const Regex& dartDefinePattern() {
  static const Regex pattern(
      R"re(--dart-define(?:=|[ \t]+)(?:"([A-Za-z_]\w*)=([^"\n]*)"|'([A-Za-z_]\w*)=([^'\n]*)'|([A-Za-z_]\w*)=([^\s"']*)))re");
  return pattern;
}

const Regex& pemPattern() {
  static const Regex pattern(
      R"re(-----BEGIN ([A-Z0-9 ]*PRIVATE KEY[A-Z ]*)-----.*?(?:(-----END \1-----)|$))re",
      RegexOptions{.dotAll = true});
  return pattern;
}

const Regex& logPrefixPattern() {
  static const Regex pattern(R"re(^\d{2}:\d{2}:\d{2}\.\d{3} \[(?:out|err|av)\] )re");
  return pattern;
}

// `match` with group `group` replaced by the mask; the rest as it was.
std::string maskGroup(const RegexMatch& match, size_t group) {
  std::string whole(match.str(0));
  const size_t at = match.position(group) - match.position(0);
  whole.replace(at, match.length(group), kMask);
  return whole;
}

std::string maskQuotedValue(const RegexMatch& match) {
  const std::string_view value = match.str(4);
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'');
  if (quoted && value.size() == 2) return std::string(match.str(0));  // empty: nothing to hide
  std::string whole(match.str(0));
  const size_t at = match.position(4) - match.position(0);
  if (quoted) {
    whole.replace(at + 1, value.size() - 2, kMask);
  } else {
    whole.replace(at, value.size(), kMask);
  }
  return whole;
}

std::string redactLine(std::string_view line) {
  size_t contentStart = 0;
  if (std::optional<RegexMatch> prefix = logPrefixPattern().find(line)) {
    contentStart = prefix->end();
  }
  std::string content(line.substr(contentStart));
  if (lineStartPattern().search(content)) {
    content = lineStartPattern().replaceAll(
        content, [](const RegexMatch& match) { return maskGroup(match, 2); });
  }
  content = pairPattern().replaceAll(content, maskQuotedValue);
  content = bearerPattern().replaceAll(content,
                                       [](const RegexMatch& match) { return maskGroup(match, 2); });
  content = dartDefinePattern().replaceAll(content, [](const RegexMatch& match) {
    const size_t name = match.matched(1) ? 1 : match.matched(3) ? 3 : 5;
    if (!looksSecret(match.str(name)) || match.length(name + 1) == 0) {
      return std::string(match.str(0));
    }
    return maskGroup(match, name + 1);
  });
  return std::string(line.substr(0, contentStart)) + content;
}

std::string wholeTextMasked(std::string_view text) {
  // Every line of a private key's body becomes "***", so the text keeps its
  // line numbers (the search reports them).
  std::string masked = pemPattern().replaceAll(text, [](const RegexMatch& match) {
    const std::string_view block = match.str(0);
    const size_t bodyStart = block.find('\n');
    if (bodyStart == std::string_view::npos) return std::string(block);
    const bool ended = match.matched(2);
    const size_t bodyEnd = ended ? block.rfind('\n') : block.size();
    std::string result(block.substr(0, bodyStart));
    for (std::string_view line : splitLines(block.substr(bodyStart + 1, bodyEnd - bodyStart - 1))) {
      result += '\n';
      result += line.empty() ? std::string_view() : kMask;
    }
    if (ended) {
      result += '\n';
      result += block.substr(bodyEnd + 1);
    }
    return result;
  });
  masked = secretLinePattern().replaceAll(
      masked, [](const RegexMatch& match) { return maskGroup(match, 2); });
  return masked;
}

// The masking of every pattern over the whole text, then over every line.
std::string redactFully(std::string_view text) {
  const std::string masked = wholeTextMasked(text);
  std::string result;
  result.reserve(masked.size());
  size_t start = 0;
  while (start <= masked.size()) {
    size_t end = masked.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = masked.size();
    result += redactLine(std::string_view(masked).substr(start, end - start));
    if (last) break;
    result += '\n';
    start = end + 1;
  }
  return result;
}

// --- Where the masking can change a text ---------------------------------
//
// Every masking pattern needs a word in the line it changes: a secret's name
// (followed, past the rest of the key, by "=", ":" or a quoted value),
// "Bearer" or "--dart-define"; the pass over the whole text needs a private
// key's PEM header, or a secret's name with "=" or ":" after blanks and line
// breaks. A line without them leaves the masking as it came, so the masking
// (and the search, which reads every project file through it) runs its
// patterns on those few lines only. Letter case is ASCII's: a text with a
// letter that PCRE2 folds onto one of these words (the Kelvin sign, the long
// s, the dotted and dotless i) goes through every pattern.

bool keyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool startsWithWord(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The length of the secret's name that starts at `at`, or 0.
size_t secretWordAt(std::string_view text, size_t at) {
  switch (text[at]) {
    case 'p':
    case 'P':
      if (startsWithWord(text, at, "passw")) return 5;
      return startsWithWord(text, at, "pwd") ? 3 : 0;
    case 's':
    case 'S':
      return startsWithWord(text, at, "secret") ? 6 : 0;
    case 't':
    case 'T':
      return startsWithWord(text, at, "token") ? 5 : 0;
    case 'k':
    case 'K':
      return startsWithWord(text, at, "key") ? 3 : 0;
    case 'c':
    case 'C':
      return startsWithWord(text, at, "credential") ? 10 : 0;
    default:
      return 0;
  }
}

struct MaskingSpots {
  // A letter that folds onto a word: only all patterns tell.
  bool foldedLetter = false;
  // The pass over the whole text may change it.
  bool wholeText = false;
  // Offsets in lines that a line pattern may change, ascending.
  std::vector<size_t> lines;
};

// Where in the 16 bytes at `p` a word may have its letter pair: one that
// each word has near its start ("ke" of token and key, "cr" of secret and
// credential, "sw" of passw, "pw" of pwd, "be" of bearer, "--" of
// --dart-define; ASCII case folded by setting 0x20), or a byte above 0x7F
// (the folding letters). Sets `lanes[i]` for such a byte and tells whether
// there is one. Reads `p[16]` too. Most of a source file has none, so the
// words are looked for in few places.
bool pairLanes(const char* p, uint8_t (&lanes)[16]) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes here;
  Bytes next;
  std::memcpy(&here, p, sizeof here);
  std::memcpy(&next, p + 1, sizeof next);
  const Bytes fold = Bytes{} + 0x20;
  const Bytes lower = here | fold;
  const Bytes lowerNext = next | fold;
  const auto is = [](const Bytes& bytes, char c) { return bytes == (Bytes{} + uint8_t(c)); };
  const auto hit = (is(lower, 'k') & is(lowerNext, 'e')) | (is(lower, 'c') & is(lowerNext, 'r')) |
                   (is(lower, 's') & is(lowerNext, 'w')) | (is(lower, 'p') & is(lowerNext, 'w')) |
                   (is(lower, 'b') & is(lowerNext, 'e')) | (is(lower, '-') & is(lowerNext, '-')) |
                   (here >= (Bytes{} + 0x80));
  uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof halves);
  if ((halves[0] | halves[1]) == 0) return false;
  std::memcpy(lanes, &hit, sizeof lanes);
  return true;
}

// The spot at `at` when a word starts there; false when the text holds a
// folding letter (spots.foldedLetter is then set).
bool noteWordAt(std::string_view text, size_t at, MaskingSpots& spots) {
  static const std::array<bool, 256> kFirst = [] {
    std::array<bool, 256> first{};
    for (unsigned char c : std::string_view("pPsStTkKcCbB-\xC4\xC5\xE2")) first[c] = true;
    return first;
  }();
  const size_t size = text.size();
  const auto c = static_cast<unsigned char>(text[at]);
  if (!kFirst[c]) return true;
  if (c >= 0x80) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xE2\x84\xAA") || rest.starts_with("\xC5\xBF") ||
        rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) {
      spots.foldedLetter = true;
      return false;
    }
    return true;
  }
  if (c == 'b' || c == 'B') {
    if (startsWithWord(text, at, "bearer")) spots.lines.push_back(at);
    return true;
  }
  if (c == '-') {
    if (text.substr(at).starts_with("--dart-define")) spots.lines.push_back(at);
    return true;
  }
  const size_t length = secretWordAt(text, at);
  if (length == 0) return true;
  // Past the rest of the key, as the patterns' "[\w.\-]*" takes it.
  size_t end = at + length;
  while (end < size && keyCharacter(text[end])) ++end;
  // The line patterns: an optional closing quote, blanks, then "=", ":" or
  // the quote of a value.
  size_t next = end;
  if (next < size && (text[next] == '"' || text[next] == '\'')) ++next;
  while (next < size && (text[next] == ' ' || text[next] == '\t')) ++next;
  if (next < size &&
      (text[next] == '=' || text[next] == ':' || text[next] == '"' || text[next] == '\'')) {
    spots.lines.push_back(at);
  }
  // The whole-text pattern: any white space (line breaks too), then "=" or ":".
  next = end;
  while (next < size && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' ||
                         text[next] == '\r' || text[next] == '\f' || text[next] == '\v')) {
    ++next;
  }
  if (next < size && (text[next] == '=' || text[next] == ':')) spots.wholeText = true;
  // The key's rest is read again: "Bearer" and "--dart-define" may stand in it.
  return true;
}

MaskingSpots maskingSpots(std::string_view text) {
  // A word starts at most 3 bytes before its letter pair (the "sw" of passw).
  constexpr size_t kPairOffset = 3;
  constexpr size_t kChunk = 16;
  MaskingSpots spots;
  spots.wholeText = text.find("-----BEGIN ") != std::string_view::npos;
  const size_t size = text.size();
  size_t checked = 0;  // every start before it is looked at
  auto check = [&](size_t from, size_t to) {
    for (size_t at = std::max(from, checked); at < to; ++at) {
      if (!noteWordAt(text, at, spots)) return false;
    }
    checked = std::max(checked, to);
    return true;
  };
  size_t chunk = 0;
  uint8_t lanes[kChunk];
  for (; chunk + kChunk < size; chunk += kChunk) {
    if (!pairLanes(text.data() + chunk, lanes)) continue;
    for (size_t lane = 0; lane < kChunk; ++lane) {
      if (lanes[lane] == 0) continue;
      const size_t pair = chunk + lane;
      if (!check(pair >= kPairOffset ? pair - kPairOffset : 0, pair + 1)) return spots;
    }
  }
  check(chunk >= kPairOffset ? chunk - kPairOffset : 0, size);
  return spots;
}

// The text masked, or none when the masking leaves it as it is.
std::optional<std::string> redactIfChanged(std::string_view text) {
  MaskingSpots spots = maskingSpots(text);
  if (spots.foldedLetter) {
    std::string masked = redactFully(text);
    if (masked == text) return std::nullopt;
    return masked;
  }
  if (!spots.wholeText && spots.lines.empty()) return std::nullopt;
  std::string wholeMasked;
  std::string_view masked = text;
  if (spots.wholeText) {
    wholeMasked = wholeTextMasked(text);
    masked = wholeMasked;
    spots = maskingSpots(masked);
  }
  std::string result;
  result.reserve(masked.size());
  size_t copied = 0;
  for (size_t spot : spots.lines) {
    if (spot < copied) continue;  // its line is done
    const size_t before = masked.rfind('\n', spot);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    size_t end = masked.find('\n', spot);
    if (end == std::string_view::npos) end = masked.size();
    result.append(masked.substr(copied, start - copied));
    result += redactLine(masked.substr(start, end - start));
    copied = end;
  }
  result.append(masked.substr(copied));
  if (result == text) return std::nullopt;
  return result;
}

// --- The walk of search_project ------------------------------------------

bool skippedFolder(const std::string& name) {
  static const std::vector<std::string> kSkipped{".git", ".dart_tool",   "build",     ".gradle",
                                                 "Pods", "node_modules", ".symlinks", ".fvm"};
  return name.starts_with('.') ||
         std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

// Whether a match of `pattern` in a line alone is also a match in a block of
// whole lines holding it, with "^" and "$" at every line break: true unless
// it looks outside the match (lookaround, conditions, verbs, recursion),
// anchors at the subject's ends (\A, \Z, \z, \G) or sets options
// other than letter case, "x", "s" and "n". Errs towards false: a
// parenthesis or a backslash inside a character class counts like one outside.
bool matchesAlsoInBlocks(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size() &&
          std::string_view("AZzG").find(pattern[i + 1]) != std::string_view::npos) {
        return false;
      }
      ++i;
      continue;
    }
    if (c != '(' || i + 1 >= pattern.size()) continue;
    if (pattern[i + 1] == '*') return false;
    if (pattern[i + 1] != '?') continue;
    const std::string_view rest = pattern.substr(i + 2);
    if (rest.starts_with(':') || rest.starts_with('\'') || rest.starts_with("P<")) continue;
    if (rest.starts_with('<') && !rest.starts_with("<=") && !rest.starts_with("<!")) continue;
    size_t flags = 0;
    while (flags < rest.size() &&
           std::string_view("isxn").find(rest[flags]) != std::string_view::npos) {
      ++flags;
    }
    if (flags > 0 && flags < rest.size() && (rest[flags] == ')' || rest[flags] == ':')) continue;
    return false;
  }
  return true;
}

struct Search {
  const Regex& pattern;
  // The same pattern over blocks of lines, when a block without a match
  // tells that none of its lines has one.
  const std::optional<Regex>& blockPattern;
  const fs::path& project;
  std::vector<std::string> hits;

  void walk(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
      if (hits.size() >= AiAgentTools::kMaxHits) return;
      std::error_code statusError;
      const fs::file_status status = entry.symlink_status(statusError);
      if (statusError || fs::is_symlink(status)) continue;
      const std::string name = entry.path().filename().string();
      if (fs::is_directory(status)) {
        if (!skippedFolder(name)) walk(entry.path());
      } else if (fs::is_regular_file(status)) {
        searchFile(entry.path());
      }
    }
  }

  void searchFile(const fs::path& file) {
    static const Regex kinds(
        R"re(\.(dart|ya?ml|gradle|kts|properties|xml|json|plist|swift|kt|java|rb|txt|md)$|Podfile$)re");
    if (!kinds.search(file.filename().string())) return;
    const std::string relative = relativeOf(file);
    if (AiAgentTools::isSecretPath(relative)) return;
    // Too large, gone or no regular file: skipped.
    std::string text;
    if (readBoundedFile(file, text, AiAgentTools::kMaxFileBytes) || !isValidUtf8(text)) return;
    // Matched on the masked text: a pattern run against the real values would
    // tell the model, hit by hit, what a secret looks like.
    const std::optional<std::string> masked = redactIfChanged(text);
    searchText(masked ? *masked : text, relative);
  }

  // The path below the project; the walk makes every path as the project's
  // followed by its names, so the common case is a cut.
  std::string relativeOf(const fs::path& file) const {
    const std::string& whole = file.native();
    const std::string& base = project.native();
    if (whole.size() > base.size() + 1 && whole.compare(0, base.size(), base) == 0 &&
        whole[base.size()] == '/') {
      return whole.substr(base.size() + 1);
    }
    return file.lexically_relative(project).generic_string();
  }

  // The lines of `text` one by one, as far as blocks of them may hold a
  // match: a bounded search over a few KB of lines costs about what one over
  // a single line does.
  void searchText(std::string_view text, const std::string& relative) {
    size_t number = 0;  // of the last line passed
    size_t at = 0;
    while (at < text.size()) {
      if (hits.size() >= AiAgentTools::kMaxHits) return;
      // Whole lines, as many as a bounded search takes at once (at least one).
      size_t end = text.size();
      if (end - at > kUntrustedTextLimit) {
        const size_t last = text.rfind('\n', at + kUntrustedTextLimit - 1);
        if (last != std::string_view::npos && last >= at) {
          end = last + 1;
        } else {
          const size_t first = text.find('\n', at);
          end = first == std::string_view::npos ? text.size() : first + 1;
        }
      }
      const auto lines = static_cast<size_t>(
          std::count(text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(end), '\n'));
      const std::string_view block = text.substr(at, end - at);
      if (blockPattern && blockPattern->searchOutcome(block) == SearchOutcome::notFound) {
        number += lines;
        at = end;
        continue;
      }
      for (std::string_view line : splitLines(block)) {
        if (hits.size() >= AiAgentTools::kMaxHits) return;
        ++number;
        if (!pattern.search(line)) continue;
        hits.push_back(relative + ":" + std::to_string(number) + ": " + std::string(trim(line)));
      }
      at = end;
    }
  }
};

}  // namespace

AiAgentTools::AiAgentTools(fs::path projectPath, std::vector<ReadableRoot> roots,
                           std::shared_ptr<PackageRegistryClient> registry,
                           asio::any_io_executor blockingExecutor)
    : projectPath_(withoutTrailingSeparator(projectPath.lexically_normal())),
      roots_(std::move(roots)),
      registry_(std::move(registry)),
      blockingExecutor_(std::move(blockingExecutor)) {}

std::vector<ReadableRoot> AiAgentTools::readableRoots(const fs::path& projectPath,
                                                      const ResolvedPackages& packages,
                                                      const fs::path& home) {
  std::error_code homeError;
  const fs::path canonicalHome = fs::weakly_canonical(home, homeError);
  std::vector<fs::path> folders{projectPath};
  for (const ResolvedPackage& package : packages.all()) folders.push_back(package.root);
  std::vector<ReadableRoot> roots;
  for (const fs::path& folder : folders) {
    ReadableRoot root;
    root.lexical = withoutTrailingSeparator(folder.lexically_normal());
    std::error_code error;
    root.canonical = fs::canonical(root.lexical, error);
    if (error) continue;
    // A root that holds the home folder opens its keys and dotfiles.
    const bool tooWide =
        root.canonical == root.canonical.root_path() ||
        (!homeError && !home.empty() && pathWithin(root.canonical, canonicalHome)) ||
        (!home.empty() && pathWithin(root.lexical, home.lexically_normal()));
    if (tooWide) continue;
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}

bool AiAgentTools::isSecretPath(std::string_view path) {
  static const Regex pattern(
      R"re((^|/)(key\.properties|local\.properties|\.env(\..*)?|.*\.(jks|keystore|p8|p12|pem|mobileprovision|cer|key|pfx|keychain|keychain-db|gpg)|google-services\.json|GoogleService-Info\.plist|.*service[-_]?account.*\.json|.*credentials.*|id_[a-z0-9]+(\.pub)?|[._]netrc|\.npmrc|\.pypirc|\.git-credentials|gh/hosts\.ya?ml)$|(^|/)(\.ssh|\.gnupg|Keychains)(/|$))re",
      RegexOptions{.caseInsensitive = true});
  std::string normal(path);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  return pattern.search(normal);
}

std::string AiAgentTools::redact(std::string_view text) {
  std::optional<std::string> masked = redactIfChanged(text);
  return masked ? std::move(*masked) : std::string(text);
}

Json AiAgentTools::table(std::string_view registryName,
                         const std::vector<std::string>& commandKeys) {
  const std::string registry(registryName);
  auto string = [] { return Json{{"type", "string"}}; };
  auto schema = [](Json properties) {
    Json required = Json::array();
    for (const auto& [name, value] : properties.items()) required.push_back(name);
    return Json{{"type", "object"},
                {"properties", std::move(properties)},
                {"required", std::move(required)},
                {"additionalProperties", false}};
  };
  auto tool = [](std::string name, std::string description, Json inputSchema) {
    return Json{{"name", std::move(name)},
                {"description", std::move(description)},
                {"input_schema", std::move(inputSchema)}};
  };
  Json edit = schema(Json{{"path", string()}, {"search", string()}, {"replace", string()}});
  Json proposeSchema = schema(Json{
      {"title", string()},
      {"cause", string()},
      {"confidence", Json{{"type", "string"}, {"enum", {"high", "medium", "low"}}}},
      {"signature", string()},
      {"edits", Json{{"type", "array"}, {"items", std::move(edit)}}},
      {"commands",
       Json{{"type", "array"}, {"items", Json{{"type", "string"}, {"enum", commandKeys}}}}},
  });
  Json propose{{"name", "propose_fix"},
               {"description",
                "Propose the repair. Ends the analysis. The developer reviews the diff before "
                "anything is written."},
               {"strict", true},
               {"input_schema", std::move(proposeSchema)}};
  return Json::array({
      tool("read_file",
           "Read a text file. Path is relative to the project root, or absolute inside a "
           "resolved package folder. Returns the content with line numbers stripped.",
           schema(Json{{"path", string()}})),
      tool("list_dir", "List a directory (relative to the project root, or inside a package).",
           schema(Json{{"path", string()}})),
      tool("search_project",
           "Search the project files (not build output) for a regular expression. Returns up to "
           "100 matching lines as path:line: text.",
           schema(Json{{"pattern", string()}})),
      tool("pub_package",
           "Look up a package on " + registry +
               ": latest version, whether it is discontinued, and its recent stable versions with "
               "their Flutter constraint.",
           schema(Json{{"name", string()}})),
      tool("pub_package_file",
           "Read one file from a published package version on " + registry +
               " without installing it, e.g. android/build.gradle or CHANGELOG.md.",
           schema(Json{{"name", string()}, {"version", string()}, {"path", string()}})),
      std::move(propose),
      tool("give_up", "No safe fix found. Explain why, in German.",
           schema(Json{{"reason", string()}})),
  });
}

std::string AiAgentTools::progressText(std::string_view name, const Json& input,
                                       std::string_view registryName) {
  if (name == "read_file") return "liest " + textOf(input, "path");
  if (name == "list_dir") return "sieht sich " + textOf(input, "path") + " an";
  if (name == "search_project") return "sucht „" + textOf(input, "pattern") + "\"";
  if (name == "pub_package")
    return "prüft " + textOf(input, "name") + " auf " + std::string(registryName);
  if (name == "pub_package_file") {
    return "liest " + textOf(input, "path") + " aus " + textOf(input, "name") + " " +
           textOf(input, "version");
  }
  return "arbeitet";
}

Json AiAgentTools::resultBlock(std::string_view toolUseId, std::string text, bool isError) {
  if (std::optional<std::string> cut = cutAtCharacters(text, kMaxResultChars)) {
    text = *cut + "\n… (gekürzt)";
  }
  Json block{{"type", "tool_result"}, {"tool_use_id", std::string(toolUseId)}, {"content", text}};
  if (isError) block["is_error"] = true;
  return block;
}

fs::path AiAgentTools::resolve(std::string_view given, fs::path* resolved) const {
  fs::path path(given);
  if (path.is_relative()) path = projectPath_ / path;
  path = withoutTrailingSeparator(path.lexically_normal());
  if (!anyRootHolds(roots_, path, false) && !anyRootHolds(roots_, path, true)) {
    throw AiToolRefusal(std::string(kOutside));
  }
  if (isSecretPath(path.generic_string())) throw AiToolRefusal(std::string(kCredentials));
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return path;  // missing: the tool says so
  // A link may point anywhere: what counts is where it leads.
  if (!anyRootHolds(roots_, canonical, true)) throw AiToolRefusal(std::string(kOutside));
  if (isSecretPath(canonical.generic_string())) throw AiToolRefusal(std::string(kCredentials));
  *resolved = std::move(canonical);
  return path;
}

std::optional<std::string> AiAgentTools::readContextFile(const std::string& relative) const {
  fs::path resolved;
  try {
    resolve(relative, &resolved);
  } catch (const AiToolRefusal&) {
    return std::nullopt;
  }
  std::error_code error;
  if (resolved.empty() || !fs::is_regular_file(resolved, error)) return std::nullopt;
  const uintmax_t size = fs::file_size(resolved, error);
  if (error || size > kMaxFileBytes) return std::nullopt;
  std::string text;
  if (std::error_code readError = readWholeFile(resolved, text)) {
    throw std::runtime_error("„" + relative +
                             "\" kann nicht gelesen werden: " + readError.message());
  }
  if (!isValidUtf8(text)) throw std::runtime_error("„" + relative + "\" ist kein gültiges UTF-8.");
  return redact(text);
}

asio::awaitable<std::string> AiAgentTools::run(std::string name, Json input) const {
  // The inputs are named before each co_await (g++ 12 may destroy a
  // temporary of the awaited call twice).
  if (name == "read_file") {
    std::string path = textOf(input, "path");
    co_return co_await readFile(std::move(path));
  }
  if (name == "list_dir") {
    std::string path = textOf(input, "path", ".");
    co_return co_await listDir(std::move(path));
  }
  if (name == "search_project") {
    std::string pattern = textOf(input, "pattern");
    co_return co_await searchProject(std::move(pattern));
  }
  if (name == "pub_package") {
    std::string package = textOf(input, "name");
    co_return co_await pubPackage(std::move(package));
  }
  if (name == "pub_package_file") {
    std::string package = textOf(input, "name");
    std::string version = textOf(input, "version");
    std::string path = textOf(input, "path");
    co_return co_await pubPackageFile(std::move(package), std::move(version), std::move(path));
  }
  throw AiToolRefusal("Unbekanntes Werkzeug " + name + ".");
}

asio::awaitable<std::string> AiAgentTools::readFile(std::string path) const {
  auto work = [this, path] {
    fs::path resolved;
    resolve(path, &resolved);
    std::error_code error;
    if (resolved.empty() || !fs::is_regular_file(resolved, error)) {
      throw AiToolRefusal("Datei nicht gefunden: " + path);
    }
    const uintmax_t size = fs::file_size(resolved, error);
    if (error) throw std::runtime_error("„" + path + "\": " + error.message());
    if (size > kMaxFileBytes) throw AiToolRefusal("Datei zu groß.");
    std::string text;
    if (std::error_code readError = readWholeFile(resolved, text)) {
      throw std::runtime_error("„" + path + "\" kann nicht gelesen werden: " + readError.message());
    }
    if (!isValidUtf8(text)) throw std::runtime_error("„" + path + "\" ist kein gültiges UTF-8.");
    return redact(text);
  };
  co_return co_await onPool(blockingExecutor_, std::move(work));
}

asio::awaitable<std::string> AiAgentTools::listDir(std::string path) const {
  auto work = [this, path] {
    fs::path resolved;
    resolve(path, &resolved);
    std::error_code error;
    if (resolved.empty() || !fs::is_directory(resolved, error)) {
      throw AiToolRefusal("Ordner nicht gefunden: " + path);
    }
    std::vector<fs::path> entries;
    fs::directory_iterator iterator(resolved, error);
    if (error) {
      throw std::runtime_error("„" + path + "\" lässt sich nicht auflisten: " + error.message());
    }
    for (const fs::directory_entry& entry : iterator) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    if (entries.size() > kMaxListEntries) entries.resize(kMaxListEntries);
    std::string listing;
    for (const fs::path& entry : entries) {
      if (!listing.empty()) listing += '\n';
      listing += entry.filename().string();
      // A link counts as a folder only when it leads to one inside a root.
      std::error_code entryError;
      const fs::path target = fs::canonical(entry, entryError);
      if (!entryError && fs::is_directory(target, entryError) &&
          anyRootHolds(roots_, target, true)) {
        listing += '/';
      }
    }
    return listing;
  };
  co_return co_await onPool(blockingExecutor_, std::move(work));
}

asio::awaitable<std::string> AiAgentTools::searchProject(std::string pattern) const {
  std::string reason;
  // Written by the model and run on every line: bounded like any untrusted
  // pattern.
  std::optional<Regex> regex = Regex::tryCompile(pattern, RegexOptions{.untrusted = true}, &reason);
  if (!regex) throw AiToolRefusal("Ungültiger Ausdruck: " + reason);
  std::optional<Regex> blocks;
  if (matchesAlsoInBlocks(pattern)) {
    blocks = Regex::tryCompile(pattern, RegexOptions{.multiLine = true, .untrusted = true});
  }
  auto work = [this, compiled = std::move(*regex), blocks = std::move(blocks)] {
    Search search{.pattern = compiled, .blockPattern = blocks, .project = projectPath_, .hits = {}};
    search.walk(projectPath_);
    if (search.hits.empty()) return std::string("Keine Treffer.");
    std::string text;
    for (const std::string& hit : search.hits) {
      if (!text.empty()) text += '\n';
      text += hit;
    }
    return text;
  };
  co_return co_await onPool(blockingExecutor_, std::move(work));
}

asio::awaitable<std::string> AiAgentTools::pubPackage(std::string name) const {
  std::shared_ptr<PackageRegistryClient> registry = registry_;
  std::string package = name;
  std::optional<PubPackageInfo> info = co_await registry->package(std::move(package));
  if (!info) throw AiToolRefusal("Paket " + name + " nicht gefunden.");
  std::vector<const PubVersion*> stable;
  for (const PubVersion& version : info->versions) {
    if (version.version.find('-') == std::string::npos) stable.push_back(&version);
  }
  const size_t first = stable.size() > kMaxVersions ? stable.size() - kMaxVersions : 0;
  Json versions = Json::array();
  for (size_t i = first; i < stable.size(); ++i) {
    versions.push_back(
        Json{{"version", stable[i]->version}, {"flutter", jsonOrNull(stable[i]->flutter)}});
  }
  Json answer{{"name", info->name},
              {"latest", jsonOrNull(info->latest)},
              {"isDiscontinued", info->isDiscontinued},
              {"replacedBy", jsonOrNull(info->replacedBy)},
              {"versions", std::move(versions)}};
  co_return dumpJson(answer, 2);
}

asio::awaitable<std::string> AiAgentTools::pubPackageFile(std::string name, std::string version,
                                                          std::string path) const {
  std::shared_ptr<PackageRegistryClient> registry = registry_;
  std::string lookedUp = name;
  std::optional<PubPackageInfo> info = co_await registry->package(std::move(lookedUp));
  const PubVersion* found = nullptr;
  if (info) {
    for (const PubVersion& candidate : info->versions) {
      if (candidate.version == version) {
        found = &candidate;
        break;
      }
    }
  }
  if (!found) throw AiToolRefusal("Version " + version + " von " + name + " unbekannt.");
  PubVersion chosen = *found;
  std::string package = name;
  std::vector<std::string> wanted{path};
  std::optional<std::map<std::string, std::string>> files =
      co_await registry->archiveFiles(std::move(chosen), std::move(package), std::move(wanted));
  if (!files || !files->contains(path)) throw AiToolRefusal(path + " liegt nicht im Paket.");
  // Published package files are public; they are handed on unmasked.
  co_return files->at(path);
}

}  // namespace anvilo
