/*
 * Checks the line diff and the records for file changes and their results. The diff is tested in
 * two ways: small inputs are compared with hunks written out by hand, while large and random ones
 * are judged by their properties. For those, the helpers apply the hunks or the unified text to
 * the old file and compare the outcome with the new file, and count the changed lines to see that
 * there are as few as possible. Random inputs come from seeded generators, whose draws depend on
 * the order of the calls.
 */
#include "models/file_patch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>

namespace anvilo {
namespace {

// Lines "l1" … "l<count>", each ending with a line break unless
// `finalBreak` is false; lines named in `changed` read "<n> neu".
std::string numbered(int count, const std::map<int, std::string>& changed = {},
                     bool finalBreak = true) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    auto it = changed.find(n);
    text += it != changed.end() ? it->second : "l" + std::to_string(n);
    if (n < count || finalBreak) text += "\n";
  }
  return text;
}

// One line per diff line: marker, old number, new number ("." for none), text.
std::string describe(const std::vector<DiffHunk>& hunks) {
  std::string out;
  for (const DiffHunk& hunk : hunks) {
    out += "@@\n";
    for (const DiffLine& line : hunk.lines) {
      // A changed line has only one of the two numbers, so a removed first line "a" is shown as
      // "-1,. a" and its added counterpart "b" as "+.,1 b".
      out += line.kind == DiffKind::added ? '+' : line.kind == DiffKind::removed ? '-' : ' ';
      out += line.oldLine ? std::to_string(*line.oldLine) : ".";
      out += ",";
      out += line.newLine ? std::to_string(*line.newLine) : ".";
      out += " " + line.text + "\n";
    }
  }
  return out;
}

