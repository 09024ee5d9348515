/*
 * Takes ScriptRunner from the choice between a project's script file and an inline command,
 * through writing the inline text to disk, to running the result in a shell. Tests of prepare
 * start from one shared request and git context, change the preset fields they care about and
 * compare what comes back. Tests that execute a script go through prepare, writeTempScript and
 * runScript in that order, and the environment from the first step must be handed to the last,
 * because a secret is only present there and not in the written text.
 */
#include "services/script_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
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

const ScriptRunner runner;

// The values set here come back in the expectations: "run-42" in the script's file name and in
// AV_RUN_ID, "2.0.1" in AV_BUILD_NAME. The script path and the inline command are left for the
// tests to fill in.
BuildRequest customRequest() {
  BuildRequest request;
  request.runId = "run-42";
  request.project.id = "shop";
  request.project.name = "Shop App";
  request.project.path = "/work/shop";
  request.preset.id = "web-custom";
  request.preset.name = "Web Custom";
  request.preset.platform = BuildPlatform::web;
  request.preset.commandMode = CommandMode::custom;
  request.buildName = "2.0.1";
  request.buildNumber = 12;
  return request;
}

GitContext gitOn(std::string branch) {
  GitContext git;
  git.branch = std::move(branch);
  git.commit = "ab12cd3";
  git.isRepository = true;
  return git;
}

// The mask drops the file type bits but keeps setuid, setgid and sticky, so a regular file with
// st_mode 0100700 gives 0700, and a stray special bit would still break the comparison.
unsigned modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Runs the written script the way a build runs it: its quoted path as the
// command, the "AV_" variables laid over our environment.
ShellResult runScript(const fs::path& file, const StringMap& env, const fs::path& workDir) {
  return test::runAsync([&](auto) {
    return runShellCommand(shQuote(file.string()), ShellMode::direct, 10s, env, workDir);
  });
}

// Exactly one line break separates the shebang from the text, and the interpreter has to be the
// same shell the backend uses elsewhere.
TEST(ScriptRunner, ShebangNamesTheBackendShell) {
  EXPECT_EQ(runner.shellPath(), defaultShellPath());
  EXPECT_EQ(runner.ensureShebang("echo hi"), "#!" + defaultShellPath() + "\necho hi");
}

TEST(ScriptRunner, ScriptFileWinsOverInlineCommand) {
  BuildRequest request = customRequest();
  // Blanks and line breaks around the path are trimmed, the blank inside it stays: the expected
  // path is "tools/build web.sh".
  request.preset.customScriptPath = "  tools/build web.sh \n";
  // Had this command been expanded, its unknown placeholder would have left a warning, and the
  // comparison of the whole result below would fail.
  request.preset.customCommand = "echo {{UNKNOWN}}";
  const ScriptPreparation prepared =
      runner.prepare("/art/run-42", gitOn("main"), request, "/tmp/run-42", true);

  ScriptPreparation expected;
  // The environment is taken from buildAvEnv with the same arguments, so this test judges only the
  // choice of script; the next one looks at the values.
  expected.env = runner.buildAvEnv("/art/run-42", gitOn("main"), request, "/tmp/run-42", true);
  expected.usesScriptPath = true;
  expected.scriptPath = "tools/build web.sh";
  EXPECT_EQ(prepared, expected);  // no script text, no warnings of the ignored command
}

TEST(ScriptRunner, EnvironmentCarriesTheRunsFoldersAndToolchain) {
  const ScriptPreparation prepared =
      runner.prepare("/art/run-42", gitOn("main"), customRequest(), "/tmp/run-42", true);
  // find returns a pointer that is null for an absent name, so this has to stop the test before
  // the lines below dereference one.
  ASSERT_NE(prepared.env.find("AV_ARTIFACT_DIR"), nullptr);
  EXPECT_EQ(*prepared.env.find("AV_ARTIFACT_DIR"), "/art/run-42");
  EXPECT_EQ(*prepared.env.find("AV_TMP_DIR"), "/tmp/run-42");
  EXPECT_EQ(*prepared.env.find("AV_RUN_ID"), "run-42");
  EXPECT_EQ(*prepared.env.find("AV_FLUTTER"), "fvm flutter");
  // Pins the number of variables for a request without Dart defines. Adding or removing one in
  // buildAvEnv must be matched here.
  EXPECT_EQ(prepared.env.size(), 19u);
}

struct InlineCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  std::optional<std::string> scriptPath;
  std::optional<std::string> command;
  std::string expectedScript;  // "<shebang>" stands for the default shebang line
  std::vector<std::string> expectedWarnings;
};

