/*
 * Checks how the output and exit status of "flutter analyze" become an AnalysisResult. One table
 * feeds text straight to the parser. The fixture tests instead install shell scripts as fake
 * flutter or fvm programs, run the whole service on a temporary project folder, and compare the
 * result and the recorded command lines. A fake has to be registered before the analysis that runs
 * it. Failure texts are compared literally, so rewording a message in the service means changing
 * it here too.
 */
#include "services/analysis_service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/async.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Leaving out the rule gives nullopt, which is what a line without a fourth field must parse to;
// an empty string would not compare equal.
AnalysisIssue issue(AnalysisSeverity severity, std::string message, std::string location,
                    std::optional<std::string> rule = std::nullopt) {
  return {severity, std::move(message), std::move(location), std::move(rule)};
}

struct ParseCase {
  const char* name;
  std::string output;
  std::vector<AnalysisIssue> expected;
};

TEST(AnalysisServiceParse, ReadsIssueLines) {
  using enum AnalysisSeverity;
  // The rows fix the line format: severity in mixed case, message, location and an optional rule,
  // split by a bullet or hyphen with blanks around it. A hyphen inside a message does not split a
  // line that uses bullets. A lone "\r" ends a line just as "\n" and "\r\n" do, so the row with
  // all line ends gives three issues.
  const ParseCase cases[] = {
      {"bullets with rule",
       "  error • Undefined name 'x' • lib/main.dart:3:5 • undefined_identifier",
       {issue(error, "Undefined name 'x'", "lib/main.dart:3:5", "undefined_identifier")}},
      {"bullets without rule",
       "  error • Undefined name 'x' • lib/main.dart:3:5",
       {issue(error, "Undefined name 'x'", "lib/main.dart:3:5")}},
      {"capitals and hyphens",
       "WARNING - Unused import: 'dart:io' - lib/a.dart:1:8 - unused_import",
       {issue(warning, "Unused import: 'dart:io'", "lib/a.dart:1:8", "unused_import")}},
      {"mixed case, tab indent, trailing blanks",
       "\tInfo • Prefer const • lib/b.dart:10:12 • prefer_const_constructors   ",
       {issue(info, "Prefer const", "lib/b.dart:10:12", "prefer_const_constructors")}},
      {"hyphen inside the message",
       "warning • Don't use 'a - b' here • lib/c.dart:4:1 • some_rule",
       {issue(warning, "Don't use 'a - b' here", "lib/c.dart:4:1", "some_rule")}},
      {"colours are removed",
       "\x1b[1m\x1b[31merror\x1b[0m • Bad state • lib/d.dart:2:2 • bad_state",
       {issue(error, "Bad state", "lib/d.dart:2:2", "bad_state")}},
      {"all line ends, in output order",
       "error • A • a.dart:1:1\r\nwarning • B • b.dart:2:2\rinfo • C • c.dart:3:3\n",
       {issue(error, "A", "a.dart:1:1"), issue(warning, "B", "b.dart:2:2"),
        issue(info, "C", "c.dart:3:3")}},
      {"other lines are skipped",
       "Analyzing demo_app...\n\n   info • Avoid print • lib/e.dart:7:3 • avoid_print\n\n"
       "1 issue found. (ran in 1.2s)\n",
       {issue(info, "Avoid print", "lib/e.dart:7:3", "avoid_print")}},
      {"separators need blanks", "error•Undefined•lib/a.dart:1:1", {}},
      {"a location is required", "error • Something went wrong", {}},
      {"unknown severity", "hint • Something • lib/a.dart:1:1", {}},
      {"severity must be a word of its own", "errors • Something • lib/a.dart:1:1", {}},
      {"no output", "", {}},
      {"summary only", "No issues found! (ran in 0.9s)", {}},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(AnalysisService::parseOutput(testCase.output), testCase.expected) << testCase.name;
  }
}

// The quoted 'OUT' keeps the shell from expanding anything in the text. The closing OUT must stand
// alone on its line, so callers that append a command start it with a newline, as in "\nexit 1".
constexpr std::string_view kFindings = R"(cat <<'OUT'
Analyzing demo_app...

  error • Undefined name 'x' • lib/main.dart:3:5 • undefined_identifier
warning • Unused import: 'package:flutter/material.dart' • lib/main.dart:1:8 • unused_import

2 issues found. (ran in 1.9s)
OUT)";

class AnalysisServiceTest : public ::testing::Test {
 protected:
  // Without a pubspec.yaml the service reports that there is nothing to analyze and does not start
  // flutter, so the fixture provides one.
  void SetUp() override { projectDir.write("pubspec.yaml", "name: demo_app\n"); }

  // The Flutter version and the environment keep their defaults; tests that need them set them on
  // the returned copy.
  Project project() const {
    Project result;
    result.path = projectDir.path().string();
    return result;
  }

