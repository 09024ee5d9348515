#include "data/json_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/date_time.h"
#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// Offset of the first byte that breaks UTF-8, or nothing when the text is valid.
std::optional<size_t> invalidUtf8At(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t len;
    uint32_t min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    } else {
      return i;
    }
    if (i + len > text.size()) return i;
    uint32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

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
std::string parserMessage(const nlohmann::json::parse_error& error) {
  std::string text = error.what();
  size_t prefixEnd = text.find("] ");
  if (prefixEnd != std::string::npos) text = text.substr(prefixEnd + 2);
  if (text.starts_with("parse error at line ")) {
    size_t colon = text.find(": ");
    if (colon != std::string::npos) text = text.substr(colon + 2);
  }
  return text;
}

std::string errnoText(int error) { return std::generic_category().message(error); }

// Writes all of `data` to the descriptor, retrying short writes.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a failure here is not fatal to the write.
void syncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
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

bool JsonFileStore::exists() const {
  std::error_code ec;
  return fs::exists(file_, ec);
}

Result<std::optional<Json>, JsonStoreError> JsonFileStore::read() const {
  auto failure = [&](std::string message) {
    return Err{JsonStoreError{std::move(message), file_.string(), std::nullopt, std::nullopt}};
  };
  std::error_code ec;
  if (!fs::exists(file_, ec)) {
    if (ec) return failure("Datei nicht lesbar: " + ec.message());
    return Ok{std::optional<Json>()};
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) return failure("Datei nicht lesbar: " + errnoText(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return failure("Datei nicht lesbar: " + errnoText(errno));
  std::string text = std::move(buffer).str();
  if (auto bad = invalidUtf8At(text)) {
    return failure("Datei nicht lesbar: kein gültiges UTF-8 (Byte " + std::to_string(*bad) + ")");
  }
  if (isBlank(text)) return Ok{std::optional<Json>()};

  Json document;
  try {
    document = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    JsonStoreError error{"JSON ist ungültig: " + parserMessage(e), file_.string(), std::nullopt,
                         std::nullopt};
    if (e.byte > 0) {
      LineColumn at = offsetToLineColumn(text, e.byte - 1);
      error.line = at.line;
      error.column = at.column;
    }
    return Err{std::move(error)};
  }
  if (!document.is_object()) {
    return failure("Erwartet wurde ein JSON-Objekt, gefunden: " + kindName(document));
  }
  return Ok{std::optional<Json>(std::move(document))};
}

Result<Unit, JsonStoreError> JsonFileStore::write(const Json& document) {
  std::string text = dumpJson(document, 2);
  if (options_.finalNewline) text += '\n';

  std::lock_guard lock(writeMutex_);
  fs::path temp = file_;
  temp += ".tmp";
  auto failure = [&](std::string reason) {
    ::unlink(temp.c_str());
    return Err{JsonStoreError{"Datei nicht schreibbar: " + std::move(reason), file_.string(),
                              std::nullopt, std::nullopt}};
  };

  std::error_code ec;
  fs::path folder = file_.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return failure(ec.message());
  }
  // A leftover temporary file of a crashed write may carry other rights; start afresh.
  ::unlink(temp.c_str());
  mode_t mode = options_.ownerOnly ? 0600 : 0644;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failure(errnoText(errno));
  if (options_.ownerOnly) ::fchmod(fd, 0600);  // whatever the umask left
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return failure(errnoText(error));
  }
  if (::close(fd) != 0) return failure(errnoText(errno));
  if (::rename(temp.c_str(), file_.c_str()) != 0) return failure(errnoText(errno));
  syncFolder(folder.empty() ? fs::path(".") : folder);
  return ok();
}

std::optional<std::string> JsonFileStore::backupCorrupt(std::string_view baseName) const {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return std::nullopt;
  std::string stamp = formatIsoDateTime(std::chrono::system_clock::now()).substr(0, 19);
  for (char& c : stamp) {
    if (c == ':' || c == '.') c = '-';
  }
  fs::path backup = file_.parent_path() / (std::string(baseName) + ".corrupt-" + stamp + ".json");
  fs::copy_file(file_, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  return backup.string();
}

}  // namespace anvilo
