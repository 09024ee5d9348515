#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_utils.h"
#include "core/result.h"

namespace anvilo {

// Why a document could not be read or written: a German message, the file,
// and for syntax errors the line and column (both or neither).
struct JsonStoreError {
  std::string message;
  std::string path;
  std::optional<int> line;
  std::optional<int> column;

  // "<message> (<path>)" or "<message> – Zeile <l>, Spalte <c> (<path>)".
  std::string display() const;
  std::string toString() const { return display(); }

  bool operator==(const JsonStoreError&) const = default;
};

// Reads and writes one whole JSON document in one file. A write goes to
// "<file>.tmp", is flushed to the disk and renamed over the file, so the file
// always holds either the old or the new complete document. Writes through one
// store are serialised (they may come from helper threads), so two saves never
// share the temporary file. Failures are values, never exceptions.
class JsonFileStore {
 public:
  struct Options {
    bool finalNewline = true;  // a line feed after the document
    bool ownerOnly = false;    // mode 0600 from the first byte on (files with secrets)
  };

  explicit JsonFileStore(std::filesystem::path file) : JsonFileStore(std::move(file), Options{}) {}
  JsonFileStore(std::filesystem::path file, Options options);

  const std::filesystem::path& file() const { return file_; }
  bool exists() const;

  // Nothing for a missing or blank file, else the object.
  Result<std::optional<Json>, JsonStoreError> read() const;
  // read() in two steps, for readers of their own: the file's text (nothing
  // for a missing or blank file; unreadable files and invalid UTF-8 are
  // errors), then the object in that text.
  Result<std::optional<std::string>, JsonStoreError> readText() const;
  // readText() without the UTF-8 check, for a reader whose parser checks the
  // encoding itself; uncheckedTextError() is that check when it declines.
  Result<std::optional<std::string>, JsonStoreError> readUncheckedText() const;
  std::optional<JsonStoreError> uncheckedTextError(std::string_view text) const;
  Result<Json, JsonStoreError> parse(std::string_view text) const;
  // Two-space indentation, UTF-8 as it is, the final line feed unless disabled.
  Result<Unit, JsonStoreError> write(const Json& document);
  // write() of a document already written as text, exactly as
  // dumpJson(document, 2) writes it; the final line feed is added here.
  Result<Unit, JsonStoreError> writeText(std::string text);
  // Copies the file to "<folder>/<baseName>.corrupt-<local time to the second>.json";
  // the path of the copy, or nothing when there is no file or the copy failed.
  std::optional<std::string> backupCorrupt(std::string_view baseName) const;

 private:
  std::filesystem::path file_;
  Options options_;
  std::mutex writeMutex_;
};

}  // namespace anvilo