TEST(FileChange, WritesAllKeysAndReadsThemBack) {
  const FileChange change{"/p/lib/main.dart", "void main() {}\n", "void main() { run(); }\n"};
  const char* text =
      R"({"path":"/p/lib/main.dart","before":"void main() {}\n","after":"void main() { run(); }\n"})";
  EXPECT_EQ(change.toJson().dump(), text);
  EXPECT_EQ(FileChange::fromJson(Json::parse(text)), change);
  // An empty record still writes all three keys, and the cases below show the other direction:
  // absent and null both read as empty text, and unknown keys are ignored.
  EXPECT_EQ(FileChange{}.toJson().dump(), R"({"path":"","before":"","after":""})");

  struct Case {
    const char* json;
    FileChange expected;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"path":null,"before":null,"after":null})", {}},
      {R"({"path":"/a","after":" "})", {"/a", "", " "}},
      {R"({"before":"x","other":5})", {"", "x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(FileChange::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(ApplyResult, WritesListsAlwaysAndReadsOnlyTexts) {
  const ApplyResult full{"backup-20240501", {"/p/a.dart", "/p/b.dart"}, {"/p/c.dart"}};
  const char* text =
      R"({"backupId":"backup-20240501","written":["/p/a.dart","/p/b.dart"],"skipped":["/p/c.dart"]})";
  EXPECT_EQ(full.toJson().dump(), text);
  EXPECT_EQ(ApplyResult::fromJson(Json::parse(text)), full);
  // The backup id is optional and its key is left out when unset, whereas the two lists are
  // written even when empty.
  EXPECT_EQ(ApplyResult{}.toJson().dump(), R"({"written":[],"skipped":[]})");
  EXPECT_EQ(ApplyResult::fromJson(ApplyResult{}.toJson()), ApplyResult{});

  struct Case {
    const char* json;
    ApplyResult expected;
  };
  // Elements that are no texts are skipped one by one without losing the rest of the list. An
  // empty text is still a text, so "" stays in.
  const Case cases[] = {
      {R"({"written":["/p/a.dart",5]})", {std::nullopt, {"/p/a.dart"}, {}}},
      {R"({"written":[null,{},[]],"skipped":["",true,"/x"]})", {std::nullopt, {}, {"", "/x"}}},
      {R"({"backupId":null,"written":null,"skipped":null})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ApplyResult::fromJson(Json::parse(c.json)), c.expected);
  }
}

TEST(FilePatchRecords, WrongTypesAreFormatErrors) {
  struct Case {
    const char* json;
    bool applyResult;
    const char* message;
  };
  // A field of the wrong type is an error here, unlike a wrong element inside a list, which is
  // skipped. The messages are compared in full, including their German quotation mark at the front
  // and the plain one at the end.
  const Case cases[] = {
      {R"({"path":5})", false, "„path\" muss ein Text sein."},
      {R"({"before":["a"]})", false, "„before\" muss ein Text sein."},
      {R"({"after":{}})", false, "„after\" muss ein Text sein."},
      {R"("/p/a.dart")", false, "Die Dateiänderung muss ein JSON-Objekt sein."},
      {R"({"written":"/p/a.dart"})", true, "„written\" muss eine Liste sein."},
      {R"({"skipped":{"a":1}})", true, "„skipped\" muss eine Liste sein."},
      {R"({"backupId":7})", true, "„backupId\" muss ein Text sein."},
      {R"([])", true, "Das Ergebnis der Änderungen muss ein JSON-Objekt sein."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      Json json = Json::parse(c.json);
      if (c.applyResult) {
        ApplyResult::fromJson(json);
      } else {
        FileChange::fromJson(json);
      }
      // Reached only when reading did not throw. An exception of a type other than
      // invalid_argument is not caught below and fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(LineDiff, EqualTextsGiveNoHunkAndOnlyTheHeader) {
  for (const std::string& text : {std::string(), std::string("\n"), std::string("a"), numbered(20),
                                  numbered(20, {}, false), std::string("a\r\nb\r\n")}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(lineDiff(text, text).empty());
    // The path is put behind "a/" and "b/" unchanged, so a path that starts with a slash yields a
    // double slash.
    EXPECT_EQ(unifiedDiff({"/p/x.txt", text, text}), "--- a//p/x.txt\n+++ b//p/x.txt\n");
  }
}

TEST(LineDiff, HunksAndLineNumbers) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    std::string expected;
  };
  const Case cases[] = {
      {"one line replaced: removal first", "a", "b", "@@\n-1,. a\n+.,1 b\n"},
      {"empty before", "", "a\n", "@@\n+.,1 a\n 1,2 \n"},
      {"empty after", "a\n", "", "@@\n-1,. a\n 2,1 \n"},
      {"empty before, no break", "", "a", "@@\n-1,. \n+.,1 a\n"},
      {"first line changed: no leading context", numbered(10), numbered(10, {{1, "1 neu"}}),
       "@@\n-1,. l1\n+.,1 1 neu\n 2,2 l2\n 3,3 l3\n 4,4 l4\n"},
      {"last line changed, no final break: no trailing context", numbered(10, {}, false),
       numbered(10, {{10, "10 neu"}}, false),
       "@@\n 7,7 l7\n 8,8 l8\n 9,9 l9\n-10,. l10\n+.,10 10 neu\n"},
      {"last line changed before the final break", numbered(10), numbered(10, {{10, "10 neu"}}),
       "@@\n 7,7 l7\n 8,8 l8\n 9,9 l9\n-10,. l10\n+.,10 10 neu\n 11,11 \n"},
      {"line gained at the end of a file with final break", "a\nb\n", "a\nb\nc\n",
       "@@\n 1,1 a\n 2,2 b\n+.,3 c\n 3,4 \n"},
      {"final break added", "a\nb", "a\nb\n", "@@\n 1,1 a\n 2,2 b\n+.,3 \n"},
      {"final break removed", "a\nb\n", "a\nb", "@@\n 1,1 a\n 2,2 b\n-3,. \n"},
      {"lines inserted: later numbers shift", numbered(8), numbered(8, {{4, "l4\nx\ny"}}),
       "@@\n 2,2 l2\n 3,3 l3\n 4,4 l4\n+.,5 x\n+.,6 y\n 5,7 l5\n 6,8 l6\n 7,9 l7\n"},
      {"line removed", "a\nb\nc\nd\n", "a\nc\nd\n", "@@\n 1,1 a\n-2,. b\n 3,2 c\n 4,3 d\n 5,4 \n"},
      {"common lines inside the change are kept", "a\nx\nb\ny\nc", "a\nX\nb\nY\nc",
       "@@\n 1,1 a\n-2,. x\n+.,2 X\n 3,3 b\n-4,. y\n+.,4 Y\n 5,5 c\n"},
      {"CRLF: the carriage return stays part of the line", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n",
       "@@\n 1,1 a\r\n-2,. b\r\n+.,2 B\r\n 3,3 c\r\n 4,4 \n"},
      {"CRLF against LF: every line with a break differs", "a\r\nb\r\n", "a\nb\n",
       "@@\n-1,. a\r\n-2,. b\r\n+.,1 a\n+.,2 b\n 3,3 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(lineDiff(c.before, c.after)), c.expected);
  }
}

TEST(LineDiff, OneChangeInTheMiddleGivesOneHunkWithThreeLinesOfContext) {
  const FileChange change{"/p/lib/a.dart", numbered(20), numbered(20, {{11, "elf"}})};
  const std::vector<DiffHunk> hunks = lineDiff(change.before, change.after);
  // Three lines of context on either side of one removed and one added line;
  // seven lines on each side of the change.
  ASSERT_EQ(hunks.size(), 1u);
  // Three lines before, one removed, one added and three after make eight rows. The header counts
  // 7 for each side, since the removed row belongs only to the old side and the added row only to
  // the new one.
  EXPECT_EQ(hunks[0].lines.size(), 8u);
  EXPECT_EQ(unifiedDiff(change, "lib/a.dart"),
            "--- a/lib/a.dart\n+++ b/lib/a.dart\n"
            "@@ -8,7 +8,7 @@\n l8\n l9\n l10\n-l11\n+elf\n l12\n l13\n l14\n");
  // Without a display path the change's own path is used.
  EXPECT_EQ(unifiedDiff(change).substr(0, 40), "--- a//p/lib/a.dart\n+++ b//p/lib/a.dart\n");
}

TEST(LineDiff, ChangesShareAHunkUpToSixUnchangedLinesApart) {
  struct Case {
    int second;
    std::string expected;
  };
  const Case cases[] = {
      {12,
       "--- a/f\n+++ b/f\n@@ -2,14 +2,14 @@\n l2\n l3\n l4\n-l5\n+5 neu\n l6\n l7\n l8\n l9\n l10\n"
       " l11\n-l12\n+12 neu\n l13\n l14\n l15\n"},
      {13,
       "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+5 neu\n l6\n l7\n l8\n"
       "@@ -10,7 +10,7 @@\n l10\n l11\n l12\n-l13\n+13 neu\n l14\n l15\n l16\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const FileChange change{
        "f", numbered(30),
        numbered(30, {{5, "5 neu"}, {c.second, std::to_string(c.second) + " neu"}})};
    EXPECT_EQ(unifiedDiff(change), c.expected);
  }
}

// Lines "<prefix><n>" for n in [from, to), without a final break.
std::string lines(const std::string& prefix, int from, int to) {
  std::string text;
  // The end is exclusive: from 1 to 1999 gives 1998 lines, and an empty range gives an empty text.
  for (int n = from; n < to; ++n) {
    if (n > from) text += "\n";
    text += prefix + std::to_string(n);
  }
  return text;
}

TEST(LineDiff, AboveTheCellLimitTheCommonLinesAreStillMatched) {
  // The middle parts share the lines "c1" … "c1998"; only the first and the
  // last lines differ, so nothing is cut off as common start or end.
  const std::string common = lines("c", 1, 1999);
  const std::string after = "B0\n" + common + "\nB1999";
  const char* firstHunk = "@@\n-1,. A0\n+.,1 B0\n 2,2 c1\n 3,3 c2\n 4,4 c3\n";

  // 2000 × 2000 cells: at the limit, matched with the table.
  std::vector<DiffHunk> hunks = lineDiff("A0\n" + common + "\nA1999", after);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(describe({hunks[0]}), firstHunk);
  EXPECT_EQ(describe({hunks[1]}),
            "@@\n 1997,1997 c1996\n 1998,1998 c1997\n 1999,1999 c1998\n"
            "-2000,. A1999\n+.,2000 B1999\n");

  // 2001 × 2000 cells: above it, matched without the table, to the same effect.
  hunks = lineDiff("A0\n" + common + "\nA1999\nA2000", after);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(describe({hunks[0]}), firstHunk);
  EXPECT_EQ(describe({hunks[1]}),
            "@@\n 1997,1997 c1996\n 1998,1998 c1997\n 1999,1999 c1998\n"
            "-2000,. A1999\n-2001,. A2000\n+.,2000 B1999\n");
}

// Removed plus added lines.
size_t editCount(const std::vector<DiffHunk>& hunks) {
  size_t count = 0;
  for (const DiffHunk& hunk : hunks) {
    // The comparison counts as 1 or 0, so context lines add nothing. A replaced line counts twice,
    // once as removed and once as added.
    for (const DiffLine& line : hunk.lines) count += line.kind != DiffKind::same;
  }
  return count;
}

std::vector<std::string> splitAtBreaks(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Splits the way the diff counts lines: a text with n breaks gives n + 1 entries, so an empty
  // text gives one empty entry and "a\n" gives "a" and "".
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  // Breaks go only between entries, which makes this the inverse of splitAtBreaks: the empty last
  // entry restores the final break.
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) text += "\n";
    text += lines[k];
  }
  return text;
}

// Applies the hunks to `before` as a patch would, checking every line they
// name (text and both numbers) against the texts on the way; on a mismatch
// the test fails and the result is incomplete.
std::string applyHunks(const std::string& before, const std::vector<DiffHunk>& hunks) {
  const std::vector<std::string> old = splitAtBreaks(before);
  std::vector<std::string> out;
  size_t next = 0;  // index of the next old line
  auto copyUpTo = [&](size_t end) {
    while (next < end && next < old.size()) out.push_back(old[next++]);
  };
  bool previousAdded = false;
  for (const DiffHunk& hunk : hunks) {
    for (const DiffLine& line : hunk.lines) {
      // The first line of a hunk that has an old number fills the gap since the previous hunk.
      // Added lines have none and go to the current position, so they rely on the context before
      // them having been copied already.
      if (line.oldLine) copyUpTo(static_cast<size_t>(*line.oldLine) - 1);
      if (line.kind != DiffKind::added) {
        // The order of these tests matters: the number is read only once it is known to exist, and
        // the old text only once the index is known to be in range.
        if (!line.oldLine || static_cast<size_t>(*line.oldLine) != next + 1 || next >= old.size() ||
            old[next] != line.text) {
          ADD_FAILURE() << "old line " << next + 1 << " does not match \"" << line.text << "\"";
          return joinLines(out);
        }
        ++next;
      }
      if (line.kind != DiffKind::removed) {
        // A missing new number compares unequal to any number, so it is reported too. The output
        // then goes on, as the text itself can still be checked.
        if (line.newLine != static_cast<int>(out.size() + 1)) {
          ADD_FAILURE() << "new line " << out.size() + 1 << " numbered wrongly";
        }
        out.push_back(line.text);
      }
      // Where lines are removed and added at the same place, removals come first.
      EXPECT_FALSE(previousAdded && line.kind == DiffKind::removed) << line.text;
      // A context line sets this back to false, so the order is demanded only within one unbroken
      // run of changes.
      previousAdded = line.kind == DiffKind::added;
    }
  }
  // The lines after the last hunk are copied too; without this step any file longer than its last
  // context would come out too short.
  copyUpTo(old.size());
  return joinLines(out);
}

// `count` lines drawn from `alphabet` different texts, each ending with a
// line break unless `finalBreak` is false.
std::string randomText(std::mt19937& random, int count, int alphabet, bool finalBreak) {
  // The bounds are inclusive: an alphabet of 1 always yields "t0", and one of 3 yields "t0" to
  // "t2".
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  std::string text;
  for (int n = 0; n < count; ++n) {
    text += "t" + std::to_string(pick(random));
    if (n + 1 < count || finalBreak) text += "\n";
  }
  return text;
}

// `before` edited at random: each line kept, replaced by a line from the
// alphabet, or dropped, and now and then a line inserted.
std::string randomEdit(std::mt19937& random, const std::string& before, int alphabet,
                       int percentChanged) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  std::vector<std::string> out;
  for (const std::string& line : splitAtBreaks(before)) {
    // An insertion before the line is drawn separately from the fate of the line. With 5 percent
    // the halved value is 2, so about 2 lines in 100 get a new one in front.
    if (percent(random) < percentChanged / 2) out.push_back("t" + std::to_string(pick(random)));
    const int roll = percent(random);
    if (roll >= percentChanged) {
      out.push_back(line);
    } else if (roll % 2 == 0) {
      out.push_back("t" + std::to_string(pick(random)));
    }
  }
  return joinLines(out);
}

