/*
 * Loads one JSON object from a file and writes it back, turning each foreseen failure into a
 * JsonStoreError that carries the file's path. Reading runs in stages: the raw text, then the
 * UTF-8 check, then the parser; read() chains all three, while HistoryStore::load enters after the
 * first so that its fast reader can try the raw text. Both ways of writing end in writeText, which
 * takes the store's mutex around the folder creation and the file replacement. Reading and backing
 * up take no lock.
 */
#include "data/json_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/date_time.h"
#include "core/file_io.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Names the top-level value for parse()'s message, which asks only when that value is not an
// object. The number types share the default branch, so both 3 and 3.5 give "Zahl".
std::string kindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
      return "Liste";
    case Json::value_t::string:
      return "Text";
    case Json::value_t::boolean:
      return "Wahrheitswert";
    case Json::value_t::null:
      return "null";
    default:
      return value.is_number() ? "Zahl" : "unbekannter Wert";
  }
}

// The parser's own words without its error-class prefix and its position,
// which the error carries as line and column.
std::string parserMessage(const nlohmann::json::exception& error) {
  std::string text = jsonErrorMessage(error);
  if (text.starts_with("parse error at line ")) {
    size_t colon = text.find(": ");
    if (colon != std::string::npos) text = text.substr(colon + 2);
  }
  return text;
}

}  // namespace

std::string JsonStoreError::display() const {
  if (line && column) {
    return message + " – Zeile " + std::to_string(*line) + ", Spalte " + std::to_string(*column) +
           " (" + path + ")";
  }
  return message + " (" + path + ")";
}

JsonFileStore::JsonFileStore(fs::path file, Options options)
    : file_(std::move(file)), options_(options) {}

// A failed query, such as a folder that may not be searched, also gives false; readUncheckedText
// reports that case as an error instead.
bool JsonFileStore::exists() const {
  std::error_code ec;
  return fs::exists(file_, ec);
}

Result<std::optional<Json>, JsonStoreError> JsonFileStore::read() const {
  auto text = readText();
  if (text.isErr()) return Err{text.error()};
  if (!text.value()) return Ok{std::optional<Json>()};
  auto document = parse(*text.value());
  if (document.isErr()) return Err{document.error()};
  return Ok{std::optional<Json>(std::move(document.value()))};
}

Result<std::optional<std::string>, JsonStoreError> JsonFileStore::readText() const {
  auto text = readUncheckedText();
  // An error and an absent text both pass through unchanged; only real text is checked.
  if (text.isOk() && text.value()) {
    if (std::optional<JsonStoreError> error = uncheckedTextError(*text.value())) {
      return Err{std::move(*error)};
    }
  }
  return text;
}

std::optional<JsonStoreError> JsonFileStore::uncheckedTextError(std::string_view text) const {
  if (auto bad = invalidUtf8Offset(text)) {
    return JsonStoreError{
        "Datei nicht lesbar: kein gültiges UTF-8 (Byte " + std::to_string(*bad) + ")",
        file_.string(), std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

Result<std::optional<std::string>, JsonStoreError> JsonFileStore::readUncheckedText() const {
  auto failure = [&](std::string message) {
    return Err{JsonStoreError{std::move(message), file_.string(), std::nullopt, std::nullopt}};
  };
  std::error_code ec;
  if (!fs::exists(file_, ec)) {
    // A missing file leaves ec clear and counts as an empty store. A set ec means the question
    // could not be answered, and must not pass for "no file", or a later save could replace
    // existing data.
    if (ec) return failure("Datei nicht lesbar: " + ec.message());
    return Ok{std::optional<std::string>()};
  }
  std::string text;
  // Room for the padding of the history readers' parser, which reads a few
  // bytes past the end, so that they need not copy a large text.
  constexpr size_t kParserPadding = 64;
  if (std::error_code error = readWholeFile(file_, text, kParserPadding)) {
    return failure("Datei nicht lesbar: " + error.message());
  }
  if (isBlank(text)) return Ok{std::optional<std::string>()};
  // Moved, because a copy need not keep the spare capacity reserved above.
  return Ok{std::optional<std::string>(std::move(text))};
}

Result<Json, JsonStoreError> JsonFileStore::parse(std::string_view text) const {
  auto failure = [&](std::string message) {
    return Err{JsonStoreError{std::move(message), file_.string(), std::nullopt, std::nullopt}};
  };
  Json document;
  try {
    document = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    JsonStoreError error{"JSON ist ungültig: " + parserMessage(e), file_.string(), std::nullopt,
                         std::nullopt};
    // The parser counts bytes from 1 and the offset starts at 0, so byte 1 becomes offset 0. With
    // byte 0 there is no position, and line and column stay empty.
    if (e.byte > 0) {
      LineColumn at = offsetToLineColumn(text, e.byte - 1);
      error.line = at.line;
      error.column = at.column;
    }
    return Err{std::move(error)};
  } catch (const nlohmann::json::exception& e) {
    // A number beyond what a double holds, and the like: no position to show.
    return failure("JSON ist ungültig: " + parserMessage(e));
  }
  if (!document.is_object()) {
    return failure("Erwartet wurde ein JSON-Objekt, gefunden: " + kindName(document));
  }
  return Ok{std::move(document)};
}

Result<Unit, JsonStoreError> JsonFileStore::write(const Json& document) {
  return writeText(dumpJson(document, 2));
}

Result<Unit, JsonStoreError> JsonFileStore::writeText(std::string text) {
  if (options_.finalNewline) text += '\n';

  std::lock_guard lock(writeMutex_);
  auto failure = [&](std::string reason) {
    return Err{JsonStoreError{"Datei nicht schreibbar: " + std::move(reason), file_.string(),
                              std::nullopt, std::nullopt}};
  };
  std::error_code ec;
  fs::path folder = file_.parent_path();
  // A bare file name has an empty parent path, which names no folder to create.
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return failure(ec.message());
  }
  ec = writeFileAtomically(file_, text, {.permissions = options_.ownerOnly ? 0600u : 0644u});
  if (ec) return failure(ec.message());
  return ok();
}

std::optional<std::string> JsonFileStore::backupCorrupt(std::string_view baseName) const {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return std::nullopt;
  std::string stamp = formatIsoDateTime(std::chrono::system_clock::now()).substr(0, 19);
  for (char& c : stamp) {
    // Turns a time like 12:34:56 into 12-34-56 for the file name.
    if (c == ':' || c == '.') c = '-';
  }
  fs::path backup = file_.parent_path() / (std::string(baseName) + ".corrupt-" + stamp + ".json");
  // Two backups within the same second share a name, and the later one replaces the earlier. The
  // damaged file itself stays in place.
  fs::copy_file(file_, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  return backup.string();
}

}  // namespace anvilo
