#include "models/file_patch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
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
  EXPECT_EQ(ApplyResult{}.toJson().dump(), R"({"written":[],"skipped":[]})");
  EXPECT_EQ(ApplyResult::fromJson(ApplyResult{}.toJson()), ApplyResult{});

  struct Case {
    const char* json;
    ApplyResult expected;
  };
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
  for (int n = from; n < to; ++n) {
    if (n > from) text += "\n";
    text += prefix + std::to_string(n);
  }
  return text;
}

TEST(LineDiff, CellLimitDropsTheCommonSubsequence) {
  // The middle parts share the lines "c1" … "c1998"; only the first and the
  // last line differ, so nothing is cut off as common start or end.
  const std::string common = lines("c", 1, 1999);

  // 2000 × 2000 cells: at the limit, the common lines are matched.
  const std::string before = "A0\n" + common + "\nA1999";
  const std::string after = "B0\n" + common + "\nB1999";
  std::vector<DiffHunk> hunks = lineDiff(before, after);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(describe({hunks[0]}), "@@\n-1,. A0\n+.,1 B0\n 2,2 c1\n 3,3 c2\n 4,4 c3\n");
  EXPECT_EQ(describe({hunks[1]}),
            "@@\n 1997,1997 c1996\n 1998,1998 c1997\n 1999,1999 c1998\n"
            "-2000,. A1999\n+.,2000 B1999\n");

  // 2001 × 2000 cells: above it, all old lines go, then all new ones come.
  const std::string longer = "A0\n" + common + "\nA1999\nA2000";
  hunks = lineDiff(longer, after);
  ASSERT_EQ(hunks.size(), 1u);
  const std::vector<DiffLine>& all = hunks[0].lines;
  ASSERT_EQ(all.size(), 4001u);
  for (size_t k = 0; k < all.size(); ++k) {
    const bool removed = k < 2001;
    ASSERT_EQ(all[k].kind, removed ? DiffKind::removed : DiffKind::added) << k;
    ASSERT_EQ(all[k].oldLine, removed ? std::optional<int>(static_cast<int>(k + 1)) : std::nullopt);
    ASSERT_EQ(all[k].newLine,
              removed ? std::nullopt : std::optional<int>(static_cast<int>(k - 2001 + 1)));
  }
  EXPECT_EQ(all[1].text, "c1");
  EXPECT_EQ(all[2002].text, "c1");
}

long peakResidentKilobytes() {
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
  EXPECT_LT(peakResidentKilobytes() - peakBefore, 200 * 1024);

  ASSERT_EQ(hunks.size(), 1u);
  const std::vector<DiffLine>& all = hunks[0].lines;
  // 20,000 removed, 20,000 added, then the common empty last line.
  ASSERT_EQ(all.size(), 40001u);
  EXPECT_EQ(all[0].text, "old first");
  EXPECT_EQ(all[19999].text, "old last");
  EXPECT_EQ(all[19999].kind, DiffKind::removed);
  EXPECT_EQ(all[20000].text, "new first");
  EXPECT_EQ(all[20000].kind, DiffKind::added);
  EXPECT_EQ(all[40000].kind, DiffKind::same);
  EXPECT_EQ(all[40000].oldLine, 20001);
  EXPECT_EQ(all[40000].newLine, 20001);
}

}  // namespace
}  // namespace anvilo
