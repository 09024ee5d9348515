#include "models/file_patch.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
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

// Lines numbered by their text: equal lines get equal numbers, so matching
// compares integers. Numbering goes through one open-addressing table of
// line indexes, sized for every line of both parts at most half full.
class LineNumbering {
 public:
  explicit LineNumbering(size_t lines) {
    size_t capacity = 16;
    while (capacity < 2 * lines) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
  }

  // The number of `line`, a new one for a text not seen before.
  uint32_t number(std::string_view line) {
    const size_t hash = std::hash<std::string_view>{}(line);
    const auto check = static_cast<uint32_t>(hash >> 32);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      Slot& entry = slots_[slot];
      if (entry.id == 0) {
        texts_.push_back(line);
        entry = {check, static_cast<uint32_t>(texts_.size())};
        return entry.id - 1;
      }
      if (entry.check == check && texts_[entry.id - 1] == line) return entry.id - 1;
    }
  }

  // How many different texts were numbered.
  size_t count() const { return texts_.size(); }

 private:
  // Eight bytes, so that the table of a large file stays in the cache.
  struct Slot {
    uint32_t check = 0;  // the hash's upper half, compared before the text
    uint32_t id = 0;     // number + 1; 0 marks a free slot
  };
  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  size_t mask_ = 0;
};

// A longest common subsequence of two number sequences, found in linear
// memory with Myers' O(ND) algorithm: the middle of an optimal edit path is
// searched from both ends at once, then both halves are solved the same way.
// Each split halves the number of edits, so the recursion is only as deep as
// their logarithm.
class MinimalMatching {
 public:
  MinimalMatching(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) : a_(a), b_(b) {}

  // Pairs (index in a, index in b) of the matched elements, in order.
  std::vector<std::pair<uint32_t, uint32_t>> run() {
    match(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()));
    return std::move(matches_);
  }

 private:
  void match(int aLow, int aHigh, int bLow, int bHigh) {
    while (aLow < aHigh && bLow < bHigh && a_[aLow] == b_[bLow]) {
      matches_.emplace_back(aLow++, bLow++);
    }
    int suffix = 0;
    while (aLow < aHigh - suffix && bLow < bHigh - suffix &&
           a_[aHigh - suffix - 1] == b_[bHigh - suffix - 1]) {
      ++suffix;
    }
    aHigh -= suffix;
    bHigh -= suffix;
    if (aLow < aHigh && bLow < bHigh) {
      if (auto middle = split(aLow, aHigh, bLow, bHigh)) {
        const auto [x, y] = *middle;
        match(aLow, x, bLow, y);
        match(x, aHigh, y, bHigh);
      }
    }
    for (int k = 0; k < suffix; ++k) matches_.emplace_back(aHigh + k, bHigh + k);
  }

  // A point (x, y) on an optimal edit path from (aLow, bLow) to (aHigh, bHigh)
  // with edits on either side of it; none when the parts share no element.
  // Both parts are non-empty and differ in their first and last elements.
  std::optional<std::pair<int, int>> split(int aLow, int aHigh, int bLow, int bHigh) {
    const uint32_t* a = a_.data() + aLow;
    const uint32_t* b = b_.data() + bLow;
    const int n = aHigh - aLow;
    const int m = bHigh - bLow;
    // Diagonal k holds the points with x − y = k. forward[k]: the furthest x
    // reached from the start with d edits; backward[k]: the same from the
    // end, with x and y counted back from (n, m) and k on the reversed grid.
    const int maxEdits = (n + m + 1) / 2;
    const int offset = maxEdits + 1;
    forward_.assign(static_cast<size_t>(2 * offset + 1), -1);
    backward_.assign(static_cast<size_t>(2 * offset + 1), -1);
    int* forward = forward_.data() + offset;
    int* backward = backward_.data() + offset;
    forward[1] = 0;
    backward[1] = 0;
    const int delta = n - m;
    // With an odd difference the paths meet on a forward step, else on a
    // backward one.
    const bool odd = delta % 2 != 0;
    // Diagonals that left the grid on one side are not followed again.
    int forwardStart = 0;
    int forwardEnd = 0;
    int backwardStart = 0;
    int backwardEnd = 0;
    auto onGrid = [&](int k) { return k >= -offset && k <= offset; };

    for (int d = 0; d < maxEdits; ++d) {
      for (int k = -d + forwardStart; k <= d - forwardEnd; k += 2) {
        int x = k == -d || (k != d && forward[k - 1] < forward[k + 1]) ? forward[k + 1]
                                                                       : forward[k - 1] + 1;
        int y = x - k;
        while (x < n && y < m && a[x] == b[y]) {
          ++x;
          ++y;
        }
        forward[k] = x;
        if (x > n) {
          forwardEnd += 2;
        } else if (y > m) {
          forwardStart += 2;
        } else if (odd && onGrid(delta - k) && backward[delta - k] != -1 &&
                   x >= n - backward[delta - k]) {
          return std::pair{aLow + x, bLow + y};
        }
      }
      for (int k = -d + backwardStart; k <= d - backwardEnd; k += 2) {
        int x = k == -d || (k != d && backward[k - 1] < backward[k + 1]) ? backward[k + 1]
                                                                         : backward[k - 1] + 1;
        int y = x - k;
        while (x < n && y < m && a[n - x - 1] == b[m - y - 1]) {
          ++x;
          ++y;
        }
        backward[k] = x;
        if (x > n) {
          backwardEnd += 2;
        } else if (y > m) {
          backwardStart += 2;
        } else if (!odd && onGrid(delta - k) && forward[delta - k] != -1 &&
                   forward[delta - k] >= n - x) {
          const int forwardX = forward[delta - k];
          return std::pair{aLow + forwardX, bLow + forwardX - (delta - k)};
        }
      }
    }
    return std::nullopt;
  }

  const std::vector<uint32_t>& a_;
  const std::vector<uint32_t>& b_;
  std::vector<std::pair<uint32_t, uint32_t>> matches_;
  std::vector<int> forward_;
  std::vector<int> backward_;
};