  // A given extraPath replaces the default instead of adding to it, so a caller that passes one
  // must list the fake tools' folder itself. The lambda may capture by reference because runAsync
  // returns the finished result, so the arguments, including a default service, outlive the
  // coroutine.
  AnalysisResult analyze(const Project& target, const AnalysisService& service = AnalysisService(),
                         std::vector<std::string> extraPath = {}) {
    if (extraPath.empty()) extraPath.push_back(tools.binDir().string());
    return test::runAsync(
        [&](auto) { return service.analyze(target, std::move(extraPath), ShellMode::direct); });
  }

  test::TempDir projectDir;
  test::FakeTools tools;
};

// Rows that expect a failure leave out the last three fields. Their issue count and exit code are
// not looked at, but blocksBuild is, so a failed analysis is expected not to block the build.
struct RunCase {
  const char* name;
  std::string script;
  std::optional<std::string> failureReason;
  size_t issueCount = 0;
  int exitCode = 0;
  bool blocksBuild = false;
};

TEST_F(AnalysisServiceTest, TurnsTheAnalyzersOutcomeIntoAResult) {
  // When a nonzero exit comes without findings, the reason is the last line that is not blank,
  // trimmed, with standard error placed after standard output whatever the order of printing. That
  // is why "printed first, to stderr" wins over the later line on standard output. If only blanks
  // remain, a general text is used. Exit 0 with unknown text still counts as a clean run.
  const RunCase cases[] = {
      {"clean", "echo 'Analyzing demo_app...'\necho 'No issues found! (ran in 1.3s)'", std::nullopt,
       0, 0, false},
      {"findings and exit 1", std::string(kFindings) + "\nexit 1", std::nullopt, 2, 1, true},
      {"infos only", "echo '   info • Avoid print • lib/e.dart:7:3 • avoid_print'", std::nullopt, 1,
       0, false},
      {"exit 0 with unreadable output", "echo 'something else entirely'", std::nullopt, 0, 0,
       false},
      {"exit 1 without findings",
       "echo 'Resolving dependencies...'\n"
       "echo '  Because demo_app depends on foo ^9.0.0, version solving failed.  ' >&2\n"
       "printf '\\n   \\n' >&2\nexit 1",
       "flutter analyze: Because demo_app depends on foo ^9.0.0, version solving failed."},
      {"standard error comes after standard output",
       "echo 'printed first, to stderr' >&2\nsleep 0.05\necho 'printed last, to stdout'\nexit 2",
       "flutter analyze: printed first, to stderr"},
      {"exit 1 without output", "exit 1", "flutter analyze konnte nicht ausgeführt werden"},
      {"exit 64 with blank output", "printf '  \\n\\t\\n'\nexit 64",
       "flutter analyze konnte nicht ausgeführt werden"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    tools.add("flutter", testCase.script);
    auto before = std::chrono::system_clock::now();
    AnalysisResult result = analyze(project());
    auto after = std::chrono::system_clock::now();
    EXPECT_EQ(result.failureReason, testCase.failureReason);
    EXPECT_EQ(result.blocksBuild(), testCase.blocksBuild);
    if (testCase.failureReason) {
      // Comparing with a result built from the reason alone also covers the other fields. The
      // checks below are skipped because they expect a completed run with a time stamp.
      EXPECT_EQ(result, AnalysisResult::failed(*testCase.failureReason));
      continue;
    }
    EXPECT_EQ(result.issues.size(), testCase.issueCount);
    EXPECT_EQ(result.exitCode, testCase.exitCode);
    ASSERT_TRUE(result.checkedAt.has_value());
    EXPECT_GE(*result.checkedAt, before);
    EXPECT_LE(*result.checkedAt, after);
    EXPECT_GE(result.duration, 0ms);
    // The bound is cut to whole milliseconds, so it relies on the measured duration being rounded
    // down as well: a run of 12.9 ms must be reported as 12, not 13.
    EXPECT_LE(result.duration,
              std::chrono::duration_cast<std::chrono::milliseconds>(after - before));
  }
}

TEST_F(AnalysisServiceTest, FindingsWithExitCode1BlockTheBuild) {
  tools.add("flutter", std::string(kFindings) + "\nexit 1");
  AnalysisResult result = analyze(project());
  EXPECT_EQ(result.issues,
            (std::vector<AnalysisIssue>{
                issue(AnalysisSeverity::error, "Undefined name 'x'", "lib/main.dart:3:5",
                      "undefined_identifier"),
                issue(AnalysisSeverity::warning, "Unused import: 'package:flutter/material.dart'",
                      "lib/main.dart:1:8", "unused_import"),
            }));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.failureReason, std::nullopt);
  EXPECT_TRUE(result.blocksBuild());
  // The recorded arguments start after the program name. The two flags keep infos and warnings
  // from making the exit status nonzero, which leaves that status to errors.
  EXPECT_EQ(tools.calls("flutter"), (std::vector<std::vector<std::string>>{
                                        {"analyze", "--no-fatal-infos", "--no-fatal-warnings"}}));
}