TEST(LineDiff, BothWaysOfMatchingChangeEquallyFewLines) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // These fixed cases cover the extremes. Reversing 25 different lines leaves just one that can be
  // kept, so 48 lines change, and 40 bare breaks are 41 equal empty lines of which only one can be
  // matched.
  std::vector<Case> cases = {
      {"both empty", "", ""},
      {"empty before", "", "a\nb\nc"},
      {"empty after", "a\nb\nc\n", ""},
      {"identical", numbered(30), numbered(30)},
      {"all different", lines("a", 0, 40), lines("b", 0, 35)},
      {"one repeated line against another", std::string(40, '\n'), "x\nx\nx\nx\n"},
      {"repeated lines moved", "a\nb\na\nb\na\nb\nc", "b\na\nb\na\nc\na\nb"},
      {"reversed", lines("r", 0, 25),
       [] {
         std::string text;
         for (int n = 24; n >= 0; --n) text += "r" + std::to_string(n) + (n > 0 ? "\n" : "");
         return text;
       }()},
  };
  // One generator feeds all rounds, so adding, removing or reordering a draw changes every later
  // random case. The case number in the trace tells which one failed.
  std::mt19937 random(20240501);
  for (int round = 0; round < 300; ++round) {
    // Few different texts make many equal lines, the hard case for matching.
    const int alphabet = std::array{1, 2, 3, 5, 20, 1000}[round % 6];
    const int count = std::uniform_int_distribution<int>(0, 60)(random);
    const bool finalBreak = round % 3 != 0;
    std::string before = randomText(random, count, alphabet, finalBreak);
    // Even rounds edit the old text, which leaves related files; odd rounds draw an unrelated one.
    // Its count may fall to -3 when the old text has no lines, which gives an empty text.
    std::string after = round % 2 == 0
                            ? randomEdit(random, before, alphabet, 5 + round % 60)
                            : randomText(random, count + round % 7 - 3, alphabet, finalBreak);
    cases.push_back({"random", std::move(before), std::move(after)});
  }

  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::to_string(k) + " " + c.what + "\n" + c.before + "\n---\n" + c.after);
    const std::vector<DiffHunk> table = lineDiff(c.before, c.after);
    // The third argument is the cell limit. With 0, the matching without the table is used even
    // for these small texts, which would otherwise stay far below the limit.
    const std::vector<DiffHunk> linear = lineDiff(c.before, c.after, 0);
    // Often several diffs are equally short, so the hunks themselves may differ between the two
    // ways. Only the number of changed lines and the result of applying them have to agree.
    EXPECT_EQ(editCount(linear), editCount(table));
    EXPECT_EQ(applyHunks(c.before, table), c.after);
    EXPECT_EQ(applyHunks(c.before, linear), c.after);
  }
}

