/*
 * Checks how git's status output becomes a list of changes, and how the git records label
 * themselves and travel through JSON. The parser is tested twice: against fixed texts that each
 * isolate one quoting rule, and against a real repository built in a temporary directory, which
 * shows that the decoded names match files on disk. The JSON half covers exact written text, round
 * trips and lenient reading. The lenient cases compare the record after writing it back, so they
 * rest on the writers being right.
 */
#include "models/git.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;

// Turns status and path pairs into the expected list, so that the cases below stay on one or two
// lines.
std::vector<GitChange> changes(std::initializer_list<std::pair<std::string, std::string>> list) {
  std::vector<GitChange> result;
  for (const auto& [status, path] : list) result.push_back(GitChange{status, path});
  return result;
}

// ---- parsePorcelain -------------------------------------------------------

struct PorcelainCase {
  // Used as the suffix of the generated test name, so it must be unique within the suite and
  // consist of letters, digits and underscores, as GoogleTest demands.
  std::string name;
  std::string text;
  std::vector<GitChange> expected;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failing case
// would show the struct as raw bytes.
void PrintTo(const PorcelainCase& c, std::ostream* out) { *out << c.name; }

class GitPorcelainTest : public testing::TestWithParam<PorcelainCase> {};

TEST_P(GitPorcelainTest, Parses) {
  EXPECT_EQ(GitChange::parsePorcelain(GetParam().text), GetParam().expected);
}

// A line needs more than the two status characters and a blank, so " M " is skipped. For a rename
// only the new path is kept. Escapes are decoded just inside quotes, and an octal escape takes
// exactly three digits: \3031 gives the byte 0xC3 followed by "1", while an unquoted a\303b keeps
// its backslash. An arrow separates two paths only outside quotes, so "x -> y" in quotes is one
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, GitPorcelainTest,
    testing::Values(
        PorcelainCase{"Modified", " M lib/main.dart", changes({{" M", "lib/main.dart"}})},
        PorcelainCase{"Rename", "R  old.txt -> new.txt", changes({{"R ", "new.txt"}})},
        PorcelainCase{"QuotedPlain", "?? \"a b.txt\"", changes({{"??", "a b.txt"}})},
        PorcelainCase{"ThreeCharsSkipped", " M \n?? x", changes({{"??", "x"}})},
        PorcelainCase{"Empty", "", {}},
        PorcelainCase{"LineOrderAndTrailingFeed", "?? b\n M a\nUU c\n",
                      changes({{"??", "b"}, {" M", "a"}, {"UU", "c"}})},
        PorcelainCase{"PathTrimmed", " M  spaced.txt \r", changes({{" M", "spaced.txt"}})},
        PorcelainCase{"OctalBytes", "?? \"Gr\\303\\266\\303\\237e.png\"",
                      changes({{"??", "Größe.png"}})},
        PorcelainCase{"EscapedQuote", "?? \"a\\\"b\"", changes({{"??", "a\"b"}})},
        PorcelainCase{"EscapedBackslash", "?? \"a\\\\b\"", changes({{"??", "a\\b"}})},
        PorcelainCase{"Tab", "?? \"tab\\there\"", changes({{"??", "tab\there"}})},
        PorcelainCase{"ControlEscapes", "?? \"\\a\\b\\t\\n\\v\\f\\r\"",
                      changes({{"??", "\a\b\t\n\v\f\r"}})},
        PorcelainCase{"BackslashThenDigitsAfterOctal", "?? \"\\3031\"",
                      changes({{"??",
                                "\303"
                                "1"}})},
        PorcelainCase{"UnquotedKeepsBackslashes", "?? a\\303b", changes({{"??", "a\\303b"}})},
        PorcelainCase{"QuotedRename", "R  \"old name\" -> \"new n\\303\\244me\"",
                      changes({{"R ", "new näme"}})},
        PorcelainCase{"RenameFromQuotedToPlain", "R  \"a\\tb\" -> plain.txt",
                      changes({{"R ", "plain.txt"}})},
        PorcelainCase{"ArrowInsideQuotedOldPath", "R  \"x -> y\" -> \"z w\"",
                      changes({{"R ", "z w"}})},
        PorcelainCase{"ArrowInsideSingleQuotedPath", "?? \"x -> y\"", changes({{"??", "x -> y"}})},
        PorcelainCase{"LoneQuoteStays", "?? \"", changes({{"??", "\""}})}),
    [](const testing::TestParamInfo<PorcelainCase>& info) { return info.param.name; });

