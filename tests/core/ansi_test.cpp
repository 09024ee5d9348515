#include "core/ansi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"
#include "support/test_locations.h"

namespace anvilo {
namespace {

struct StripCase {
  const char* name;
  std::string line;
  std::string expected;
};

TEST(StripAnsi, RemovesEscapeSequencesAndCarriageReturns) {
  const StripCase cases[] = {
      // Colours and cursor control.
      {"colour", "\x1b[31mred\x1b[0m", "red"},
      {"bold colour", "\x1b[1;32m✓\x1b[0m Built build/app.apk", "✓ Built build/app.apk"},
      {"private mode", "\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
      {"no parameters", "\x1b[Kcleared", "cleared"},
      {"erase line and return", "\x1b[2K\rRunning Gradle task 'assembleRelease'...",
       "Running Gradle task 'assembleRelease'..."},
      // Window titles and other operating-system commands.
      {"title ended by BEL",
       "\x1b]0;flutter build apk\x07"
       "Building",
       "Building"},
      {"title ended by ESC backslash", "\x1b]2;title\x1b\\rest", "rest"},
      {"hyperlink", "see \x1b]8;;https://example.com\x1b\\the docs\x1b]8;;\x1b\\.",
       "see the docs."},
      {"title with carriage return", "\x1b]0;a\rb\x07x", "x"},
      // Charset and line-attribute selections.
      {"charset", "\x1b(Bplain\x1b)0", "plain"},
      {"line attribute", "\x1b#8grid", "grid"},
      // Progress output.
      {"progress", "\r\x1b[32m 50%\x1b[0m\r\x1b[32m100%\x1b[0m\r", " 50%100%"},
      // A title removed first can complete a colour code around it.
      {"passes in order", "\x1b\x1b]0;t\x07[31mred", "red"},
      // Sequences that are not one of the three forms stay.
      {"unterminated title", "\x1b]0;title", "\x1b]0;title"},
      {"keypad mode", "\x1b=x", "\x1b=x"},
      {"colon parameters", "\x1b[38:5:1mx", "\x1b[38:5:1mx"},
      {"lone escape", "a\x1b", "a\x1b"},
      // Lines without the escape character only lose their carriage returns.
      {"plain", "Resolving dependencies...", "Resolving dependencies..."},
      {"empty", "", ""},
      {"looks like a code", "[31m not a sequence", "[31m not a sequence"},
      {"umlauts", "Übersetzung „fertig“", "Übersetzung „fertig“"},
      {"carriage returns only", "50%\r100%\r", "50%100%"},
      {"only a carriage return", "\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripAnsi(c.line), c.expected);
  }
}

TEST(StripAnsi, LongLineWithManySequences) {
  std::string line;
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    line += "\x1b[1;3" + std::to_string(i % 8) + "mw\x1b[0m ";
    expected += "w ";
  }
  EXPECT_EQ(stripAnsi(line), expected);
}

struct ErrorCase {
  std::string line;
  bool expected;
};

TEST(LooksLikeError, FindsTheErrorWords) {
  const ErrorCase cases[] = {
      // "error:" at the start of a word.
      {"lib/x.dart:3: error: Undefined name 'foo'.", true},
      {"error: unable to find utility", true},
      {"Target:error: x", true},
      {"xerror: x", false},
      {"_error: x", false},
      {"an error occurred", false},
      {"error : spaced", false},
      {"TypeError: x", false},  // neither "error:" nor the whole word "Error"
      // Whole words "Error", "ERROR" and "failed".
      {"Error: Gradle task assembleRelease failed with exit code 1", true},
      {"Error", true},
      {"[ERROR] Could not resolve", true},
      {"Build failed.", true},
      {"Task :app:lint-failed-", true},
      {"äfailed", true},  // letters beyond ASCII are no word characters
      {"failedTask", false},
      {"off: failed", true},  // an "f" before the word's own
      {"ffailed", false},
      {"rror: x", false},
      {"Target:x error:", true},  // a ":" before the word's own
      {"unfailed", false},
      {"Error42", false},
      {"ERRORS", false},
      {"errors", false},
      {"2 Errors found", false},
      // Letter case counts.
      {"Failed to connect", false},
      {"FAILED", false},
      {"ERROR", true},
      {"exception", false},
      // "FAILURE" and "Exception" anywhere.
      {"BUILD FAILURE", true},
      {"FAILURES: 2", true},
      {"xFAILUREx", true},
      {"java.lang.NullPointerException", true},
      {"Unhandled Exception: x", true},
      {"Exceptional", true},
      // Plain output.
      {"", false},
      {"✓ Built build/app/outputs/flutter-apk/app-release.apk (21.3MB)", false},
      {"Running pod install...", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(looksLikeError(c.line), c.expected);
  }
}

// The patterns these functions stood on before they learned to do without:
// the references their results are held against.
std::string referenceStrip(std::string_view line) {
  auto removeAll = [](const Regex& pattern, std::string_view text) {
    std::string out;
    size_t copied = 0;
    while (auto match = pattern.find(text, copied)) {
      out.append(text.substr(copied, match->position() - copied));
      copied = match->end();
    }
    out.append(text.substr(copied));
    return out;
  };
  static const Regex osc(R"((?:\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))+)");
  static const Regex csi(R"((?:\x1b\[[0-9;?]*[A-Za-z])+)");
  static const Regex charset(R"((?:\x1b[()#][A-Za-z0-9])+)");
  std::string text = removeAll(osc, line);
  text = removeAll(csi, text);
  text = removeAll(charset, text);
  std::erase(text, '\r');
  return text;
}

bool referenceLooksLikeError(std::string_view line) {
  static const Regex pattern(R"(\berror:|\b(?:Error|ERROR|failed)\b|FAILURE|Exception)");
  return pattern.search(line);
}

// Lines as gradle, flutter, Xcode and CocoaPods print them, the error words
// among them in every form that counts and many that do not.
std::vector<std::string> buildToolLines() {
  std::vector<std::string> lines;
  for (const auto& entry :
       std::filesystem::directory_iterator(test::fixturesDir() / "autofix" / "logs")) {
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) lines.push_back(line);
  }
  const std::vector<std::string> heads = {
      "> Task :app:compileReleaseKotlin UP-TO-DATE",
      "> Task :app:mergeReleaseResources FAILED",
      "BUILD FAILED in 12s",
      "FAILURE: Build failed with an exception.",
      "* What went wrong:",
      "Execution failed for task ':app:lintVitalRelease'.",
      "e: file:///src/Main.kt:12:5 Unresolved reference: foo",
      "lib/main.dart:3:8: Error: Not found: 'package:x/x.dart'",
      "lib/main.dart:3:8: error: expected ';'",
      "[ERROR] Could not resolve com.example:lib:1.0",
      "java.lang.IllegalStateException: default not set",
      "Unhandled exception:",
      "\x1b[1;32m✓\x1b[0m Built build/app/outputs/flutter-apk/app-release.apk (21.3MB)",
      "\x1b[33mwarning:\x1b[0m [options] source value 8 is obsolete",
      "\x1b]0;flutter build\x07Running Gradle task 'assembleRelease'...",
      "[  +12 ms] executing: aapt2 compile -o build/app/intermediates/res/fa1e.flat",
      "Compiling lib/features/defaults/widget_0afa.dart (#17)",
      "xerror: TypeError: failedTask unfailed Errors ERRORS exceptional",
      "** BUILD FAILED ** (error: x) Error: ERROR failed.",
      "rr:RR EErr FAFA xcxc fafailed ErrorError",
      "ld: error: undefined symbol: _main",
      "error",
      "r:",
      "Äfailed_ äError ÜERROR",
  };
  for (const std::string& head : heads) {
    lines.push_back(head);
    // Each at every offset within a step of sixteen bytes and at the end of a
    // long line, where the look at byte pairs changes from steps to the rest.
    for (int pad = 1; pad <= 40; ++pad) {
      lines.push_back(std::string(static_cast<size_t>(pad), ' ') + head);
      lines.push_back(head + std::string(static_cast<size_t>(pad), '.'));
      lines.push_back(std::string(static_cast<size_t>(pad), 'a') + head);
    }
  }
  return lines;
}

// Lines of random pieces, chosen from those the patterns look at.
std::vector<std::string> randomLines(const std::vector<std::string>& pieces, int count) {
  std::mt19937 random(4711);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line;
    const int length = static_cast<int>(random() % 24);
    for (int j = 0; j < length; ++j) line += pieces[random() % pieces.size()];
    lines.push_back(line);
  }
  return lines;
}

TEST(StripAnsi, SameAsThePatternsOnBuildOutputAndRandomSequences) {
  std::vector<std::string> lines = buildToolLines();
  const std::vector<std::string> random = randomLines(
      {"\x1b", "\x1b", "[",    "]",  "(",  ")", "#", "0", "12", ";",     "?",     "m",
       "K",    "A",    "\x07", "\\", "\r", "x", "ä", " ", ":",  "\x1b[", "\x1b]", "\x1b("},
      40000);
  lines.insert(lines.end(), random.begin(), random.end());
  for (const std::string& line : lines) {
    ASSERT_EQ(stripAnsi(line), referenceStrip(line)) << testing::PrintToString(line);
  }
}

TEST(LooksLikeError, SameAsThePatternOnBuildOutputAndRandomWords) {
  std::vector<std::string> lines = buildToolLines();
  const std::vector<std::string> random = randomLines(
      {"error:", "Error", "ERROR", "failed", "FAILURE", "Exception", "err",   "or:",    "r",
       ":",      "E",     "R",     "f",      "a",       "F",         "A",     "x",      "c",
       "_",      " ",     "1",     "ä",      "-",       "iled",      "ILURE", "ception"},
      40000);
  lines.insert(lines.end(), random.begin(), random.end());
  for (const std::string& line : lines) {
    ASSERT_EQ(looksLikeError(line), referenceLooksLikeError(line)) << testing::PrintToString(line);
  }
}

// The one pass over a line gives what the error check and the look for the
// artifact keywords give apart, on build output with the keywords at every
// offset and on random words made of their fragments.
TEST(MarkLine, SameAsTheErrorCheckAndTheKeywordLook) {
  std::vector<std::string> lines = buildToolLines();
  for (const std::string head :
       {"Built build/app/outputs/flutter-apk/app-release.apk (21.3MB).",
        "ANVILO_ARTIFACT=/tmp/out/app.ipa", "\u2713 Built build/ios/iphoneos/Runner.app", "Bu",
        "_A", "Buil", "ANVILO_ARTIFAC", "BUILT built Bui lt", "x_ANVILO_ARTIFACT_",
        "Built error: ANVILO_ARTIFACT FAILURE"}) {
    lines.push_back(head);
    for (int pad = 1; pad <= 40; ++pad) {
      lines.push_back(std::string(static_cast<size_t>(pad), ' ') + head);
      lines.push_back(head + std::string(static_cast<size_t>(pad), '.'));
    }
  }
  const std::vector<std::string> random = randomLines({"Built",     "ANVILO_ARTIFACT",
                                                       "Bu",        "ilt",
                                                       "_A",        "ANVILO",
                                                       "_ARTIFACT", "B",
                                                       "u",         "_",
                                                       "A",         "error:",
                                                       "Error",     "FAILURE",
                                                       "Exception", "failed",
                                                       "r",         ":",
                                                       " ",         "ä",
                                                       "x"},
                                                      40000);
  lines.insert(lines.end(), random.begin(), random.end());
  for (const std::string& line : lines) {
    const LineMarks marks = markLine(line);
    ASSERT_EQ(marks.looksLikeError, referenceLooksLikeError(line)) << testing::PrintToString(line);
    ASSERT_EQ(marks.artifactKeyword, line.find("Built") != std::string::npos ||
                                         line.find("ANVILO_ARTIFACT") != std::string::npos)
        << testing::PrintToString(line);
  }
}

}  // namespace
}  // namespace anvilo