long peakResidentKilobytes() {
  // This is the highest value since the process started and it does not fall when memory is freed,
  // so callers can only use the growth between two readings.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // bytes there
#else
  return usage.ru_maxrss;
#endif
}

TEST(LineDiff, TwoLargeFilesChangedAtBothEndsStayWithinMemory) {
  // 20,000 × 20,000 lines would need a table of 400 million cells.
  const std::string body = lines("line ", 1, 19999);
  const std::string before = "old first\n" + body + "\nold last\n";
  const std::string after = "new first\n" + body + "\nnew last\n";
  const long peakBefore = peakResidentKilobytes();
  const std::vector<DiffHunk> hunks = lineDiff(before, after);
  // Both sides are in kilobytes, so the bound is 200 MiB of growth. Even at one byte per cell, 400
  // million cells would take about 381 MiB.
  EXPECT_LT(peakResidentKilobytes() - peakBefore, 200 * 1024);

  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(describe({hunks[0]}),
            "@@\n-1,. old first\n+.,1 new first\n 2,2 line 1\n 3,3 line 2\n 4,4 line 3\n");
  EXPECT_EQ(describe({hunks[1]}),
            "@@\n 19997,19997 line 19996\n 19998,19998 line 19997\n 19999,19999 line 19998\n"
            "-20000,. old last\n+.,20000 new last\n 20001,20001 \n");
}

