/*
 * Supplies the rules with blocking file reads and small text helpers that keep no state. A missing
 * file is an ordinary empty result, while a file that exists but cannot be read throws.
 */
#include "services/autofix/engine_files.h"

#include <system_error>

#include "core/file_io.h"

namespace anvilo::autofix_detail {

namespace fs = std::filesystem;

std::optional<std::string> readIfExists(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) {
    // not_a_directory arises when a parent in the path is a plain file; nothing can exist below
    // it, so it counts as missing too.
    if (error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory) {
      throw fs::filesystem_error("Datei nicht lesbar", file, error);
    }
    return std::nullopt;
  }
  std::string text;
  if (std::error_code read = readWholeFile(file, text))
    throw fs::filesystem_error("Datei nicht lesbar", file, read);
  return text;
}

// Order decides: later files are not looked at once one is found. An unreadable file throws
// instead of giving way to the next.
std::optional<FoundFile> firstExisting(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    if (auto text = readIfExists(file)) return FoundFile{file, std::move(*text)};
  }
  return std::nullopt;
}

// The parts are views into `text`, which must outlive them. "a\nb\n" gives "a", "b" and "", and an
// empty text gives one empty part; a "\r" stays on its line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // On the last part `end` is npos, and substr cuts the oversized length to what remains.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string replaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  size_t at = out.find(from);
  // find reports an empty `from` at position 0, so without the second check `to` would be inserted
  // at the front.
  if (at != std::string::npos && !from.empty()) out.replace(at, from.size(), to);
  return out;
}

}  // namespace anvilo::autofix_detail
