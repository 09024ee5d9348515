/*
 * Converts git's status text and JSON objects into the git value types and back, and derives the
 * German labels shown for them. `parsePorcelain` cuts the text into lines, takes the status
 * columns and the path from fixed positions, and relies on two local helpers to find the end of a
 * quoted path and to undo its escapes. The JSON readers put defaults in place of values they
 * cannot use, so a partly filled object still gives a usable result. No state is shared between
 * calls.
 */
#include "models/git.h"

#include "core/strings.h"

namespace anvilo {

namespace {

// Keeps blanks, which carry meaning in a status: in " M" the leading blank is the first column.
// The fallback replaces anything that is not a string.
std::string textAsItStands(const Json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Git writes a path in double quotes, escaped like a C string, when it holds
// bytes beyond ASCII, quotes, backslashes, control characters or (in the short
// status) blanks. `inner` is the text between the quotes.
std::string unescapeQuotedPath(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    // A backslash at the very end has nothing to escape and is copied; this test also keeps the
    // read of `inner[i + 1]` in range.
    if (c != '\\' || i + 1 == inner.size()) {
      out += c;
      continue;
    }
    char next = inner[i + 1];
    if (isOctalDigit(next)) {
      // One byte in up to three octal digits, as "\303\266" for "ö".
      int value = 0;
      size_t j = i + 1;
      // For "\303" the value grows 3, 24, 195 (0xC3). The 0xFF limit stops an escape that would
      // not fit a byte: "\777" reaches 63, and since 63 * 8 + 7 is 511, the last 7 stays an
      // ordinary character.
      while (j < inner.size() && j < i + 4 && isOctalDigit(inner[j]) &&
             value * 8 + (inner[j] - '0') <= 0xFF) {
        value = value * 8 + (inner[j] - '0');
        ++j;
      }
      out += static_cast<char>(static_cast<unsigned char>(value));
      // The loop's own `++i` then moves on to the first character after the digits.
      i = j - 1;
      continue;
    }
    char plain = 0;
    switch (next) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case 'a':
        plain = '\a';
        break;
      case 'b':
        plain = '\b';
        break;
      case 't':
        plain = '\t';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'v':
        plain = '\v';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'r':
        plain = '\r';
        break;
      default:
        // Not an escape git writes: keep it as it stands.
        out += c;
        // Continues the outer loop past `out += plain`. `i` still stands on the backslash, so the
        // next round copies the following character: "\q" stays "\q".
        continue;
    }
    out += plain;
    ++i;
  }
  return out;
}

// Index just past the closing quote of a quoted path at the start of `text`,
// or 0 when the text does not start with a complete quoted path.
size_t endOfLeadingQuotedPath(std::string_view text) {
  if (text.empty() || text.front() != '"') return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so that an escaped quote does not end the path.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

}  // namespace

GitContext GitContext::fromJson(const Json& json) {
  GitContext context;
  context.branch = jsonString(jsonAt(json, "branch"));
  context.commit = jsonString(jsonAt(json, "commit"));
  context.dirty = jsonBool(jsonAt(json, "dirty"));
  context.changedFiles = jsonInt(jsonAt(json, "changedFiles")).value_or(0);
  context.isRepository = jsonBool(jsonAt(json, "isRepository"), true);
  return context;
}

Json GitContext::toJson() const {
  Json json = Json::object();
  json["branch"] = jsonOrNull(branch);
  json["commit"] = jsonOrNull(commit);
  json["dirty"] = dirty;
  json["changedFiles"] = changedFiles;
  json["isRepository"] = isRepository;
  return json;
}

std::string GitContext::label() const {
  if (!isRepository) return "kein Git-Repository";
  std::string text = branch.value_or("?") + " @ " + commit.value_or("?");
  // `dirty` alone decides whether the count is shown; only a count of exactly 1 takes the
  // singular.
  if (dirty) {
    text += " ⚠ ";
    text += changedFiles == 1 ? std::string("1 geänderte Datei")
                              : std::to_string(changedFiles) + " geänderte Dateien";
  }
  return text;
}

GitChange GitChange::fromJson(const Json& json) {
  GitChange change;
  change.status = textAsItStands(jsonAt(json, "status"), "  ");
  change.path = jsonStringOr(jsonAt(json, "path"), "");
  return change;
}

Json GitChange::toJson() const {
  Json json = Json::object();
  json["status"] = status;
  json["path"] = path;
  return json;
}

std::string GitChange::label() const {
  std::string_view trimmed = trim(status);
  auto has = [&](char c) { return trimmed.find(c) != std::string_view::npos; };
  // The first match wins, whichever column holds the letter: "AM" gives "hinzugefügt" and "RM"
  // gives "umbenannt". What no test catches, such as " M", falls through to "geändert".
  if (trimmed == "??") return "neu";
  if (has('D')) return "gelöscht";
  if (has('A')) return "hinzugefügt";
  if (has('R')) return "umbenannt";
  if (has('U')) return "Konflikt";
  return "geändert";
}

std::vector<GitChange> GitChange::parsePorcelain(std::string_view text) {
  static constexpr std::string_view arrow = " -> ";
  std::vector<GitChange> changes;
  size_t start = 0;
  // With `<=`, text ending in a line break yields one last empty line, which the length check
  // drops. After the last line `start` is one past the size, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The shortest entry has two status columns, a blank and one path character.
    if (line.size() < 4) continue;

    std::string_view path = trim(line.substr(3));
    // A rename or copy names the old path first. A quoted old path may itself
    // hold " -> ", so the search starts after it.
    size_t found = path.find(arrow, endOfLeadingQuotedPath(path));
    // In "R  old.txt -> new.txt" the arrow is found at 7 of the path, and 7 + 4 leaves "new.txt".
    if (found != std::string_view::npos) path = path.substr(found + arrow.size());

    GitChange change;
    change.status = std::string(line.substr(0, 2));
    // The length check matters for a lone quote, which is both front and back: `path.size() - 2`
    // would wrap around.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
      change.path = unescapeQuotedPath(path.substr(1, path.size() - 2));
    } else {
      change.path = std::string(path);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

GitSyncStatus GitSyncStatus::fromJson(const Json& json) {
  GitSyncStatus status;
  status.upstream = jsonString(jsonAt(json, "upstream"));
  status.ahead = jsonInt(jsonAt(json, "ahead")).value_or(0);
  status.behind = jsonInt(jsonAt(json, "behind")).value_or(0);
  return status;
}

Json GitSyncStatus::toJson() const {
  Json json = Json::object();
  json["upstream"] = jsonOrNull(upstream);
  json["ahead"] = ahead;
  json["behind"] = behind;
  return json;
}

GitSyncResult GitSyncResult::fromJson(const Json& json) {
  GitSyncResult result;
  result.ok = jsonBool(jsonAt(json, "ok"));
  result.message = jsonStringOr(jsonAt(json, "message"), "");
  // Taken unchanged, so that the line breaks and indentation of git's output survive.
  result.output = textAsItStands(jsonAt(json, "output"), "");
  return result;
}

Json GitSyncResult::toJson() const {
  Json json = Json::object();
  json["ok"] = ok;
  json["message"] = message;
  json["output"] = output;
  return json;
}

Json CheckoutResult::toJson() const {
  Json json = Json::object();
  json["ok"] = ok;
  json["message"] = message;
  return json;
}

}  // namespace anvilo
