/*
 * Does the blocking work behind DocumentFile: reading a file into a JSON object and replacing it
 * whole. Both directions share readText and parseDocument, so a write judges the old content by
 * the same rule as a read. Nothing here takes a lock; the order of operations comes from the
 * strand that DocumentFile runs them on.
 */
#include "services/autofix/document_file.h"

#include <chrono>
#include <string>
#include <system_error>

#include "core/date_time.h"
#include "core/file_io.h"
#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

// The document, or nothing for a blank text and one that is no JSON object.
std::optional<Json> parseDocument(std::string_view text) {
  if (isBlank(text)) return std::nullopt;
  try {
    Json document = Json::parse(text);
    // Valid JSON of another kind, such as [1], falls through to the same empty result as a parse
    // error.
    if (document.is_object()) return document;
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

// False means the file is missing; other failures throw, so an unreadable file is not mistaken for
// an empty one. symlink_status does not follow links, so a dangling link counts as present.
bool readText(const fs::path& file, std::string& text) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) {
    if (error && error != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("Datei nicht lesbar", file, error);
    }
    return false;
  }
  if (std::error_code read = readWholeFile(file, text)) {
    throw fs::filesystem_error("Datei nicht lesbar", file, read);
  }
  return true;
}

// "<stem>.corrupt-<local time to the second>.json", with "-1", "-2" … when
// that name is taken: an earlier copy is never overwritten.
void copyAside(const fs::path& file) {
  // The first 19 characters end at the seconds. Colons are not allowed in Windows file names, so
  // 12:30:45 becomes 12-30-45.
  std::string stamp = formatIsoDateTime(std::chrono::system_clock::now()).substr(0, 19);
  for (char& c : stamp) {
    if (c == ':' || c == '.') c = '-';
  }
  const std::string base = file.stem().string() + ".corrupt-" + stamp;
  for (int n = 0;; ++n) {
    fs::path copy = file.parent_path() / (base + (n == 0 ? "" : "-" + std::to_string(n)) + ".json");
    std::error_code error;
    // With copy_options::none an existing target is reported as file_exists, which moves on to the
    // next number. Any other error throws, which stops writeNow before it replaces the original.
    if (fs::copy_file(file, copy, fs::copy_options::none, error)) return;
    if (error != std::errc::file_exists)
      throw fs::filesystem_error("Kopie nicht möglich", file, copy, error);
  }
}

}  // namespace

std::optional<Json> DocumentFile::readNow(const fs::path& file) {
  std::string text;
  if (!readText(file, text)) return std::nullopt;
  return parseDocument(text);
}

void DocumentFile::writeNow(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::string old;
  // Must run before the write, while the old content is still there. A blank file holds nothing to
  // keep and is replaced without a copy.
  if (readText(file, old) && !isBlank(old) && !parseDocument(old)) copyAside(file);
  if (std::error_code error = writeFileAtomically(file, text)) {
    throw fs::filesystem_error("Datei nicht schreibbar", file, error);
  }
}

}  // namespace anvilo
