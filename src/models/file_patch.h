#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// The readers below are strict, as these records only travel between our two
// execution contexts: a missing key or null gives the default, a value of
// another type (or a document that is no JSON object) throws
// std::invalid_argument with a German message naming the key, e.g.
// „path" muss ein Text sein.

// One whole-file edit: the file's full text before and after.
struct FileChange {
  std::string path;    // absolute
  std::string before;  // the text the file is expected to hold now
  std::string after;   // the text it is to hold afterwards

  // Strict (see above).
  static FileChange fromJson(const Json& json);
  // "path", "before" and "after", always.
  Json toJson() const;

  bool operator==(const FileChange&) const = default;
};

// The outcome of applying a set of file changes.
struct ApplyResult {
  std::optional<std::string> backupId;  // none when nothing was saved
  std::vector<std::string> written;     // paths of the files written
  // Paths of the files left alone because their text no longer matched.
  std::vector<std::string> skipped;

  // Strict (see above): "written" and "skipped" must be lists, of which only
  // the text elements are taken.
  static ApplyResult fromJson(const Json& json);
  // "backupId" only when set, then "written" and "skipped" always.
  Json toJson() const;

  bool operator==(const ApplyResult&) const = default;
};

// The diff records are built where they are shown and never serialised.
enum class DiffKind { same, removed, added };

struct DiffLine {
  DiffKind kind = DiffKind::same;
  std::string text;            // without its line break
  std::optional<int> oldLine;  // from 1; none for an added line
  std::optional<int> newLine;  // from 1; none for a removed line

  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::vector<DiffLine> lines;

  bool operator==(const DiffHunk&) const = default;
};

// Above this many cells (changed lines before × after, once the common start
// and end are cut off) the diff gives up on matching lines and shows all old
// lines of the changed part as removed, then all new ones as added. The limit
// is checked before the table is allocated; it bounds the table to 16 MB and
// the work to about 10 ms, however long the files are.
inline constexpr std::size_t kLineDiffCellLimit = 4'000'000;

// Line diff of two texts, split at every "\n" (a final line break leaves an
// empty last line; a "\r" stays part of its line), grouped into hunks with
// three lines of context; two changes share a hunk when at most six unchanged
// lines lie between them. Where lines are removed and added at the same place,
// the removals come first. Empty when the texts are equal line for line.
std::vector<DiffHunk> lineDiff(std::string_view before, std::string_view after);

// Unified diff text: "--- a/<path>" and "+++ b/<path>" (the display path, else
// the change's own), then per hunk "@@ -<start>,<count> +<start>,<count> @@"
// and its lines marked " ", "-" or "+". Equal texts give the two header lines.
std::string unifiedDiff(const FileChange& change,
                        std::optional<std::string_view> displayPath = std::nullopt);

}  // namespace anvilo