// Runs a shell command and returns its standard output; fails the test when
// the command does not exit with 0.
std::string run(const std::string& command) {
  // The command goes through the shell, so quoting, cd and && work in it. Only standard output is
  // captured; error output goes wherever that of the test itself goes.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    // ADD_FAILURE rather than a fatal assertion, because those return without a value and so
    // cannot be used in a function that returns a string.
    ADD_FAILURE() << "popen failed: " << command;
    return {};
  }
  std::string output;
  // Data is appended by the count read, not as a C string, so zero bytes and partly filled buffers
  // come through intact.
  char buffer[4096];
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  // pclose waits for the shell and returns a wait status, not an exit code. The exit code in it
  // has a meaning only after WIFEXITED has confirmed a normal end.
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
  return output;
}

// Git lists files in its own order, so both sides are sorted by path before comparing. The list is
// taken by value, which leaves the caller's order alone.
std::vector<GitChange> sorted(std::vector<GitChange> list) {
  std::sort(list.begin(), list.end(),
            [](const GitChange& a, const GitChange& b) { return a.path < b.path; });
  return list;
}

TEST(GitPorcelainWithRealGit, GivesBackTheRealFileNames) {
  test::TempDir temp;
  const fs::path repo = temp / "repo";
  // Each name calls for a different treatment in the output: bytes beyond ASCII, a blank, a quote,
  // a backslash, and one that needs no quoting.
  std::vector<std::string> names = {"Größe.png", "a b.txt", "quote\"d.txt", "back\\slash",
                                    "plain.txt"};
  // Writing the files also brings the repository directory into being, which the cd in front of
  // each git command depends on.
  for (const auto& name : names) temp.write("repo/" + name, "x");
  try {
    temp.write("repo/tab\there", "x");
    // Added only after the write has succeeded, so the expected list holds just the names that
    // exist on disk.
    names.push_back("tab\there");
  } catch (const std::exception&) {
    // The file system does not take tabs in names; the other names still count.
  }

  // Neither the user's nor the system's git configuration may change the output.
  const std::string git = "cd '" + repo.string() + "' && HOME='" + temp.path().string() +
                          "' XDG_CONFIG_HOME='" + temp.path().string() +
                          "' GIT_CONFIG_NOSYSTEM=1 git -c core.quotepath=true "
                          "-c user.name=Test -c user.email=test@example.invalid ";
  // The prefix ends in a blank, so further options and the subcommand can follow directly. Its
  // core.quotepath=true makes git write bytes beyond ASCII as octal escapes, which is the form the
  // parser has to undo.
  run(git + "-c init.defaultBranch=main init -q");

  std::vector<GitChange> expected;
  for (const auto& name : names) expected.push_back(GitChange{"??", name});
  std::vector<GitChange> untracked =
      sorted(GitChange::parsePorcelain(run(git + "status --porcelain")));
  EXPECT_EQ(untracked, sorted(expected));
  // Looks the decoded path up on disk, which fails if the decoder yields a name that only
  // resembles the real one.
  for (const auto& change : untracked) EXPECT_TRUE(fs::exists(repo / change.path)) << change.path;

  // The files must be committed before they are moved. Git reports a rename only against a
  // committed state; otherwise the moved files would show up as added.
  run(git + "add -A && " + git + "commit -q -m initial");
  // One new name contains an arrow, the very text that separates old and new path. All files have
  // the same content, so git may pair old and new names either way; the check holds regardless
  // because it looks at new paths only.
  run(git + "mv 'a b.txt' 'new näme.txt' && " + git + "mv 'Größe.png' 'x -> y.png'");
  std::vector<GitChange> renamed =
      sorted(GitChange::parsePorcelain(run(git + "status --porcelain")));
  EXPECT_EQ(renamed, sorted(changes({{"R ", "new näme.txt"}, {"R ", "x -> y.png"}})));
  for (const auto& change : renamed) EXPECT_TRUE(fs::exists(repo / change.path)) << change.path;
}

// ---- labels ---------------------------------------------------------------

