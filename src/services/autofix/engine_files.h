#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace anvilo::autofix_detail {

// The blocking reads of the rules, for the pool.

// The file's text; none when nothing exists there. Throws
// std::filesystem::filesystem_error when it exists but cannot be read.
std::optional<std::string> readIfExists(const std::filesystem::path& file);

// The first of the files that exists, with its text.
struct FoundFile {
  std::filesystem::path path;
  std::string text;
};
std::optional<FoundFile> firstExisting(const std::vector<std::filesystem::path>& files);

// Splits at "\n"; a final "\n" leaves an empty last part.
std::vector<std::string_view> splitLines(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Replaces the first occurrence of `from` in `text`.
std::string replaceFirst(std::string_view text, std::string_view from, std::string_view to);

}  // namespace anvilo::autofix_detail
