#include "core/ansi.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace anvilo