TEST(GitContextLabel, FollowsTheState) {
  struct Case {
    GitContext context;
    std::string expected;
  };
  // Not being a repository outranks everything else, even a dirty state with 5 files. An empty
  // JSON object reads as a repository with unknown branch and commit, hence "? @ ?". The file
  // count shows only when the state is dirty, and 1 takes the singular while 0 takes the plural.
  const Case cases[] = {
      {GitContext{}, "kein Git-Repository"},
      {GitContext{"main", "ab12cd3", true, 5, false}, "kein Git-Repository"},
      {GitContext::fromJson(Json::object()), "? @ ?"},
      {GitContext{"main", "ab12cd3", false, 3, true}, "main @ ab12cd3"},
      {GitContext{"main", "ab12cd3", true, 1, true}, "main @ ab12cd3 ⚠ 1 geänderte Datei"},
      {GitContext{"main", "ab12cd3", true, 3, true}, "main @ ab12cd3 ⚠ 3 geänderte Dateien"},
      {GitContext{"HEAD", std::nullopt, true, 0, true}, "HEAD @ ? ⚠ 0 geänderte Dateien"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.context.label(), c.expected);
}

TEST(GitChangeLabel, FirstMatchingRuleWins) {
  // The statuses with two letters show the precedence: deletion beats addition and conflict ("AD",
  // "UD"), addition beats conflict ("AU"), and a rename beats a modification ("RM"). Untracked
  // needs both question marks, so "? " counts as modified, but blanks around them are ignored.
  const std::pair<std::string, std::string> cases[] = {
      {"??", "neu"},         {" D", "gelöscht"},    {"UD", "gelöscht"},  {"AD", "gelöscht"},
      {"A ", "hinzugefügt"}, {"AU", "hinzugefügt"}, {"R ", "umbenannt"}, {"RM", "umbenannt"},
      {"UU", "Konflikt"},    {" M", "geändert"},    {"  ", "geändert"},  {"? ", "geändert"},
      {" ??", "neu"},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ((GitChange{status, "f"}.label()), expected) << '"' << status << '"';
  }
  // A status of the wrong type reads as two blanks, which lands on the fallback label.
  EXPECT_EQ(GitChange::fromJson(Json::parse(R"({"status": 5})")).label(), "geändert");
}

// ---- writers --------------------------------------------------------------

TEST(GitWriters, WriteEveryKeyInOrder) {
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // values at their commas and see too many macro arguments.
  EXPECT_EQ(
      (GitContext{"main", "ab12cd3", true, 3, true}.toJson().dump()),
      R"({"branch":"main","commit":"ab12cd3","dirty":true,"changedFiles":3,"isRepository":true})");
  // A default record is no repository, whereas the reader assumes one when the key is missing. The
  // two defaults differ, so an empty object does not read as this record.
  EXPECT_EQ(GitContext{}.toJson().dump(),
            R"({"branch":null,"commit":null,"dirty":false,"changedFiles":0,"isRepository":false})");
  EXPECT_EQ((GitChange{" M", "lib/main.dart"}.toJson().dump()),
            R"({"status":" M","path":"lib/main.dart"})");
  EXPECT_EQ(GitChange{}.toJson().dump(), R"({"status":"  ","path":""})");
  EXPECT_EQ((GitSyncStatus{"origin/main", 2, 1}.toJson().dump()),
            R"({"upstream":"origin/main","ahead":2,"behind":1})");
  EXPECT_EQ(GitSyncStatus{}.toJson().dump(), R"({"upstream":null,"ahead":0,"behind":0})");
  EXPECT_EQ((GitSyncResult{true, "Push erfolgreich.", "done"}.toJson().dump()),
            R"({"ok":true,"message":"Push erfolgreich.","output":"done"})");
  EXPECT_EQ(GitSyncResult{}.toJson().dump(), R"({"ok":false,"message":"","output":""})");
  EXPECT_EQ((CheckoutResult{true, "Branch gewechselt."}.toJson().dump()),
            R"({"ok":true,"message":"Branch gewechselt."})");
  EXPECT_EQ(CheckoutResult{}.toJson().dump(), R"({"ok":false,"message":""})");
}

// ---- round trips ----------------------------------------------------------

TEST(GitRoundTrips, ReadBackWhatWasWritten) {
  for (const GitContext& value :
       {GitContext{"feature/x", "0123abc", true, 12, true}, GitContext{}}) {
    EXPECT_EQ(GitContext::fromJson(value.toJson()), value);
  }
  // The second value has a status of two blanks, which must come back as it is and not be trimmed
  // away.
  for (const GitChange& value : {GitChange{"R ", "new näme.txt"}, GitChange{"  ", ""}}) {
    EXPECT_EQ(GitChange::fromJson(value.toJson()), value);
  }
  for (const GitSyncStatus& value : {GitSyncStatus{"origin/main", 4, 7}, GitSyncStatus{}}) {
    EXPECT_EQ(GitSyncStatus::fromJson(value.toJson()), value);
  }
  // The line break in the output checks that the text is escaped on writing and restored on
  // reading.
  for (const GitSyncResult& value :
       {GitSyncResult{true, "Pull erfolgreich.", "line 1\nline 2"}, GitSyncResult{}}) {
    EXPECT_EQ(GitSyncResult::fromJson(value.toJson()), value);
  }
}

// ---- lenient readers ------------------------------------------------------

struct ReadCase {
  std::string json;
  std::string expected;  // the record written back
};

// The reader is a template parameter, so the static fromJson of any record fits as long as its
// result has toJson. The input text is attached to a failure to identify the case.
void expectReads(const std::vector<ReadCase>& cases, auto read) {
  for (const auto& c : cases) {
    EXPECT_EQ(read(Json::parse(c.json)).toJson().dump(), c.expected) << c.json;
  }
}

// Anything that is no object reads like an empty one. A blank branch becomes null, yet " dev "
// keeps its blanks. Booleans accept text in any case ("TRUE") but not numbers, so dirty 1 is false
// and isRepository 0 falls back to true. Counts accept numeric text and cut fractions: "7" gives 7
// and 2.9 gives 2.
TEST(GitReaders, GitContextIsLenient) {
  expectReads(
      {
          {R"({})",
           R"({"branch":null,"commit":null,"dirty":false,"changedFiles":0,"isRepository":true})"},
          {R"([1])",
           R"({"branch":null,"commit":null,"dirty":false,"changedFiles":0,"isRepository":true})"},
          {R"({"branch":"  ","commit":5,"dirty":"TRUE","changedFiles":"7","isRepository":"false"})",
           R"({"branch":null,"commit":null,"dirty":true,"changedFiles":7,"isRepository":false})"},
          {R"({"branch":" dev ","commit":"abc","dirty":1,"changedFiles":2.9,"isRepository":null})",
           R"({"branch":" dev ","commit":"abc","dirty":false,"changedFiles":2,"isRepository":true})"},
          {R"({"branch":null,"dirty":null,"changedFiles":"x","isRepository":0})",
           R"({"branch":null,"commit":null,"dirty":false,"changedFiles":0,"isRepository":true})"},
      },
      GitContext::fromJson);
}

// A status given as text is kept even when empty or one character long; only a missing or mistyped
// one becomes two blanks. A path of nothing but blanks turns empty, while " a " stays untrimmed.
TEST(GitReaders, GitChangeIsLenient) {
  expectReads(
      {
          {R"({})", R"({"status":"  ","path":""})"},
          {R"({"status":5,"path":7})", R"({"status":"  ","path":""})"},
          {R"({"status":"","path":"   "})", R"({"status":"","path":""})"},
          {R"({"status":" ","path":" a "})", R"({"status":" ","path":" a "})"},
          {R"({"status":null,"path":null})", R"({"status":"  ","path":""})"},
      },
      GitChange::fromJson);
}

// A fraction is cut when it is a number, so 2.9 gives 2, but the text "3.5" is no integer and
// gives 0. Text may have blanks around it and be hexadecimal: " 0x10 " gives 16. Negative counts
// pass through unchanged.
TEST(GitReaders, GitSyncStatusIsLenient) {
  expectReads(
      {
          {R"({})", R"({"upstream":null,"ahead":0,"behind":0})"},
          {R"({"ahead":"3","behind":2.9})", R"({"upstream":null,"ahead":3,"behind":2})"},
          {R"({"upstream":" ","ahead":"3.5","behind":true})",
           R"({"upstream":null,"ahead":0,"behind":0})"},
          {R"({"upstream":"origin/dev","ahead":-1,"behind":" 0x10 "})",
           R"({"upstream":"origin/dev","ahead":-1,"behind":16})"},
      },
      GitSyncStatus::fromJson);
}

// A blank message becomes empty, but blank output is kept as it is. Lists and numbers are not
// turned into text.
TEST(GitReaders, GitSyncResultIsLenient) {
  expectReads(
      {
          {R"({})", R"({"ok":false,"message":"","output":""})"},
          {R"({"ok":"True","message":"  ","output":"  "})",
           R"({"ok":true,"message":"","output":"  "})"},
          {R"({"ok":1,"message":3,"output":["x"]})", R"({"ok":false,"message":"","output":""})"},
          {R"({"ok":true,"message":"Fertig.","output":null})",
           R"({"ok":true,"message":"Fertig.","output":""})"},
      },
      GitSyncResult::fromJson);
}

}  // namespace
}  // namespace anvilo