class ScriptRunnerInline : public testing::TestWithParam<InlineCase> {};

TEST_P(ScriptRunnerInline, PreparesTheInlineScript) {
  const InlineCase& c = GetParam();
  BuildRequest request = customRequest();
  request.preset.customScriptPath = c.scriptPath;
  request.preset.customCommand = c.command;
  const ScriptPreparation prepared =
      runner.prepare("/art/run-42", gitOn("main"), request, "/tmp/run-42", false);

  std::string expected = c.expectedScript;
  const std::string marker = "<shebang>";
  // The default shell depends on the machine, so the table holds a marker that is resolved here:
  // "<shebang>echo 2.0.1" becomes "#!", the shell's path, a line break and "echo 2.0.1". Cases
  // that bring their own shebang are compared as written.
  if (expected.starts_with(marker)) {
    expected.replace(0, marker.size(), "#!" + defaultShellPath() + "\n");
  }
  EXPECT_EQ(prepared.script, expected);
  EXPECT_EQ(prepared.warnings, c.expectedWarnings);
  // Holds for the case with a script path of three blanks too: a blank path counts as none.
  EXPECT_FALSE(prepared.usesScriptPath);
  EXPECT_EQ(prepared.scriptPath, std::nullopt);
}

// The kernel honours "#!" only as the first two bytes of a file, so blank lines and indentation
// before a script's own shebang have to go, while a "#!" after other text is ordinary content. A
// placeholder that is unknown stays in place, and using it twice still gives one warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRunnerInline,
    testing::Values(
        InlineCase{"OwnBashShebangAfterBlankLinesIsKeptAsFirstLine",
                   std::nullopt,
                   "\n\n  #!/bin/bash\necho {{AV_RUN_ID}}",
                   "#!/bin/bash\necho run-42",
                   {}},
        InlineCase{"OwnShebangOnFirstLineIsUnchanged",
                   std::nullopt,
                   "#!/bin/bash -e\n\ntrue\n",
                   "#!/bin/bash -e\n\ntrue\n",
                   {}},
        InlineCase{"ShebangNotAtTheStartOfTheTextIsNoShebang",
                   std::nullopt,
                   "echo a\n#!/bin/bash",
                   "<shebang>echo a\n#!/bin/bash",
                   {}},
        InlineCase{"WithoutShebangGetsTheDefaultShell",
                   std::nullopt,
                   "echo {{AV_BUILD_NAME}}",
                   "<shebang>echo 2.0.1",
                   {}},
        InlineCase{"UnknownPlaceholderStaysWithOneWarning",
                   std::nullopt,
                   "echo {{NOPE}} {{AV_RUN_ID}} {{NOPE}}",
                   "<shebang>echo {{NOPE}} run-42 {{NOPE}}",
                   {"Unbekannter Platzhalter {{NOPE}} – bleibt unverändert stehen"}},
        InlineCase{
            "BlankScriptPathUsesTheInlineCommand", "   ", "make web", "<shebang>make web", {}},
        InlineCase{"NoCommandGivesOnlyTheShebang", std::nullopt, std::nullopt, "<shebang>", {}}),
    [](const testing::TestParamInfo<InlineCase>& info) { return info.param.name; });

TEST(ScriptRunner, WritesAPrivateExecutableScript) {
  TempDir dir;
  const fs::path folder = dir / "tmp/run-42";  // parents do not exist yet
  const fs::path file = runner.writeTempScript("run-42", "#!/bin/sh\necho hi\n", folder);

  EXPECT_EQ(file, folder / "anvilo-run-42.sh");
  EXPECT_EQ(test::readFile(file), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(modeOf(file), 0700u);
  // One entry in the folder means that writing left no helper file beside the script.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(ScriptRunner, ReplacesAnOlderScriptOfTheSameRun) {
  TempDir dir;
  // The old text is longer than the new one and the old mode is 0644. Overwriting without
  // truncation would leave a tail behind, and setting the mode only on creation would leave the
  // file not executable.
  const fs::path old = dir.write("anvilo-run-42.sh", "#!/bin/sh\necho old and much longer\n");
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);

  const fs::path file = runner.writeTempScript("run-42", "#!/bin/sh\necho new\n", dir.path());
  EXPECT_EQ(file, old);
  EXPECT_EQ(test::readFile(file), "#!/bin/sh\necho new\n");
  EXPECT_EQ(modeOf(file), 0700u);
}

