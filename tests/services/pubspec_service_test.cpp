/*
 * Pins down how the version and name in a pubspec.yaml are read and how a new version is written
 * without disturbing the rest of the file. The first half works on strings: parsing a version,
 * finding its line, detecting Flutter, and replacing, inserting or appending the version line. The
 * second half repeats the reading and writing on real files and adds what only a disk can show,
 * such as permissions, links and leftover files. FileForm and kForms supply both halves with the
 * same text in several line-ending and byte-order-mark variants, so that a change in one byte
 * shows up.
 */
#include "services/pubspec_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// These three bytes stand before the first line, so a key on that line starts at offset 3. Reading
// must skip them and writing must keep them.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Takes all three parts as optionals because they can be missing independently: "2.0.0+beta" has a
// name and a raw text but no build number.
PubspecVersion version(std::optional<std::string> name, std::optional<int64_t> build,
                       std::optional<std::string> raw) {
  PubspecVersion v;
  v.name = std::move(name);
  v.buildNumber = build;
  v.raw = std::move(raw);
  return v;
}

// ---- parseVersion ----------------------------------------------------------

TEST(PubspecParseVersion, Cases) {
  // The name is the text before the first plus, and the build number is what follows, provided all
  // of it is an integer that fits 64 bits. Thus "1.0.0+1+2" leaves "1+2" after the plus and gets
  // no build number, and neither does the twenty-digit one. The raw text still holds the whole
  // value in such cases, and it keeps leading zeros: "+007" gives build 7 but stays "+007" in raw.
  struct Case {
    const char* text;
    PubspecVersion expected;
  };
  // Blanks around the text go first, then at most one quote at each end, whether or not the two
  // match. So "''1.0''" keeps its inner pair, and a lone quote at one end is dropped as well. If
  // nothing remains, the result equals a default PubspecVersion, whereas "+7" has a name that is
  // present but empty. A negative build such as "+-3" is accepted here, although writing refuses
  // one.
  const Case cases[] = {
      {"1.4.0+12", version("1.4.0", 12, "1.4.0+12")},
      {"\"1.4.0+12\"", version("1.4.0", 12, "1.4.0+12")},
      {"'1.4.0+12'", version("1.4.0", 12, "1.4.0+12")},
      {"  1.0.0 \t", version("1.0.0", std::nullopt, "1.0.0")},
      {"2.0.0+beta", version("2.0.0", std::nullopt, "2.0.0+beta")},
      {"\"1.0.0", version("1.0.0", std::nullopt, "1.0.0")},
      {"1.0.0'", version("1.0.0", std::nullopt, "1.0.0")},
      {"''1.0''", version("'1.0'", std::nullopt, "'1.0'")},
      {"+7", version("", 7, "+7")},
      {"1.0.0+", version("1.0.0", std::nullopt, "1.0.0+")},
      {"1.0.0+1+2", version("1.0.0", std::nullopt, "1.0.0+1+2")},
      {"1.0.0+-3", version("1.0.0", -3, "1.0.0+-3")},
      {"1.0.0+007", version("1.0.0", 7, "1.0.0+007")},
      {"1.0.0+99999999999999999999", version("1.0.0", std::nullopt, "1.0.0+99999999999999999999")},
      {"1.0.0-dev.1+5", version("1.0.0-dev.1", 5, "1.0.0-dev.1+5")},
      {"", PubspecVersion{}},
      {"   ", PubspecVersion{}},
      {"\"\"", PubspecVersion{}},
      {"\"", PubspecVersion{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PubspecService::parseVersion(c.text), c.expected);
  }
}

// ---- readVersionFromContent -------------------------------------------------

TEST(PubspecReadVersion, Cases) {
  // Only the first line that starts with "version:" in column one counts. An indented key belongs
  // to some nested section, and the match is case-sensitive and includes the colon, so "Version:"
  // and "versions:" are other keys.
  struct Case {
    const char* name;
    std::string content;
    PubspecVersion expected;
  };
  const PubspecVersion v100 = version("1.0.0", std::nullopt, "1.0.0");
  const PubspecVersion v103 = version("1.0.0", 3, "1.0.0+3");
  // A comment is cut off before the value is parsed, so "version: # noch keine" is as empty as
  // "version:". CRLF, LF and a lone carriage return all end a line; if the CR of a CRLF stayed in
  // the value, "3\r" would no longer be an integer and the build number would be lost.
  const Case cases[] = {
      {"QuotedWithComment", "name: a\nversion: \"1.4.0+12\" # Release\n",
       version("1.4.0", 12, "1.4.0+12")},
      {"NonIntegerBuild", "version: 2.0.0+beta\n", version("2.0.0", std::nullopt, "2.0.0+beta")},
      {"IndentedIsNoVersionLine", "name: a\nsub:\n  version: 1.0.0\n", PubspecVersion{}},
      {"FirstLineWins", "version: 1.0.0+3\nversion: 9.9.9\n", v103},
      {"CommentedLineSkipped", "# version: 9.9.9\nversion: 1.0.0+3\n", v103},
      {"NoBlankAfterColon", "version:1.0.0+3", v103},
      {"TabsAround", "version:\t1.0.0+3 \t\n", v103},
      {"CrLf", "name: a\r\nversion: 1.0.0+3\r\nflutter:\r\n", v103},
      {"CrLfWithBlanksBeforeBreak", "version: 1.0.0+3  \r\n", v103},
      {"LoneCarriageReturns", "name: a\rversion: 1.0.0+3\rx: y\r", v103},
      {"ByteOrderMark", std::string(kBom) + "version: 1.0.0\n", v100},
      {"CaseSensitive", "Version: 1.0.0\n", PubspecVersion{}},
      {"OtherKey", "versions: 1.0.0\n", PubspecVersion{}},
      {"EmptyValue", "version:\nname: a\n", PubspecVersion{}},
      {"OnlyComment", "version: # noch keine\n", PubspecVersion{}},
      {"NoVersion", "name: a\n", PubspecVersion{}},
      {"Empty", "", PubspecVersion{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PubspecService::readVersionFromContent(c.content), c.expected);
  }
}

// ---- readNameFromContent ----------------------------------------------------

TEST(PubspecReadName, Cases) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
  };
  // Line search, comment removal and trimming follow the rules for the version, with one
  // difference: quotes remain part of the name. An empty value gives nullopt, not an empty string,
  // so callers see the same result as for a file with no name line.
  const Case cases[] = {
      {"Plain", "name: my_app\nversion: 1.0.0\n", "my_app"},
      {"Comment", "name: my_app # Kundenname\n", "my_app"},
      {"QuotesStay", "name: \"my_app\"\n", "\"my_app\""},
      {"TabAndBlanks", "name:\tmy_app  \n", "my_app"},
      {"FirstWins", "description: x\nname: a\nname: b\n", "a"},
      {"Indented", "dependencies:\n  name: nested\n", std::nullopt},
      {"CrLf", "name: app\r\nversion: 1.0.0\r\n", "app"},
      {"ByteOrderMark", std::string(kBom) + "name: app\n", "app"},
      {"ByteOrderMarkCrLf", std::string(kBom) + "name: app\r\n", "app"},
      {"EmptyValue", "name:\nversion: 1.0.0\n", std::nullopt},
      {"OnlyComment", "name: # offen\n", std::nullopt},
      {"NoNameLine", "version: 1.0.0\n", std::nullopt},
      {"Empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PubspecService::readNameFromContent(c.content), c.expected);
  }
}

// ---- looksLikeFlutterProject -------------------------------------------------

TEST(PubspecLooksLikeFlutter, Cases) {
  // Two signs count: a "flutter:" line indented by at most two blanks with nothing but blanks
  // after it, or an indented "sdk: flutter" line.
  struct Case {
    const char* name;
    std::string content;
    bool expected;
  };
  // SdkDependency has "flutter:" four blanks deep, too deep for the first sign, so its true result
  // comes from the sdk line alone. SectionThreeBlanksNoSdk marks the border: three blanks and no
  // sdk line give false. A trailing comment also stops "flutter:" from counting. "flutter_lints:"
  // must not match, since pure Dart packages can use similar keys.
  const Case cases[] = {
      {"TopLevelSection", "name: a\nflutter:\n  uses-material-design: true\n", true},
      {"SectionTwoBlanks", "x:\n  flutter:\n", true},
      {"SectionThreeBlanksNoSdk", "x:\n   flutter:\n", false},
      {"SectionWithBlanksAfter", "flutter:   \n", true},
      {"SectionCrLf", "name: a\r\nflutter:\r\n", true},
      {"SectionWithComment", "flutter: # Assets\n", false},
      {"SdkDependency", "dependencies:\n    flutter:\n      sdk: flutter\n", true},
      {"SdkDependencyCrLf", "dependencies:\r\n    flutter:\r\n      sdk: flutter\r\n", true},
      {"SdkNotIndented", "sdk: flutter\n", false},
      {"DartSdkConstraint", "environment:\n  sdk: '>=3.0.0 <4.0.0'\n", false},
      {"FlutterLints", "dev_dependencies:\n  flutter_lints: ^3.0.0\n", false},
      {"DartPackage", "name: cli\ndependencies:\n  path: ^1.8.0\n", false},
      {"ByteOrderMark", std::string(kBom) + "flutter:\n", true},
      {"Empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PubspecService::looksLikeFlutterProject(c.content), c.expected);
  }
}

// ---- writeVersionToContent ---------------------------------------------------

TEST(PubspecWriteVersionToContent, LiteralCases) {
  // Writing tries three places in turn: the first top-level version line is replaced, otherwise a
  // new line goes right below the name line, otherwise it is appended at the end. Replacing drops
  // the old value, its comment and trailing blanks but keeps that line's own break.
  struct Case {
    const char* name;
    std::string content;
    const char* versionName;
    std::optional<int64_t> build;
    std::string expected;
  };
  // A new line takes the first break found in the file, or "\n" if there is none. In
  // EndingOfFirstBreakCounts the text starts with "\n" and ends with "\r\n", so the appended line
  // ends in "\n". AppendWithoutFinalBreak needs two breaks, one to close "description: x" and one
  // after the new line. An empty "version:" line is replaced, not doubled, and a second version
  // line stays as it is because reading ignores it too.
  const Case cases[] = {
      {"ReplaceDropsComment", "name: a\nversion: 1.4.0+12 # alt\nflutter:\n", "1.5.0", 13,
       "name: a\nversion: 1.5.0+13\nflutter:\n"},
      {"NoBuildNumber", "version: 1.4.0+12\n", "1.5.0", std::nullopt, "version: 1.5.0\n"},
      {"InsertBelowFirstLineName", "name: my_app\ndescription: x\n", "1.0.0", 1,
       "name: my_app\nversion: 1.0.0+1\ndescription: x\n"},
      {"InsertCrLf", "name: a\r\ndescription: b\r\n", "1.0.0", 2,
       "name: a\r\nversion: 1.0.0+2\r\ndescription: b\r\n"},
      {"ReplaceCrLfKeepsBreak", "name: a\r\nversion: 1.0.0  \r\nx: y", "2.0.0", 5,
       "name: a\r\nversion: 2.0.0+5\r\nx: y"},
      {"LoneCarriageReturns", "name: a\rdescription: b\r", "1.0.0", 2,
       "name: a\rversion: 1.0.0+2\rdescription: b\r"},
      {"AppendAfterFinalBreak", "description: x\n", "1.0.0", 1,
       "description: x\nversion: 1.0.0+1\n"},
      {"AppendWithoutFinalBreak", "description: x", "1.0.0", 1,
       "description: x\nversion: 1.0.0+1\n"},
      {"AppendCrLf", "a: 1\r\nb: 2", "1.0.0", 1, "a: 1\r\nb: 2\r\nversion: 1.0.0+1\r\n"},
      {"EndingOfFirstBreakCounts", "a: 1\nb: 2\r\n", "1.0.0", 1,
       "a: 1\nb: 2\r\nversion: 1.0.0+1\n"},
      {"Empty", "", "1.0.0", 1, "version: 1.0.0+1\n"},
      {"OnlyByteOrderMark", std::string(kBom), "1.0.0", 1,
       std::string(kBom) + "version: 1.0.0+1\n"},
      {"EmptyVersionLineReplaced", "name: a\nversion:\nx: y\n", "1.0.0", 1,
       "name: a\nversion: 1.0.0+1\nx: y\n"},
      {"IndentedVersionUntouched", "name: a\nsub:\n  version: 9\n", "1.0.0", 1,
       "name: a\nversion: 1.0.0+1\nsub:\n  version: 9\n"},
      {"OnlyFirstVersionLine", "version: 1\nversion: 2\n", "3.0.0", std::nullopt,
       "version: 3.0.0\nversion: 2\n"},
      {"NonAsciiElsewhereKept", "name: a\ndescription: Größe für Kunden 🚀\nversion: 1.0.0\n",
       "1.0.1", 2, "name: a\ndescription: Größe für Kunden 🚀\nversion: 1.0.1+2\n"},
      {"ByteOrderMarkBeforeName", std::string(kBom) + "name: a\nx: y\n", "1.0.0", 1,
       std::string(kBom) + "name: a\nversion: 1.0.0+1\nx: y\n"},
      {"PreReleaseName", "version: 1.0.0\n", "2.0.0-beta.1", 4, "version: 2.0.0-beta.1+4\n"},
      {"PlusInNameWithoutBuild", "version: 1.0.0\n", "2.0.0+rc", std::nullopt,
       "version: 2.0.0+rc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PubspecService::writeVersionToContent(c.content, c.versionName, c.build), c.expected);
  }
}

// A pubspec in one of the forms found in customer projects: line ending, with
// or without final line break, with or without byte-order mark.
struct FileForm {
  std::string name;
  std::string_view lineEnding;
  bool finalBreak;
  bool byteOrderMark;

  // Joins the lines with the form's ending. The last line gets one only if the form has a final
  // break or the caller forces it: "a" and "b" in CrLfNoFinalBreak give "a\r\nb", or "a\r\nb\r\n"
  // when forced.
  std::string text(std::initializer_list<std::string_view> lines,
                   bool forceFinalBreak = false) const {
    std::string out = byteOrderMark ? std::string(kBom) : std::string();
    size_t i = 0;
    for (std::string_view line : lines) {
      out.append(line);
      // The counter is raised before the comparison, so the condition is false on the last line
      // and the two flags decide there.
      if (++i < lines.size() || finalBreak || forceFinalBreak) out.append(lineEnding);
    }
    return out;
  }
};

// GoogleTest finds this by argument-dependent lookup and prints the form's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const FileForm& form, std::ostream* out) { *out << form.name; }

// The names become test name suffixes, so they must be unique and consist of letters and digits.
const FileForm kForms[] = {
    {"Lf", "\n", true, false},
    {"LfNoFinalBreak", "\n", false, false},
    {"CrLf", "\r\n", true, false},
    {"CrLfNoFinalBreak", "\r\n", false, false},
    {"LfBom", "\n", true, true},
    {"CrLfBom", "\r\n", true, true},
    {"CrLfBomNoFinalBreak", "\r\n", false, true},
};

class PubspecWriteForms : public testing::TestWithParam<FileForm> {};

TEST_P(PubspecWriteForms, ReplacesVersionLineOnly) {
  const FileForm& f = GetParam();
  // The hash in the description checks that a comment is removed from the version line alone. The
  // blank lines on both sides must survive too.
  std::string before = f.text({"name: my_app", "description: Eine App # mit Kommentar", "",
                               "version: 1.4.0+12 # letzte Freigabe", "",
                               "environment:", "  sdk: '>=3.0.0 <4.0.0'"});
  std::string after = f.text({"name: my_app", "description: Eine App # mit Kommentar", "",
                              "version: 1.5.0+13", "", "environment:", "  sdk: '>=3.0.0 <4.0.0'"});
  EXPECT_EQ(PubspecService::writeVersionToContent(before, "1.5.0", 13), after);
}

TEST_P(PubspecWriteForms, ReplacesVersionOnLastLine) {
  const FileForm& f = GetParam();
  // With no build number, no plus is written. The blank and tab after the old value go, but a
  // missing final break is not added.
  EXPECT_EQ(PubspecService::writeVersionToContent(f.text({"name: a", "version: 1.0.0 \t"}), "1.0.1",
                                                  std::nullopt),
            f.text({"name: a", "version: 1.0.1"}));
}

TEST_P(PubspecWriteForms, InsertsBelowName) {
  const FileForm& f = GetParam();
  EXPECT_EQ(PubspecService::writeVersionToContent(
                f.text({"name: my_app # App", "description: x", "flutter:"}), "1.5.0", 13),
            f.text({"name: my_app # App", "version: 1.5.0+13", "description: x", "flutter:"}));
}

TEST_P(PubspecWriteForms, InsertsBelowNameOnLastLine) {
  const FileForm& f = GetParam();
  // If the name is the last line and has no break, one is put between it and the new line, and the
  // file still ends without one.
  EXPECT_EQ(
      PubspecService::writeVersionToContent(f.text({"description: x", "name: my_app"}), "1.0.0", 1),
      f.text({"description: x", "name: my_app", "version: 1.0.0+1"}));
}

TEST_P(PubspecWriteForms, AppendsWithoutName) {
  const FileForm& f = GetParam();
  // Appending is the one case that changes the form: the result ends with a break even if the file
  // had none, hence the forced flag in the expected text.
  EXPECT_EQ(PubspecService::writeVersionToContent(f.text({"description: x", "publish_to: none"}),
                                                  "1.0.0", 1),
            f.text({"description: x", "publish_to: none", "version: 1.0.0+1"}, true));
}

TEST_P(PubspecWriteForms, WrittenVersionReadsBack) {
  const FileForm& f = GetParam();
  std::string written = PubspecService::writeVersionToContent(
      f.text({"name: a", "version: 0.1.0+1 # x"}), "2.3.4", 56);
  EXPECT_EQ(PubspecService::readVersionFromContent(written), version("2.3.4", 56, "2.3.4+56"));
  EXPECT_EQ(PubspecService::readNameFromContent(written), "a");
  // Writing the same version again must change nothing. The file-level test for an unchanged
  // version relies on this.
  EXPECT_EQ(PubspecService::writeVersionToContent(written, "2.3.4", 56), written);
}

INSTANTIATE_TEST_SUITE_P(Forms, PubspecWriteForms, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<FileForm>& info) {
                           return info.param.name;
                         });

TEST(PubspecWriteVersionToContent, RefusesVersionsThatWouldCorruptTheFile) {
  // The name field holds the version text under test, which also serves as the trace label.
  struct Case {
    const char* name;
    std::optional<int64_t> build;
    const char* message;
  };
  // A null message marks the cases whose expected text contains the version itself and is
  // therefore put together in the handler below.
  const char* badCharacter = nullptr;  // the message that names the version
  // Several inputs break more than one rule, and the expected message fixes which check comes
  // first. "1.0.0\nflutter: x" also has a blank and a colon, yet the line break is reported;
  // "1.0.0 # x" reports the hash, not the blank. A plus is refused only together with a build
  // number: "1.0.0+3" and 4 would give "1.0.0+3+4", which reads back with no build number.
  const Case cases[] = {
      {"", 1, "Die Versionsnummer darf nicht leer sein."},
      {"  ", 1, "Die Versionsnummer darf nicht leer sein."},
      {"1.0.0\nflutter: x", 1, "Die Versionsnummer darf keinen Zeilenumbruch enthalten."},
      {"1.0.0\r", std::nullopt, "Die Versionsnummer darf keinen Zeilenumbruch enthalten."},
      {"1.0.0#2", 1, "Die Versionsnummer darf kein „#\" enthalten."},
      {"1.0.0 # x", 1, "Die Versionsnummer darf kein „#\" enthalten."},
      {"1.0.0+3", 4,
       "Die Versionsnummer darf kein „+\" enthalten, wenn eine Build-Nummer angegeben ist."},
      {"1.0.0", -1, "Die Build-Nummer darf nicht negativ sein."},
      {"1.0 beta", 1, badCharacter},
      {"\"1.0.0\"", 1, badCharacter},
      {"1.0: x", 1, badCharacter},
      {"1.0.0ä", 1, badCharacter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The call must throw before it returns any text. An exception of another type is not caught
      // here and fails the test.
      PubspecService::writeVersionToContent("name: a\nversion: 1.0.0\n", c.name, c.build);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      if (c.message != nullptr) {
        EXPECT_STREQ(e.what(), c.message);
      } else {
        EXPECT_EQ(std::string(e.what()),
                  "Die Versionsnummer „" + std::string(c.name) +
                      "\" enthält ein unzulässiges Zeichen; erlaubt sind Buchstaben (A–Z), "
                      "Ziffern und „.\", „-\", „_\", „+\".");
      }
    }
  }
}

// ---- Files -------------------------------------------------------------------

ino_t inodeOf(const fs::path& path) {
  // The inode number tells whether a path still leads to the same file. Replacing a file by
  // renaming another over it changes the number even if the bytes are equal, which a comparison of
  // contents would miss.
  struct stat info {};
  // EXPECT is needed here because a fatal ASSERT only compiles in functions that return void.
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order of directory iteration is unspecified, so the names are sorted to make comparisons
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PubspecFiles, PubspecFile) {
  EXPECT_EQ(PubspecService::pubspecFile("/a/b"), fs::path("/a/b/pubspec.yaml"));
}

TEST(PubspecFiles, ReadVersion) {
  TempDir dir;
  // Neither a folder without a pubspec nor a missing folder is an error when reading; both give a
  // default version.
  EXPECT_EQ(PubspecService::readVersion(dir.path()), PubspecVersion{});
  dir.write("pubspec.yaml", "name: a\r\nversion: \"1.4.0+12\" # x\r\n");
  EXPECT_EQ(PubspecService::readVersion(dir.path()), version("1.4.0", 12, "1.4.0+12"));
  EXPECT_EQ(PubspecService::readVersion(dir / "missing"), PubspecVersion{});
}

TEST(PubspecFiles, WriteWithoutPubspecWritesNothing) {
  TempDir dir;
  // False means there was no pubspec to change. Writing must create neither the file nor the
  // folder.
  EXPECT_FALSE(PubspecService::writeVersion(dir.path(), "1.0.0", 1));
  EXPECT_TRUE(entries(dir.path()).empty());
  EXPECT_FALSE(PubspecService::writeVersion(dir / "missing", "1.0.0", 1));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

class PubspecFileForms : public testing::TestWithParam<FileForm> {};

TEST_P(PubspecFileForms, WritesWholeFileByteForByte) {
  const FileForm& f = GetParam();
  struct Case {
    std::string before;
    std::string after;
  };
  // One case for each place the version line can go: replaced, below the name, and at the end. The
  // last forces a final break as the string version does. Umlauts in the text show that multi-byte
  // characters pass through unchanged.
  const Case cases[] = {
      {f.text({"name: kunde", "description: Größe # Ä", "version: 1.4.0+12 # alt", "",
               "dependencies:", "  flutter:", "    sdk: flutter"}),
       f.text({"name: kunde", "description: Größe # Ä", "version: 1.5.0+13", "",
               "dependencies:", "  flutter:", "    sdk: flutter"})},
      {f.text({"name: kunde", "flutter:", "  uses-material-design: true"}),
       f.text({"name: kunde", "version: 1.5.0+13", "flutter:", "  uses-material-design: true"})},
      {f.text({"description: ohne Namen", "publish_to: none"}),
       f.text({"description: ohne Namen", "publish_to: none", "version: 1.5.0+13"}, true)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path file = dir.write("pubspec.yaml", c.before);
    EXPECT_TRUE(PubspecService::writeVersion(dir.path(), "1.5.0", 13));
    EXPECT_EQ(test::readFile(file), c.after);
    // The pubspec must be alone in the folder afterwards, so any helper file used for writing has
    // to be gone.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pubspec.yaml"});
    EXPECT_EQ(PubspecService::readVersion(dir.path()), version("1.5.0", 13, "1.5.0+13"));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PubspecFileForms, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<FileForm>& info) {
                           return info.param.name;
                         });

TEST(PubspecFiles, KeepsPermissionBits) {
  // The three modes differ from one another, so no fixed default for newly created files could
  // pass all rounds; the mode has to be carried over from the old file.
  for (fs::perms mode : {fs::perms(0640), fs::perms(0755), fs::perms(0604)}) {
    TempDir dir;
    fs::path file = dir.write("pubspec.yaml", "name: a\nversion: 1.0.0\n");
    fs::permissions(file, mode, fs::perm_options::replace);
    EXPECT_TRUE(PubspecService::writeVersion(dir.path(), "1.0.1", 2));
    EXPECT_EQ(fs::status(file).permissions(), mode);
    EXPECT_EQ(test::readFile(file), "name: a\nversion: 1.0.1+2\n");
  }
}

TEST(PubspecFiles, SameVersionLeavesFileAlone) {
  TempDir dir;
  fs::path file = dir.write("pubspec.yaml", "name: a\nversion: 1.0.0+2\n");
  ino_t inode = inodeOf(file);
  // The result is true although nothing needs writing: it reports that a pubspec was found, not
  // that its bytes changed. The equal inode shows that no new file took its place.
  EXPECT_TRUE(PubspecService::writeVersion(dir.path(), "1.0.0", 2));
  EXPECT_EQ(inodeOf(file), inode);
  EXPECT_EQ(test::readFile(file), "name: a\nversion: 1.0.0+2\n");
}

TEST(PubspecFiles, FollowsSymbolicLink) {
  TempDir dir;
  fs::path real = dir.write("shared/pubspec.yaml", "name: a\nversion: 1.0.0\n");
  fs::create_directories(dir / "app");
  // A relative link target is resolved from the link's own folder, so it leads from app to shared.
  fs::create_symlink("../shared/pubspec.yaml", dir / "app/pubspec.yaml");
  EXPECT_TRUE(PubspecService::writeVersion(dir / "app", "1.1.0", 3));
  // Renaming a new file onto the link's path would turn the link into a regular file and leave the
  // shared one outdated. The write therefore has to act on the target, and shared must hold no
  // leftovers either.
  EXPECT_TRUE(fs::is_symlink(dir / "app/pubspec.yaml"));
  EXPECT_EQ(test::readFile(real), "name: a\nversion: 1.1.0+3\n");
  EXPECT_EQ(entries(dir / "shared"), std::vector<std::string>{"pubspec.yaml"});
}

// Every refusal leaves the customer's file as it was: same bytes, same file.
TEST(PubspecFiles, RefusalsLeaveFileUntouched) {
  struct Case {
    const char* name;
    std::string content;
    const char* versionName;
    std::optional<int64_t> build;
    bool argumentError;  // else a runtime error
    std::string messagePart;
  };
  // The CRLF breaks and the trailing comment make a rewrite visible, since replacing the version
  // line would drop the comment.
  const std::string valid = "name: a\r\nversion: 1.0.0+1 # bleibt\r\n";
  // The reported byte counts from zero and points at the start of the bad sequence. In InvalidUtf8
  // the first line takes 8 bytes, the second 15 and "description: " 13, so the faulty lead byte is
  // at 36. The others cover an overlong form, a three-byte character cut off after two, and an
  // encoded surrogate, which UTF-8 forbids although its bytes have the usual shape.
  const Case cases[] = {
      {"InvalidUtf8", "name: a\nversion: 1.0.0\ndescription: \xC3\x28\n", "2.0.0", 1, false,
       "ist kein gültiges UTF-8 (Byte 36)."},
      {"OverlongUtf8", "name: a\n\xC0\xAF\n", "2.0.0", 1, false,
       "ist kein gültiges UTF-8 (Byte 8)."},
      {"TruncatedUtf8", "name: a\nx: \xE2\x82", "2.0.0", 1, false,
       "ist kein gültiges UTF-8 (Byte 11)."},
      {"Surrogate", "name: a\nx: \xED\xA0\x80\n", "2.0.0", 1, false,
       "ist kein gültiges UTF-8 (Byte 11)."},
      {"HashInName", valid, "2.0.0 # x", 1, true, "„#\""},
      {"LineBreakInName", valid, "2.0.0\nflutter:", 1, true, "Zeilenumbruch"},
      {"NegativeBuild", valid, "2.0.0", -5, true, "negativ"},
      {"BlankName", valid, "", 1, true, "leer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path file = dir.write("pubspec.yaml", c.content);
    ino_t inode = inodeOf(file);
    try {
      PubspecService::writeVersion(dir.path(), c.versionName, c.build);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.argumentError) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.argumentError) << e.what();
      EXPECT_EQ(std::string(e.what()), "„" + file.string() + "\" " + c.messagePart);
    }
    EXPECT_EQ(test::readFile(file), c.content);
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pubspec.yaml"});
  }
}

TEST(PubspecFiles, ReadingInvalidUtf8Fails) {
  TempDir dir;
  // The bad byte follows the six bytes of "name: ". Reading the version fails although the fault
  // is in another line, because the whole file is checked first.
  fs::path file = dir.write("pubspec.yaml", "name: \xFF\n");
  try {
    PubspecService::readVersion(dir.path());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "„" + file.string() + "\" ist kein gültiges UTF-8 (Byte 6).");
  }
}

TEST(PubspecFiles, FolderNamedPubspecIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "pubspec.yaml");
  std::string expected = "„" + (dir / "pubspec.yaml").string() +
                         "\" konnte nicht gelesen werden: keine gewöhnliche Datei";
  // The first round reads and the second writes; both must give the same message. Unlike a missing
  // pubspec, one that exists but is no regular file is an error.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) {
        PubspecService::readVersion(dir.path());
      } else {
        PubspecService::writeVersion(dir.path(), "1.0.0", 1);
      }
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "pubspec.yaml"));
}

