#include "services/pubspec_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "core/file_io.h"
#include "core/regex.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

const Regex& versionLine() {
  static const Regex pattern(R"(^version:[ \t]*(.+?)[ \t]*$)", RegexOptions{.multiLine = true});
  return pattern;
}

// For replacing: also an empty "version:" line, which would otherwise get a
// second version line beside it and make the YAML invalid (duplicate key).
const Regex& versionLineToReplace() {
  static const Regex pattern(R"(^version:[ \t]*(.*?)[ \t]*$)", RegexOptions{.multiLine = true});
  return pattern;
}

const Regex& nameLine() {
  static const Regex pattern(R"(^name:[ \t]*(.+?)[ \t]*$)", RegexOptions{.multiLine = true});
  return pattern;
}

// A leading byte-order mark is no part of the first line: without skipping it,
// "name:" on that line would not be at a line start.
std::string_view skipByteOrderMark(std::string_view content) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  return content;
}

std::string_view cutAtComment(std::string_view text) { return text.substr(0, text.find('#')); }

// An integer with optional sign in decimal digits that fits 64 bits.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The break that ends the text's first line; "\n" when it has only one line.
std::string_view lineEndingOf(std::string_view text) {
  size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos || text[at] == '\n') return "\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

bool isVersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-' || c == '_' || c == '+';
}

// Refuses what would corrupt the YAML or not read back as written.
void checkVersion(std::string_view name, std::optional<int64_t> buildNumber) {
  if (isBlank(name)) throw std::invalid_argument("Die Versionsnummer darf nicht leer sein.");
  if (name.find_first_of("\r\n") != std::string_view::npos) {
    throw std::invalid_argument("Die Versionsnummer darf keinen Zeilenumbruch enthalten.");
  }
  if (name.find('#') != std::string_view::npos) {
    throw std::invalid_argument("Die Versionsnummer darf kein „#\" enthalten.");
  }
  for (char c : name) {
    if (!isVersionCharacter(c)) {
      throw std::invalid_argument("Die Versionsnummer „" + std::string(name) +
                                  "\" enthält ein unzulässiges Zeichen; erlaubt sind Buchstaben "
                                  "(A–Z), Ziffern und „.\", „-\", „_\", „+\".");
    }
  }
  if (buildNumber && name.find('+') != std::string_view::npos) {
    throw std::invalid_argument(
        "Die Versionsnummer darf kein „+\" enthalten, wenn eine Build-Nummer angegeben ist.");
  }
  if (buildNumber && *buildNumber < 0) {
    throw std::invalid_argument("Die Build-Nummer darf nicht negativ sein.");
  }
}

std::string quoted(const fs::path& path) { return "„" + path.string() + "\""; }

std::string systemError(int error) { return std::generic_category().message(error); }

// The whole file as UTF-8 text; throws std::runtime_error with a German
// message, and FileTooLargeError for a file above the project file limit.
std::string readText(const fs::path& file) {
  std::string text;
  if (std::error_code error = readProjectFile(file, text)) {
    // A FIFO or folder in its place is refused before anything is read.
    const bool special = error == std::errc::invalid_argument || error == std::errc::is_a_directory;
    throw std::runtime_error(quoted(file) + " konnte nicht gelesen werden: " +
                             (special ? std::string("keine gewöhnliche Datei") : error.message()));
  }
  if (std::optional<size_t> at = invalidUtf8Offset(text)) {
    throw std::runtime_error(quoted(file) + " ist kein gültiges UTF-8 (Byte " +
                             std::to_string(*at) + ").");
  }
  return text;
}

// Replaces the file with the text so that a crash leaves either the old or the
// new file, with the original's permission bits, through a uniquely named
// temporary file (never one of the customer's files).
void replaceFile(const fs::path& file, std::string_view text) {
  auto fail = [&](const std::string& reason) -> std::runtime_error {
    return std::runtime_error(quoted(file) + " konnte nicht geschrieben werden: " + reason);
  };
  struct stat original {};
  if (::stat(file.c_str(), &original) != 0) throw fail(systemError(errno));
  std::error_code error = writeFileAtomically(
      file, text, {.permissions = original.st_mode & 07777, .uniqueTemporary = true});
  if (error) throw fail(error.message());
}

}  // namespace

