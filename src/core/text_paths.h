#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace anvilo {

// "~" and "~/…" in paths stand for the home folder. The functions take the home
// folder explicitly; the UI side passes the one the backend reported, so that
// "~" means the same folder on both sides. Without it, defaultHomeDirectory().

// "~" gives the home folder, "~/rest" the home folder joined with the rest;
// anything else ("~user/x", "a/~/b", "") stays as it is.
std::string expandTilde(std::string_view path, std::string_view home);
std::string expandTilde(std::string_view path);

// The home folder itself becomes "~", a path below it "~/rest"; any other path
// (also "/Users/demo2" for home "/Users/demo") stays as it is.
std::string collapseTilde(std::string_view path, std::string_view home);
std::string collapseTilde(std::string_view path);

// The text without this machine's absolute paths, for failure texts that
// leave the backend: the home folder becomes "~" wherever it stands (so a path
// below it reads "~/rest"), and every other absolute path (one that begins
// with "/" after a blank, a bracket, a quote, "=" or ":") shrinks to "…/" and
// its last part. A path runs up to the next blank, closing bracket, quote,
// comma or semicolon.
std::string withoutFilePaths(std::string_view text, std::string_view home);
std::string withoutFilePaths(std::string_view text);

// A byte count for display: "512 B", "1.5 KB", "150 KB", "1024 KB", "3.2 GB";
// "–" without a value. The decimal separator is always a point.
std::string formatBytes(std::optional<int64_t> bytes);

// A lower-case file-name slug: umlauts spelled out, every run of other
// characters than a–z and 0–9 one "-", none at the ends; "unbenannt" when
// nothing is left.
std::string slugify(std::string_view text);

// `base` when it is not taken, else the first of "<base>-2", "<base>-3" … that
// is not: the one rule for ids and keys that must stay unique.
std::string firstFreeId(const std::string& base,
                        const std::function<bool(const std::string&)>& isTaken);
std::string firstFreeId(const std::string& base, const std::set<std::string>& taken);

}  // namespace anvilo
