#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/pubspec_version.h"

namespace anvilo {

// Reads the app name and version from a project's "pubspec.yaml", tells
// whether it belongs to a Flutter app, and writes a new version into it.
//
// The file is the customer's own: it is never parsed and re-serialised as
// YAML but worked on as text with line-anchored patterns, so that comments,
// order, formatting and line endings stay byte for byte as they were. A UTF-8
// byte-order mark at the start is skipped by every pattern and kept on write.
// Lines may end in "\n", "\r\n" or "\r".
//
// Stateless; every operation is static.
class PubspecService {
 public:
  // "<folder>/pubspec.yaml" (not read).
  static std::filesystem::path pubspecFile(const std::filesystem::path& folder);

  // The empty version when the file does not exist. Throws std::runtime_error
  // (German message) when it exists but cannot be read or is no valid UTF-8,
  // and FileTooLargeError (core/file_io) when it is larger than
  // kMaxProjectFileBytes; such a file is not read.
  static PubspecVersion readVersion(const std::filesystem::path& folder);

  // The first "version:" line at the start of a line; its trailing comment is
  // cut off, then parseVersion. The empty version when there is none.
  static PubspecVersion readVersionFromContent(std::string_view content);

  // "1.4.0+12" → name 1.4.0, build number 12, raw 1.4.0+12. The text is
  // trimmed and one quote at each end removed; a build part that is no integer
  // gives no build number; an empty text gives the empty version.
  static PubspecVersion parseVersion(std::string_view text);

  // The value of the first "name:" line, trailing comment cut off and trimmed
  // (quotes stay). Nothing without such a line, or when its value is blank.
  static std::optional<std::string> readNameFromContent(std::string_view content);

  // A "flutter:" line indented by at most two blanks, or an indented
  // "sdk: flutter" line.
  static bool looksLikeFlutterProject(std::string_view content);

  // Writes the version into the folder's pubspec.yaml; false (nothing written)
  // when there is no such file. The file is replaced atomically (a temporary
  // file beside it, flushed, given the original's permission bits, renamed
  // over it), so it is either the old or the new text, never half written; a
  // symbolic link is followed and stays a link.
  // Throws std::invalid_argument for a version that would corrupt the file
  // (see writeVersionToContent) and std::runtime_error (German message) when
  // the file cannot be read, is no valid UTF-8 or cannot be written; in all
  // those cases the file is left untouched.
  static bool writeVersion(const std::filesystem::path& folder, std::string_view name,
                           std::optional<int64_t> buildNumber);

  // The text with "version: <name>[+<build>]" in place of the first version
  // line (a trailing comment on it included); without one, on a new line
  // directly below the first name line; without that, as a last line. Only
  // that one line changes; a new line takes the text's line ending (that of
  // its first line break, "\n" when it has none).
  // Throws std::invalid_argument (German message) when the name is blank or
  // holds anything but letters, digits, ".", "-", "_" and "+" (a line break or
  // "#" would corrupt the YAML), or when the build number is negative.
  static std::string writeVersionToContent(std::string_view content, std::string_view name,
                                           std::optional<int64_t> buildNumber);
};

}  // namespace anvilo