fs::path PubspecService::pubspecFile(const fs::path& folder) { return folder / "pubspec.yaml"; }

PubspecVersion PubspecService::readVersion(const fs::path& folder) {
  fs::path file = pubspecFile(folder);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec)
      throw std::runtime_error(quoted(file) + " konnte nicht gelesen werden: " + ec.message());
    return {};
  }
  return readVersionFromContent(readText(file));
}

PubspecVersion PubspecService::readVersionFromContent(std::string_view content) {
  std::optional<RegexMatch> match = versionLine().find(skipByteOrderMark(content));
  if (!match) return {};
  return parseVersion(cutAtComment(match->str(1)));
}

PubspecVersion PubspecService::parseVersion(std::string_view text) {
  static const Regex outerQuote(R"(^["']|["']$)");
  std::string value = outerQuote.replaceAll(trim(text), [](const RegexMatch&) { return ""; });
  if (value.empty()) return {};
  PubspecVersion version;
  version.raw = value;
  size_t plus = value.find('+');
  if (plus == std::string::npos) {
    version.name = value;
    return version;
  }
  version.name = value.substr(0, plus);
  version.buildNumber = parseInteger(std::string_view(value).substr(plus + 1));
  return version;
}

std::optional<std::string> PubspecService::readNameFromContent(std::string_view content) {
  std::optional<RegexMatch> match = nameLine().find(skipByteOrderMark(content));
  if (!match) return std::nullopt;
  std::string_view name = trim(cutAtComment(match->str(1)));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool PubspecService::looksLikeFlutterProject(std::string_view content) {
  static const Regex flutterSection(R"(^\s{0,2}flutter:\s*$)", RegexOptions{.multiLine = true});
  static const Regex flutterSdk(R"(^\s+sdk:\s*flutter\s*$)", RegexOptions{.multiLine = true});
  std::string_view text = skipByteOrderMark(content);
  return flutterSection.search(text) || flutterSdk.search(text);
}

bool PubspecService::writeVersion(const fs::path& folder, std::string_view name,
                                  std::optional<int64_t> buildNumber) {
  checkVersion(name, buildNumber);
  fs::path file = pubspecFile(folder);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec)
      throw std::runtime_error(quoted(file) + " konnte nicht gelesen werden: " + ec.message());
    return false;
  }
  // Renaming over a link would replace the link; write its target instead.
  if (fs::is_symlink(file, ec)) {
    fs::path target = fs::canonical(file, ec);
    if (ec)
      throw std::runtime_error(quoted(file) + " konnte nicht gelesen werden: " + ec.message());
    file = std::move(target);
  }
  std::string text = readText(file);
  std::string updated = writeVersionToContent(text, name, buildNumber);
  if (updated != text) replaceFile(file, updated);
  return true;
}

std::string PubspecService::writeVersionToContent(std::string_view content, std::string_view name,
                                                  std::optional<int64_t> buildNumber) {
  checkVersion(name, buildNumber);
  std::string line = "version: " + std::string(name);
  if (buildNumber) line += "+" + std::to_string(*buildNumber);

  std::string_view body = skipByteOrderMark(content);
  std::string_view head = content.substr(0, content.size() - body.size());  // the mark, if any
  std::string_view lineEnding = lineEndingOf(body);
  std::string out(head);

  if (std::optional<RegexMatch> version = versionLineToReplace().find(body)) {
    // The match stops before the line break, so the line keeps its own ending.
    out.append(body.substr(0, version->position()));
    out.append(line);
    out.append(body.substr(version->end()));
  } else if (std::optional<RegexMatch> nameMatch = nameLine().find(body)) {
    out.append(body.substr(0, nameMatch->end()));
    out.append(lineEnding);
    out.append(line);
    out.append(body.substr(nameMatch->end()));
  } else {
    out.append(body);
    // No blank line in between when the text already ends with a line break.
    if (!body.empty() && !body.ends_with('\n') && !body.ends_with('\r')) out.append(lineEnding);
    out.append(line);
    out.append(lineEnding);
  }
  return out;
}

}  // namespace anvilo