// A source-like file: numbered statements between lines that repeat all over
// it (braces, blank lines, a return), as real code has them.
std::vector<std::string> sourceLines(int count) {
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) {
    // Five of every eight lines carry their own number and are unique; the other three are equal
    // to their counterparts all over the file.
    switch (n % 8) {
      case 3:
        out.push_back("  }");
        break;
      case 5:
        out.push_back("");
        break;
      case 6:
        out.push_back("    return;");
        break;
      default:
        out.push_back("  value" + std::to_string(n) + " = compute(" + std::to_string(n) + ");");
    }
  }
  return out;
}

// Applies a unified diff text to `before`, checking its headers and that
// every hunk's counts and context agree with the text; fails the test and
// returns what it has so far otherwise.
std::string applyUnified(const std::string& before, const std::string& diff) {
  const std::vector<std::string> old = splitAtBreaks(before);
  std::vector<std::string> rows = splitAtBreaks(diff);
  // A diff ends with a line break, so splitting leaves an empty last row. It has to be there and
  // is removed below, before it could be taken for a row of a hunk.
  if (rows.size() < 3 || rows[0] != "--- a/f" || rows[1] != "+++ b/f" || !rows.back().empty()) {
    ADD_FAILURE() << "bad header or end";
    return {};
  }
  rows.pop_back();
  std::vector<std::string> out;
  size_t next = 0;
  size_t row = 2;
  while (row < rows.size()) {
    int oldStart = 0;
    int oldCount = 0;
    int newStart = 0;
    int newCount = 0;
    // All four numbers are required, so a header that leaves out a count of 1 is not accepted.
    if (std::sscanf(rows[row].c_str(), "@@ -%d,%d +%d,%d @@", &oldStart, &oldCount, &newStart,
                    &newCount) != 4) {
      ADD_FAILURE() << "no hunk header: " << rows[row];
      return joinLines(out);
    }
    while (next + 1 < static_cast<size_t>(oldStart)) out.push_back(old[next++]);
    // After the gap before the hunk is filled, the next line to be written must carry the new
    // start number from the header.
    EXPECT_EQ(static_cast<int>(out.size()) + 1, newStart);
    int oldSeen = 0;
    int newSeen = 0;
    // Every row of text begins with a marker, so a file line that starts with "@@" appears as "
    // @@" and cannot be mistaken for the next header.
    for (++row; row < rows.size() && rows[row].rfind("@@", 0) != 0; ++row) {
      const char marker = rows[row].empty() ? '?' : rows[row][0];
      const std::string text = rows[row].substr(1);
      // A context row passes through both this branch and the one below, so it counts for the old
      // and the new side; removed and added rows count for one side each.
      if (marker == ' ' || marker == '-') {
        if (next >= old.size() || old[next] != text) {
          ADD_FAILURE() << "old line " << next + 1 << " does not match";
          return joinLines(out);
        }
        ++next;
        ++oldSeen;
      }
      if (marker == ' ' || marker == '+') {
        out.push_back(text);
        ++newSeen;
      }
      if (marker != ' ' && marker != '-' && marker != '+') ADD_FAILURE() << "bad row " << row;
    }
    EXPECT_EQ(oldSeen, oldCount);
    EXPECT_EQ(newSeen, newCount);
  }
  while (next < old.size()) out.push_back(old[next++]);
  return joinLines(out);
}

