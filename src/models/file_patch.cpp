#include "models/file_patch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/json_strict.h"

namespace anvilo {

FileChange FileChange::fromJson(const Json& json) {
  requireJsonObject(json, "Die Dateiänderung");
  FileChange change;
  change.path = strictText(json, "path").value_or("");
  change.before = strictText(json, "before").value_or("");
  change.after = strictText(json, "after").value_or("");
  return change;
}

Json FileChange::toJson() const {
  return Json{{"path", path}, {"before", before}, {"after", after}};
}

ApplyResult ApplyResult::fromJson(const Json& json) {
  requireJsonObject(json, "Das Ergebnis der Änderungen");
  ApplyResult result;
  result.backupId = strictText(json, "backupId");
  result.written = strictTextList(json, "written");
  result.skipped = strictTextList(json, "skipped");
  return result;
}

Json ApplyResult::toJson() const {
  Json json = Json::object();
  if (backupId) json["backupId"] = *backupId;
  json["written"] = written;
  json["skipped"] = skipped;
  return json;
}

namespace {

// Every "\n" ends a line; what follows the last one is a line too (empty when
// the text ends with a line break or is empty).
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

DiffLine sameLine(std::string_view text, size_t oldIndex, size_t newIndex) {
  return {DiffKind::same, std::string(text), static_cast<int>(oldIndex + 1),
          static_cast<int>(newIndex + 1)};
}
DiffLine removedLine(std::string_view text, size_t oldIndex) {
  return {DiffKind::removed, std::string(text), static_cast<int>(oldIndex + 1), std::nullopt};
}
DiffLine addedLine(std::string_view text, size_t newIndex) {
  return {DiffKind::added, std::string(text), std::nullopt, static_cast<int>(newIndex + 1)};
}

// Within the cell limit one side has at most sqrt(limit) lines, so every
// common-subsequence length fits 16 bits; that halves the table.
using LcsCell = uint16_t;
static_assert(kLineDiffCellLimit <= 65535ULL * 65535ULL, "LCS lengths must fit the table cells");

// The differing middle parts a[begin..endA) and b[begin..endB); `begin` is the
// length of the common start, so indexes are the same in both texts up to it.
void diffMiddle(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                size_t begin, size_t endA, size_t endB, std::vector<DiffLine>& out) {
  const size_t n = endA - begin;
  const size_t m = endB - begin;
  auto lineA = [&](size_t i) { return a[begin + i]; };
  auto lineB = [&](size_t j) { return b[begin + j]; };

  // The product is checked before anything is allocated; n and m fit 32 bits
  // each in any text we hold, so it cannot overflow 64.
  if (static_cast<uint64_t>(n) * static_cast<uint64_t>(m) > kLineDiffCellLimit) {
    for (size_t i = 0; i < n; ++i) out.push_back(removedLine(lineA(i), begin + i));
    for (size_t j = 0; j < m; ++j) out.push_back(addedLine(lineB(j), begin + j));
    return;
  }

  // L[i][j]: length of the longest common subsequence of a[i..n) and b[j..m).
  // Only needed when both sides have lines; the walk reads it only then.
  const size_t width = m + 1;
  std::vector<LcsCell> table;
  if (n > 0 && m > 0) {
    table.assign((n + 1) * width, 0);
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        LcsCell& cell = table[i * width + j];
        if (lineA(i) == lineB(j)) {
          cell = static_cast<LcsCell>(table[(i + 1) * width + j + 1] + 1);
        } else {
          cell = std::max(table[(i + 1) * width + j], table[i * width + j + 1]);
        }
      }
    }
  }

  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && lineA(i) == lineB(j)) {
      out.push_back(sameLine(lineA(i), begin + i, begin + j));
      ++i;
      ++j;
    } else if (i == n || (j < m && table[(i + 1) * width + j] < table[i * width + j + 1])) {
      // On a tie the removal goes first.
      out.push_back(addedLine(lineB(j), begin + j));
      ++j;
    } else {
      out.push_back(removedLine(lineA(i), begin + i));
      ++i;
    }
  }
}

// All lines of both texts in diff order: common start, middle, common end.
std::vector<DiffLine> diffLines(std::string_view before, std::string_view after) {
  const std::vector<std::string_view> a = splitLines(before);
  const std::vector<std::string_view> b = splitLines(after);

  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t endA = a.size();
  size_t endB = b.size();
  while (endA > prefix && endB > prefix && a[endA - 1] == b[endB - 1]) {
    --endA;
    --endB;
  }

  std::vector<DiffLine> out;
  out.reserve(a.size() + (endB - prefix));
  for (size_t k = 0; k < prefix; ++k) out.push_back(sameLine(a[k], k, k));
  diffMiddle(a, b, prefix, endA, endB, out);
  for (size_t k = endA; k < a.size(); ++k) out.push_back(sameLine(a[k], k, k - endA + endB));
  return out;
}

}  // namespace

std::vector<DiffHunk> lineDiff(std::string_view before, std::string_view after) {
  std::vector<DiffLine> all = diffLines(before, after);

  // Hunks as ranges [first, end) of `all`: a change opens a hunk three lines
  // before it, or extends the open one when the gap to the previous change
  // leaves at most six unchanged lines; a hunk closes three lines after its
  // last change.
  constexpr long context = 3;
  const long count = static_cast<long>(all.size());
  std::vector<std::pair<long, long>> ranges;
  long last = -1000;
  long first = -1;
  for (long k = 0; k < count; ++k) {
    if (all[static_cast<size_t>(k)].kind == DiffKind::same) continue;
    long from = std::max(0L, k - context);
    long end = last + context + 1;
    if (first < 0 || end < from) {
      if (first >= 0) ranges.emplace_back(first, std::min(end, count));
      first = from;
    }
    last = k;
  }
  if (first >= 0) ranges.emplace_back(first, std::min(last + context + 1, count));

  // Hunks never overlap, so their lines can be moved out.
  std::vector<DiffHunk> hunks;
  hunks.reserve(ranges.size());
  for (auto [from, end] : ranges) {
    DiffHunk& hunk = hunks.emplace_back();
    hunk.lines.assign(std::make_move_iterator(all.begin() + from),
                      std::make_move_iterator(all.begin() + end));
  }
  return hunks;
}

std::string unifiedDiff(const FileChange& change, std::optional<std::string_view> displayPath) {
  const std::string_view path = displayPath ? *displayPath : std::string_view(change.path);
  std::string out;
  out.append("--- a/").append(path).append("\n+++ b/").append(path).append("\n");
  for (const DiffHunk& hunk : lineDiff(change.before, change.after)) {
    int oldStart = 0;
    int newStart = 0;
    int oldCount = 0;
    int newCount = 0;
    for (const DiffLine& line : hunk.lines) {
      if (line.oldLine && oldStart == 0) oldStart = *line.oldLine;
      if (line.newLine && newStart == 0) newStart = *line.newLine;
      if (line.kind != DiffKind::added) ++oldCount;
      if (line.kind != DiffKind::removed) ++newCount;
    }
    out.append("@@ -")
        .append(std::to_string(oldStart))
        .append(",")
        .append(std::to_string(oldCount))
        .append(" +")
        .append(std::to_string(newStart))
        .append(",")
        .append(std::to_string(newCount))
        .append(" @@\n");
    for (const DiffLine& line : hunk.lines) {
      char marker = line.kind == DiffKind::added ? '+' : line.kind == DiffKind::removed ? '-' : ' ';
      out.push_back(marker);
      out.append(line.text).push_back('\n');
    }
  }
  return out;
}

}  // namespace anvilo