TEST_F(AnalysisServiceTest, AnUnfinishedLastLineOfStandardOutputStaysApartFromStandardError) {
  // The info line has no newline at its end. If the two streams were simply joined, it would run
  // into the warning as "avoid_printwarning" and one finding would be lost.
  tools.add("flutter",
            "printf '   info • Avoid print • lib/e.dart:7:3 • avoid_print'\n"
            "printf 'warning • Dead code • lib/f.dart:2:1 • dead_code\\n' >&2\nexit 1");
  AnalysisResult result = analyze(project());
  EXPECT_EQ(result.issues,
            (std::vector<AnalysisIssue>{
                issue(AnalysisSeverity::info, "Avoid print", "lib/e.dart:7:3", "avoid_print"),
                issue(AnalysisSeverity::warning, "Dead code", "lib/f.dart:2:1", "dead_code"),
            }));
}

TEST_F(AnalysisServiceTest, RunsInTheProjectFolderWithTheProjectsEnvironment) {
  // The script reports its folder and the variable through the message field of a finding. "pwd
  // -P" prints the path with links resolved, so the expected path below has to be made canonical
  // as well.
  tools.add("flutter",
            "printf 'info • cwd=%s env=%s • lib/x.dart:1:1\\n' \"$(pwd -P)\" \"$ANVILO_PROBE\"");
  Project target = project();
  target.defaultEnv.set("ANVILO_PROBE", "from project");
  AnalysisResult result = analyze(target);
  // Stops the test here if nothing was parsed, because the next line reads the first element.
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].message,
            "cwd=" + fs::canonical(projectDir.path()).string() + " env=from project");
}

TEST_F(AnalysisServiceTest, ProjectsWithFvmRunFvmFlutter) {
  // A decoy: if the service called flutter directly, the run would end with 99 and no finding
  // instead of the warning that fvm prints.
  tools.add("flutter", "exit 99");
  tools.add("fvm", "echo 'warning • Deprecated member • lib/a.dart:2:4 • deprecated_member_use'");
  Project target = project();
  target.flutterVersion = "3.22.0";
  AnalysisResult result = analyze(target);
  EXPECT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(tools.calls("fvm"),
            (std::vector<std::vector<std::string>>{
                {"flutter", "analyze", "--no-fatal-infos", "--no-fatal-warnings"}}));
  EXPECT_TRUE(tools.calls("flutter").empty());
}

TEST_F(AnalysisServiceTest, TimeLimitKeepsTheFindingsPrintedSoFar) {
  // Short enough for a quick test, yet long enough for the script to print its lines before it is
  // stopped. The sleep of 30 seconds lies far beyond it, so the script cannot finish by itself in
  // time.
  const auto limit = 400ms;
  AnalysisService service(CommandBuilder{}, ProjectDetector{}, limit);

  tools.add("flutter",
            "echo 'warning • Unused variable • lib/a.dart:1:1 • unused_local_variable'\n"
            "echo 'warning • Dead code • lib/a.dart:9:3 • dead_code'\n"
            "sleep 30");
  AnalysisResult result = analyze(project(), service);
  EXPECT_EQ(result.issues.size(), 2u);
  EXPECT_EQ(result.warningCount(), 2u);
  // A run cut off by the time limit has no exit status of its own; -1 stands for that, and the
  // findings printed so far are kept without a failure reason.
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.failureReason, std::nullopt);
  EXPECT_GE(result.duration, limit);

  // The same limit with no finding printed turns the run into a failure, since an empty list would
  // look like a clean project.
  tools.add("flutter", "echo 'Analyzing demo_app...'\nsleep 30");
  EXPECT_EQ(analyze(project(), service),
            AnalysisResult::failed("Analyse hat länger als 5 Minuten gebraucht"));
}

TEST_F(AnalysisServiceTest, NothingToAnalyzeGivesAFailedResult) {
  test::TempDir other;
  other.write("not-a-folder", "x");
  // Creates a folder that exists but has no pubspec.yaml. It lies outside the fixture's project,
  // which has one.
  other.write("empty/README.md", "no pubspec here");
  struct Case {
    fs::path folder;
    const char* reason;
  };
  const Case cases[] = {
      {other / "missing", "Projektordner existiert nicht"},
      {other / "not-a-folder", "Projektordner existiert nicht"},
      {other / "empty", "Keine pubspec.yaml – nichts zu analysieren"},
  };
  // This fake would give a clean result if it were started, so a missing check shows up both in
  // the result and in the recorded calls.
  tools.add("flutter", "exit 0");
  for (const auto& testCase : cases) {
    Project target;
    target.path = testCase.folder.string();
    EXPECT_EQ(analyze(target), AnalysisResult::failed(testCase.reason)) << testCase.folder;
  }
  EXPECT_TRUE(tools.calls("flutter").empty());
}

TEST_F(AnalysisServiceTest, ACommandThatCannotStartGivesAFailedResult) {
  // An environment far beyond what the system passes to a new program makes
  // the start itself fail.
  std::vector<std::string> hugePath{tools.binDir().string(), std::string(4'000'000, 'x')};
  AnalysisResult result = analyze(project(), AnalysisService(), hugePath);
  EXPECT_EQ(result,
            AnalysisResult::failed("flutter analyze nicht startbar: " +
                                   std::error_code(E2BIG, std::system_category()).message()));
}

}  // namespace
}  // namespace anvilo