TEST(LineDiff, LargeFilesWithScatteredChangesGiveTheFewestChangedLines) {
  // 20,000 lines; one in twenty of the numbered statements is rewritten,
  // dropped or gets a new line before it; the repeating lines stay. Every
  // touched line is unique, so exactly the untouched ones can be kept:
  // removed + added = 2 × rewritten + dropped + inserted.
  const std::vector<std::string> old = sourceLines(20000);
  std::vector<std::string> changed;
  size_t expected = 0;
  for (size_t k = 0; k < old.size(); ++k) {
    // Turns 0, 20 and 40 fall on multiples of 20, which leave 0 or 4 when divided by 8, so they
    // always hit a statement. Each 120 lines hold two rewritten, two dropped and two inserted
    // lines, which is 4 + 2 + 2 = 8 changed lines; 20,000 lines give 1334.
    const bool statement = k % 8 != 3 && k % 8 != 5 && k % 8 != 6;
    const size_t turn = k % 60;
    if (statement && turn == 0) {
      changed.push_back(old[k] + " // neu");
      expected += 2;
    } else if (statement && turn == 20) {
      expected += 1;
    } else if (statement && turn == 40) {
      changed.push_back("  log(" + std::to_string(k) + ");");
      changed.push_back(old[k]);
      expected += 1;
    } else {
      changed.push_back(old[k]);
    }
  }
  const std::string before = joinLines(old);
  const std::string after = joinLines(changed);
  ASSERT_GT(expected, 900u);  // about 5 % of the lines

  const std::vector<DiffHunk> hunks = lineDiff(before, after);
  EXPECT_EQ(editCount(hunks), expected);
  EXPECT_EQ(applyHunks(before, hunks), after);
  const std::string unified = unifiedDiff({"/p/f", before, after}, "f");
  EXPECT_EQ(applyUnified(before, unified), after);
  // The unified text has two header rows, one header per hunk and one row per diff line, each with
  // a single break at its end. An additional note, such as one about a missing final break, would
  // upset this count.
  EXPECT_EQ(std::count(unified.begin(), unified.end(), '\n'),
            static_cast<long>(2 + hunks.size() + [&] {
              size_t rows = 0;
              for (const DiffHunk& hunk : hunks) rows += hunk.lines.size();
              return rows;
            }()));
}

