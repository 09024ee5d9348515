// The tail of a run log, read backwards from the end, against the plain
// reading of the whole file into lines.

#include "mcp/run_log_tail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;

// The whole file split into lines at "\n" (a final line break ends the last
// line), the last `limit` of them after the note of how many were left out.
std::string wholeFileTail(const std::string& content, size_t limit) {
  // An empty content gives no lines at all, while "\n" gives one empty line, because the loop
  // pushes the piece before each break and stops once start reaches the end.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  size_t first = 0;
  if (lines.size() > limit) {
    first = lines.size() - limit;
    out = "… " + std::to_string(first) + " Zeilen ausgelassen …";
  }
  for (size_t i = first; i < lines.size(); ++i) {
    // The test on i keeps the break after an empty first line. For "\n\n" both lines are empty, so
    // out is still empty at i = 1 and its emptiness alone would lose the break.
    if (!out.empty() || i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string numberedLines(size_t count, bool finalBreak, size_t width = 0) {
  std::string out;
  for (size_t i = 1; i <= count; ++i) {
    out += "10:00:00.000 [out] Zeile " + std::to_string(i) + std::string(width, 'x');
    if (i < count || finalBreak) out += '\n';
  }
  return out;
}

class RunLogTailTest : public ::testing::Test {
 protected:
  // The counter gives each call its own file, so one test can write several. Binary mode keeps
  // "\r\n" as it stands, and the temporary stream closes at the end of the statement, so the
  // content is on disk before the path is returned.
  fs::path write(const std::string& content) {
    const fs::path file = dir.path() / ("log" + std::to_string(++files) + ".log");
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  TempDir dir;
  int files = 0;
};

TEST_F(RunLogTailTest, GivesWhatTheWholeFileReadingGives) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"leer", ""},
      {"nur Zeilenumbruch", "\n"},
      {"zwei leere Zeilen", "\n\n"},
      {"eine Zeile ohne Umbruch", "eins"},
      {"eine Zeile mit Umbruch", "eins\n"},
      {"leere Zeilen mittendrin", "a\n\n\nb\n\n"},
      {"300 Zeilen", numberedLines(300, true)},
      {"301 Zeilen mit Umbruch", numberedLines(301, true)},
      {"301 Zeilen ohne Umbruch", numberedLines(301, false)},
      {"302 Zeilen, die letzte leer", numberedLines(301, true) + "\n"},
      {"5000 lange Zeilen", numberedLines(5000, true, 200)},
      {"Umlaute und Steuerzeichen", "ä\tö\r\nü\x1b[31m\n" + numberedLines(400, false)},
      {"eine Zeile größer als ein Block",
       std::string(200000, 'y') + "\n" + numberedLines(20, true)},
      {"lange Zeilen über Blockgrenzen", numberedLines(3000, false, 97)},
  };
  for (const Case& c : cases) {
    const fs::path file = write(c.content);
    // The limits sit on the edges of the cases: 20 leaves out just the 200000-character line
    // before 20 short ones, 300 and 301 lie around the 301-line logs, and 5000 equals the longest
    // log, which then gets no note.
    for (size_t limit : {size_t{20}, size_t{300}, size_t{301}, size_t{5000}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(limit));
      // An optional equals a string only when it holds one, so the empty file must give an empty
      // text and not nullopt.
      EXPECT_EQ(readLogTail(file, limit), wholeFileTail(c.content, limit));
    }
  }
}

TEST_F(RunLogTailTest, NotesTheLinesLeftOut) {
  const fs::path file = write(numberedLines(301, true));
  const std::optional<std::string> tail = readLogTail(file, 300);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->substr(0, tail->find('\n')), "… 1 Zeilen ausgelassen …");
  EXPECT_EQ(tail->substr(tail->find('\n') + 1, 26), "10:00:00.000 [out] Zeile 2");
  EXPECT_EQ(tail->substr(tail->rfind('\n') + 1), "10:00:00.000 [out] Zeile 301");
  // Counting starts at 1 because the tail ends without a break: the note and 300 lines are joined
  // by 300 breaks.
  size_t lines = 1;
  for (char c : *tail) lines += c == '\n';
  EXPECT_EQ(lines, 301u);
}

TEST_F(RunLogTailTest, NoFileIsNoneAndAnUnreadableOneFails) {
  EXPECT_EQ(readLogTail(dir.path() / "fehlt.log", 300), std::nullopt);
  EXPECT_EQ(readLogTail(dir.path() / "fehlt" / "auch.log", 300), std::nullopt);
  EXPECT_EQ(readLogTail(dir.path(), 300), std::nullopt);
  // Root reads files whatever their permission bits say, so the throw can only be expected for
  // other users.
  if (::geteuid() != 0) {
    const fs::path locked = write("geheim\n");
    fs::permissions(locked, fs::perms::none);
    EXPECT_THROW(readLogTail(locked, 300), std::system_error);
  }
}

}  // namespace
}  // namespace anvilo::test
