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

// Up to this many cells (changed lines before × after, once the common start
// and end are cut off) the lines are matched with a table of common-subsequence
// lengths: at most 8 MB and about 10 ms. Above it they are matched in
// memory linear in the line count (Myers' algorithm on numbered lines); its
// time grows with the line count times the number of changed lines: a few
// milliseconds for 20,000 lines with 5 % changed, seconds for two unrelated
// 20,000-line texts made of few different lines. Both ways change as few lines
// as possible; where several such diffs exist they may pick different ones.
inline constexpr std::size_t kLineDiffCellLimit = 4'000'000;

// Line diff of two texts, split at every "\n" (a final line break leaves an
// empty last line; a "\r" stays part of its line), with the fewest removed
// plus added lines, grouped into hunks with three lines of context; two
// changes share a hunk when at most six unchanged lines lie between them.
// Where lines are removed and added at the same place, the removals come
// first. Empty when the texts are equal line for line.
std::vector<DiffHunk> lineDiff(std::string_view before, std::string_view after);

// The same with another cell limit (capped at kLineDiffCellLimit), so that
// tests can compare both ways of matching on small texts.
std::vector<DiffHunk> lineDiff(std::string_view before, std::string_view after,
                               std::size_t cellLimit);

// Unified diff text: "--- a/<path>" and "+++ b/<path>" (the display path, else
// the change's own), then per hunk "@@ -<start>,<count> +<start>,<count> @@"
// and its lines marked " ", "-" or "+". Equal texts give the two header lines.
std::string unifiedDiff(const FileChange& change,
                        std::optional<std::string_view> displayPath = std::nullopt);

}  // namespace anvilo