// Length of a longest common subsequence, row by row: slow, but small and
// independent of both ways of matching.
size_t commonSubsequenceLength(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  // Two rows are enough, as each step needs only the row of the following line of a. The extra
  // last column stands for the empty rest of b and stays 0, so no bounds check is needed.
  std::vector<uint32_t> row(b.size() + 1, 0);
  std::vector<uint32_t> next(b.size() + 1, 0);
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      // Equal lines extend the best match of both remainders by one; otherwise one line of a or b
      // is left out and the better result counts. For x, y against y, x this ends with 1.
      next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
    }
    std::swap(row, next);
  }
  return row[0];
}

TEST(LineDiff, AboveTheCellLimitRepeatedLinesAreMatchedMinimally) {
  // 3,000 × 3,000 lines of which most repeat: far more than the cell limit,
  // and the equal lines leave many ways to match.
  std::mt19937 random(7);
  struct Case {
    int alphabet;
    int percentChanged;
  };
  // The cases share one generator, so a change to the first one also changes the texts of those
  // after it.
  for (const Case c : {Case{4, 5}, Case{50, 5}, Case{8, 40}}) {
    SCOPED_TRACE(std::to_string(c.alphabet) + " texts, " + std::to_string(c.percentChanged) + " %");
    const std::string before = randomText(random, 3000, c.alphabet, true);
    const std::string after = randomEdit(random, before, c.alphabet, c.percentChanged);
    const std::vector<std::string> a = splitAtBreaks(before);
    const std::vector<std::string> b = splitAtBreaks(after);
    // Makes sure the texts are really above the limit, even with two lines fewer on each side;
    // otherwise the table would be used and the test would prove nothing about the other way.
    ASSERT_GT((a.size() - 2) * (b.size() - 2), kLineDiffCellLimit);

    const std::vector<DiffHunk> hunks = lineDiff(before, after);
    // Lines outside the longest common subsequence must be removed or added, so this is the
    // smallest possible count: 3 old and 4 new lines with 2 in common need 3 + 4 - 4 = 3 changes.
    EXPECT_EQ(editCount(hunks), a.size() + b.size() - 2 * commonSubsequenceLength(a, b));
    EXPECT_EQ(applyHunks(before, hunks), after);
  }
}

}  // namespace
}  // namespace anvilo
