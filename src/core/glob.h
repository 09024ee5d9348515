#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace anvilo {

// Most entries one matchGlobs call looks at; a project with more below its
// pattern folders gets the matches among the first ones.
inline constexpr size_t kMaxGlobEntries = 200000;

// Why a pattern is refused, in German, or nothing when it is fine. Patterns
// name places below a project folder; one that begins with "/" or "~", or has a
// ".." segment, could reach out of it and matches nothing. The pattern is
// judged (and named) trimmed; a blank one is no problem, just nothing.
std::optional<std::string> globProblem(std::string_view glob);

// The sorted paths below root, relative to it with "/" as separator, that match
// at least one glob in full ("**" any folders, "*" and "?" within one name;
// brackets and braces are literal). Only the folders below the globs' static
// prefixes are listed, recursively, without following symbolic links, and at
// most maxEntries entries in all. Refused globs (globProblem) are skipped, as
// are matches whose real path (links resolved) lies outside root — a link to
// another place is not part of the project, and a dangling link is nothing.
// Empty for no globs or a missing root. Throws std::filesystem::filesystem_error
// when a folder cannot be listed.
std::vector<std::string> matchGlobs(const std::vector<std::string>& globs,
                                    const std::filesystem::path& root,
                                    size_t maxEntries = kMaxGlobEntries);

// The folders (relative to the root, "" for the root itself) that matchGlobs
// lists for these globs: the distinct static prefixes of the usable globs in
// ascending order, without those inside an earlier one.
std::vector<std::string> globListingRoots(const std::vector<std::string>& globs);

// The anchored, case-sensitive regular expression (core/regex syntax) of a glob.
std::string globToRegExp(std::string_view glob);

// The folder part of the glob before its first wildcard: "build/app/outputs" for
// "build/app/outputs/**/*.aab", "build" for "build/web", "" for "*.apk".
std::string globStaticPrefix(std::string_view glob);

}  // namespace anvilo