TEST(PubspecFiles, UnreadableFileIsAnError) {
  // Permission bits do not stop root, so the expected failures would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  fs::path file = dir.write("pubspec.yaml", "name: a\nversion: 1.0.0\n");
  fs::permissions(file, fs::perms::none, fs::perm_options::replace);
  EXPECT_THROW(PubspecService::readVersion(dir.path()), std::runtime_error);
  EXPECT_THROW(PubspecService::writeVersion(dir.path(), "2.0.0", 1), std::runtime_error);
  // Read permission has to come back before the test itself can check the content.
  fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
  EXPECT_EQ(test::readFile(file), "name: a\nversion: 1.0.0\n");
}

TEST(PubspecFiles, UnwritableFolderIsAnErrorAndLeavesNoTrace) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::path file = dir.write("app/pubspec.yaml", "name: a\nversion: 1.0.0\n");
  // Without write permission on the folder, no entry can be created or renamed in it, while the
  // mode of the pubspec stays as it was.
  fs::permissions(dir / "app", fs::perms(0555), fs::perm_options::replace);
  try {
    PubspecService::writeVersion(dir / "app", "2.0.0", 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The end of the message is the system's English text for the error, so it depends on the
    // locale in use.
    EXPECT_EQ(std::string(e.what()),
              "„" + file.string() + "\" konnte nicht geschrieben werden: Permission denied");
  }
  // Write permission is given back so that entries in the folder can be removed again.
  fs::permissions(dir / "app", fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(test::readFile(file), "name: a\nversion: 1.0.0\n");
  EXPECT_EQ(entries(dir / "app"), std::vector<std::string>{"pubspec.yaml"});
}

}  // namespace
}  // namespace anvilo
