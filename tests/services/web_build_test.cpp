/*
 * Checks how WebBuild finds a project's build_web.sh, turns the defines into the script's
 * arguments and words the commit message. Where inputs form a table, a case struct holds one row,
 * a single TEST_P body runs it and the row's name becomes the test's suffix. The remaining tests
 * need more than a row: one looks at folder layout, the other runs a real script through the shell
 * to see what reaches it.
 */
#include "services/web_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/shell.h"
#include "core/shell_quote.h"
#include "support/async.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// What the test puts at build_web.sh before the lookup; folder is there because a mere existence
// check would accept it.
enum class ScriptFile { none, file, folder };

struct ScriptForCase {
  // Ends up in the generated test name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  CommandMode mode;
  BuildPlatform platform;
  ScriptFile present;
  bool found;
};

class WebBuildScriptFor : public testing::TestWithParam<ScriptForCase> {};

TEST_P(WebBuildScriptFor, FindsTheProjectsOwnWebBuild) {
  const ScriptForCase& c = GetParam();
  TempDir project;
  // With ScriptFile::none neither branch runs and the project folder stays empty.
  if (c.present == ScriptFile::file) project.write("build_web.sh", "#!/bin/sh\n");
  if (c.present == ScriptFile::folder) fs::create_directory(project / "build_web.sh");
  BuildPreset preset;
  preset.commandMode = c.mode;
  preset.platform = c.platform;

  const auto script = WebBuild::scriptFor(project.path(), preset);
  // A hit is the bare file name relative to the project, not the full path.
  EXPECT_EQ(script, c.found ? std::optional<std::string>("build_web.sh") : std::nullopt);
}

// The first row meets every condition; each later row changes just one of them (mode, platform, or
// what lies on disk), so a failure points at the condition that broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebBuildScriptFor,
    testing::Values(ScriptForCase{"FlutterWebWithFile", CommandMode::flutter, BuildPlatform::web,
                                  ScriptFile::file, true},
                    ScriptForCase{"CustomWebNeverUsesIt", CommandMode::custom, BuildPlatform::web,
                                  ScriptFile::file, false},
                    ScriptForCase{"AndroidIgnoresIt", CommandMode::flutter, BuildPlatform::android,
                                  ScriptFile::file, false},
                    ScriptForCase{"WebWithoutFile", CommandMode::flutter, BuildPlatform::web,
                                  ScriptFile::none, false},
                    ScriptForCase{"AFolderOfThatNameIsNoScript", CommandMode::flutter,
                                  BuildPlatform::web, ScriptFile::folder, false}),
    [](const testing::TestParamInfo<ScriptForCase>& info) { return info.param.name; });

TEST(WebBuild, OnlyTheProjectFolderItselfCounts) {
  TempDir project;
  project.write("scripts/build_web.sh", "#!/bin/sh\n");
  BuildPreset preset;
  preset.platform = BuildPlatform::web;
  // The script sits one level down in scripts/, and the lookup does not descend into subfolders.
  EXPECT_EQ(WebBuild::scriptFor(project.path(), preset), std::nullopt);
  // A project folder that does not exist gives nullopt as well; an exception here would fail the
  // test.
  EXPECT_EQ(WebBuild::scriptFor(project / "missing", preset), std::nullopt);
}

struct ArgsCase {
  const char* name;
  StringMap defines;
  std::vector<std::string> expected;
};

class WebBuildScriptArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(WebBuildScriptArgs, PassesTheApiHost) {
  EXPECT_EQ(WebBuild::scriptArgs(GetParam().defines), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebBuildScriptArgs,
    testing::Values(
        ArgsCase{"Set",
                 StringMap{{"ENV", "prod"}, {"API_HOST", "https://api.example.com"}},
                 {"https://api.example.com"}},
        ArgsCase{"Trimmed", StringMap{{"API_HOST", "  api.example.com \t"}}, {"api.example.com"}},
        ArgsCase{"Blank", StringMap{{"API_HOST", "   "}}, {}},
        ArgsCase{"Missing", StringMap{{"ENV", "prod"}}, {}},
        ArgsCase{"KeyIsCaseSensitive", StringMap{{"api_host", "x"}}, {}}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return info.param.name; });

// The argument reaches the script as one word, whatever it holds.
TEST(WebBuild, ScriptGetsTheApiHostAsOneArgument) {
  TempDir project;
  // printf repeats its format for each operand, so the script prints the argument count first and
  // then every argument in brackets. Had the value been split in two, the output would start with
  // [2].
  const fs::path script = project.write("build_web.sh", "printf '[%s]' \"$#\" \"$@\"\n");
  // The shell gets the script as an operand, so the file needs no execute permission.
  std::string command = defaultShellPath() + " " + shQuote(script.string());
  for (const std::string& arg :
       WebBuild::scriptArgs(StringMap{{"API_HOST", " https://x.test/a b;$(id) "}})) {
    // Unquoted, the value would split at the space, end the command at the semicolon and run id.
    command += " " + shQuote(arg);
  }
  const ShellResult result = test::runAsync([&](auto) {
    return runShellCommand(command, ShellMode::direct, 10s, std::nullopt, project.path());
  });
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  EXPECT_EQ(result.stdoutText, "[1][https://x.test/a b;$(id)]");
}

// Marks the context as a repository, unlike the bare GitContext{} of the UnknownGitState row.
GitContext git(std::optional<std::string> branch, std::optional<std::string> commit, bool dirty) {
  GitContext context;
  context.branch = std::move(branch);
  context.commit = std::move(commit);
  context.dirty = dirty;
  context.isRepository = true;
  return context;
}

struct MessageCase {
  const char* name;
  std::optional<std::string> buildName;
  std::optional<int64_t> buildNumber;
  GitContext git;
  std::string expected;
};

class WebBuildCommitMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(WebBuildCommitMessage, WordsTheCommit) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(WebBuild::commitMessage(c.buildName, c.buildNumber, c.git), c.expected);
}

// The text is a subject line, a blank line and a sentence on the origin. The number is appended
// only to a name: "2.0.1" and 12 give "2.0.1+12", while 12 without a name is dropped. A missing
// branch or commit shows as "?", and a dirty tree adds the closing clause.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebBuildCommitMessage,
    testing::Values(
        MessageCase{"NameNumberDirty", "2.0.1", 12, git("main", "ab12cd3", true),
                    "Web-Build 2.0.1+12\n\nGebaut von der qv Anvilo aus main @ ab12cd3, mit "
                    "uncommitteten Änderungen."},
        MessageCase{"NameOnlyClean", "2.0.1", std::nullopt, git("main", "ab12cd3", false),
                    "Web-Build 2.0.1\n\nGebaut von der qv Anvilo aus main @ ab12cd3."},
        MessageCase{"NoNameIgnoresTheNumber", std::nullopt, 12, git("develop", "ff00aa1", false),
                    "Web-Build\n\nGebaut von der qv Anvilo aus develop @ ff00aa1."},
        MessageCase{"BlankNameCountsAsNone", "  ", std::nullopt, git("main", "ab12cd3", false),
                    "Web-Build\n\nGebaut von der qv Anvilo aus main @ ab12cd3."},
        MessageCase{"UnknownGitState", "1.0.0", 3, GitContext{},
                    "Web-Build 1.0.0+3\n\nGebaut von der qv Anvilo aus ? @ ?."}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace anvilo