TEST(ScriptRunner, RefusesRunIdsThatAreNoSingleSegment) {
  TempDir dir;
  // The id becomes part of a file name, so it must not be empty, climb out of the folder or
  // contain a separator. The explicit length 3 keeps the NUL inside the last id; without it the
  // view would end after "a".
  for (std::string_view runId :
       std::vector<std::string_view>{"", "../escape", "a/b", std::string_view("a\0b", 3)}) {
    EXPECT_THROW(runner.writeTempScript(runId, "echo", dir.path()), std::invalid_argument) << runId;
  }
  // The ids are refused before anything is created in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A folder cannot be created below a regular file. The error type differs from the
// invalid_argument of a bad run id, so callers can tell the two apart.
TEST(ScriptRunner, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  const fs::path blocker = dir.write("blocker", "a file, not a folder");
  EXPECT_THROW(runner.writeTempScript("run-42", "echo", blocker / "tmp"), fs::filesystem_error);
}

// The whole path of an inline script: prepared, written, run by the shell.
// Outside values reach the script as data, never as code, and a secret's value
// stays out of the file (which is later kept as "build.sh" beside the artifacts).
TEST(ScriptRunner, PreparedScriptRunsWithItsEnvironment) {
  TempDir dir;
  BuildRequest request = customRequest();
  request.dartDefines.set("API_KEY", "s3cr3t-v4lue");
  // Three kinds of access are mixed: placeholders for plain values, a placeholder for the secret
  // define, and $AV_ARTIFACT_DIR read by the shell itself, which works only if the environment
  // reaches the process.
  request.preset.customCommand =
      "printf '%s\\n' \"run={{AV_RUN_ID}}\" \"branch={{AV_GIT_BRANCH}}\" "
      "\"key={{AV_DART_DEFINE_API_KEY}}\" \"tmp={{AV_TMP_DIR}}\"\n"
      "echo done > \"$AV_ARTIFACT_DIR/out.txt\"\n";
  const fs::path artifactDir = dir / "artifacts";
  // The script redirects into this folder, so it must exist beforehand. The temporary folder is
  // left to writeTempScript.
  fs::create_directories(artifactDir);
  const fs::path tmpDir = dir / "tmp/run-42";
  // If a shell evaluated this branch name, either substitution would create a file in the working
  // directory.
  const GitContext git = gitOn("feat/$(touch pwned)`touch pwned2`");

  const ScriptPreparation prepared = runner.prepare(artifactDir, git, request, tmpDir, false);
  ASSERT_TRUE(prepared.warnings.empty());
  const fs::path file = runner.writeTempScript(request.runId, prepared.script, tmpDir);
  EXPECT_EQ(test::readFile(file).find("s3cr3t-v4lue"), std::string::npos);

  const ShellResult result = runScript(file, prepared.env, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  EXPECT_EQ(result.stdoutText,
            "run=run-42\nbranch=feat/$(touch pwned)`touch pwned2`\n"
            "key=s3cr3t-v4lue\ntmp=" +
                tmpDir.string() + "\n");
  EXPECT_EQ(test::readFile(artifactDir / "out.txt"), "done\n");
  // The touch commands use relative names, so the script's working directory is the place to look.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned2"));
}

TEST(ScriptRunner, OwnShebangAfterBlankLinesIsTheOneThatRuns) {
  TempDir dir;
  BuildRequest request = customRequest();
  // /bin/echo as interpreter shows who ran the file: the kernel by its shebang
  // prints the marker and the path, a shell would print "via-shell".
  request.preset.customCommand = "\n\n#!/bin/echo via-shebang\necho via-shell; exit 3\n";
  const ScriptPreparation prepared =
      runner.prepare(dir / "art", gitOn("main"), request, dir / "tmp", false);
  const fs::path file = runner.writeTempScript(request.runId, prepared.script, dir / "tmp");

  const ShellResult result = runScript(file, prepared.env, dir.path());
  // Zero is echo's own exit code; a shell running the body would have ended with 3.
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  EXPECT_EQ(result.stdoutText, "via-shebang " + file.string() + "\n");
}

TEST(ScriptRunner, ScriptExitCodeComesThrough) {
  TempDir dir;
  BuildRequest request = customRequest();
  // Output goes to stderr and the code is neither 0 nor 1, so a mixed-up stream or a code reduced
  // to plain failure would show.
  request.preset.customCommand = "echo \"build {{AV_BUILD_NAME}}\" >&2\nexit 7\n";
  const ScriptPreparation prepared =
      runner.prepare(dir / "art", gitOn("main"), request, dir / "tmp", false);
  const fs::path file = runner.writeTempScript(request.runId, prepared.script, dir / "tmp");

  const ShellResult result = runScript(file, prepared.env, dir.path());
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.stderrText, "build 2.0.1\n");
}

}  // namespace
}  // namespace anvilo