// The middle parts matched line by line without the table: lines are
// numbered, lines whose text the other side lacks are set aside as changed
// (they can never be matched, and real edits consist mostly of them), and the
// rest is matched minimally. Between two matched lines the removals come
// first, as in the table's walk.
void diffMiddleLinear(const std::vector<std::string_view>& a,
                      const std::vector<std::string_view>& b, size_t begin, size_t endA,
                      size_t endB, std::vector<DiffLine>& out) {
  LineNumbering numbering(endA - begin + endB - begin);
  std::vector<uint32_t> numbersA;
  std::vector<uint32_t> numbersB;
  numbersA.reserve(endA - begin);
  numbersB.reserve(endB - begin);
  for (size_t i = begin; i < endA; ++i) numbersA.push_back(numbering.number(a[i]));
  for (size_t j = begin; j < endB; ++j) numbersB.push_back(numbering.number(b[j]));

  // Bit 1: the text occurs in a, bit 2: in b.
  std::vector<uint8_t> sides(numbering.count(), 0);
  for (uint32_t number : numbersA) sides[number] |= 1;
  for (uint32_t number : numbersB) sides[number] |= 2;
  std::vector<uint32_t> sharedA;
  std::vector<uint32_t> sharedB;
  std::vector<uint32_t> indexA;  // line index (from `begin`) of each shared line
  std::vector<uint32_t> indexB;
  for (size_t i = 0; i < numbersA.size(); ++i) {
    if (sides[numbersA[i]] != 3) continue;
    sharedA.push_back(numbersA[i]);
    indexA.push_back(static_cast<uint32_t>(i));
  }
  for (size_t j = 0; j < numbersB.size(); ++j) {
    if (sides[numbersB[j]] != 3) continue;
    sharedB.push_back(numbersB[j]);
    indexB.push_back(static_cast<uint32_t>(j));
  }

  size_t i = begin;
  size_t j = begin;
  auto emitUpTo = [&](size_t toA, size_t toB) {
    for (; i < toA; ++i) out.push_back(removedLine(a[i], i));
    for (; j < toB; ++j) out.push_back(addedLine(b[j], j));
  };
  for (auto [matchA, matchB] : MinimalMatching(sharedA, sharedB).run()) {
    const size_t lineA = begin + indexA[matchA];
    const size_t lineB = begin + indexB[matchB];
    emitUpTo(lineA, lineB);
    out.push_back(sameLine(a[i], i, j));
    ++i;
    ++j;
  }
  emitUpTo(endA, endB);
}

// The differing middle parts a[begin..endA) and b[begin..endB); `begin` is the
// length of the common start, so indexes are the same in both texts up to it.
void diffMiddle(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                size_t begin, size_t endA, size_t endB, size_t cellLimit,
                std::vector<DiffLine>& out) {
  const size_t n = endA - begin;
  const size_t m = endB - begin;
  auto lineA = [&](size_t i) { return a[begin + i]; };
  auto lineB = [&](size_t j) { return b[begin + j]; };

  // The product is checked before anything is allocated; n and m fit 32 bits
  // each in any text we hold, so it cannot overflow 64.
  if (static_cast<uint64_t>(n) * static_cast<uint64_t>(m) > cellLimit) {
    diffMiddleLinear(a, b, begin, endA, endB, out);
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
std::vector<DiffLine> diffLines(std::string_view before, std::string_view after, size_t cellLimit) {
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
  diffMiddle(a, b, prefix, endA, endB, cellLimit, out);
  for (size_t k = endA; k < a.size(); ++k) out.push_back(sameLine(a[k], k, k - endA + endB));
  return out;
}

}  // namespace

std::vector<DiffHunk> lineDiff(std::string_view before, std::string_view after) {
  return lineDiff(before, after, kLineDiffCellLimit);
}

std::vector<DiffHunk> lineDiff(std::string_view before, std::string_view after,
                               std::size_t cellLimit) {
  // The table's cells are sized for the limit; a larger one would overflow them.
  std::vector<DiffLine> all = diffLines(before, after, std::min(cellLimit, kLineDiffCellLimit));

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
