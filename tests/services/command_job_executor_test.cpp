#include "services/command_job_executor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>

#include "core/ansi.h"
#include "support/environment.h"
#include "support/processes.h"
#include "support/run_job.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::TempDir;

// A command job in a project folder of its own, run on a fresh event loop.
struct CommandJobFixture : testing::Test {
  TempDir dir;
  AppPaths paths{dir / "support"};
  CommandJob::Spec spec;
  std::vector<LogLine> lines;
  std::vector<BuildRun> updates;
  // Called for every line; lets a test act (cancel) at a given moment.
  std::function<void(const LogLine&, JobExecutor&)> onLine;

  CommandJobFixture() {
    fs::create_directories(dir / "project");
    spec.runId = "run-1";
    spec.project.id = "kunde-a";
    spec.project.name = "Kunde A";
    spec.project.path = (dir / "project").string();
    spec.settings.shellMode = ShellMode::direct;
    spec.settings.extraPath = {};
    spec.kind = RunKind::fix;
    spec.label = "Reparatur";
    spec.presetName = "Reparatur";
  }

  BuildRun run() {
    const CommandJob job(spec, paths);
    return test::runJob(job, lines, updates, onLine);
  }

  std::vector<std::string> systemTexts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines) {
      if (line.stream() == LogStream::system) out.push_back(line.text());
    }
    return out;
  }

  std::vector<std::string> outputTexts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines) {
      if (line.stream() != LogStream::system) out.push_back(line.text());
    }
    return out;
  }
};

TEST_F(CommandJobFixture, AllStepsSucceed) {
  spec.steps = {{"Eins", "echo eins"}, {"Zwei", "echo zwei >&2"}};
  BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(final.exitCode, 0);
  EXPECT_TRUE(final.errorSummary.empty());
  ASSERT_TRUE(final.finishedAt);
  EXPECT_EQ(systemTexts(), (std::vector<std::string>{"── Eins ──", "$ echo eins", "── Zwei ──",
                                                     "$ echo zwei >&2", "Fertig."}));
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"eins", "zwei"}));
  EXPECT_EQ(lines[5].text(), "zwei");
  EXPECT_EQ(lines[5].stream(), LogStream::stdErr);

  // The first report is the running record with its log file; the last the final run.
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates.front().status, RunStatus::running);
  EXPECT_EQ(updates.front().logPath, paths.logFileFor("run-1").string());
  EXPECT_EQ(updates.back(), final);
  EXPECT_EQ(final.commandLine, "echo eins\necho zwei >&2");

  std::string log = test::readFile(paths.logFileFor("run-1"));
  EXPECT_NE(log.find(" [av] ── Eins ──\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [err] zwei\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" [av] Fertig.\n")) << log;
}

TEST_F(CommandJobFixture, TheRunLogIsOwnerOnlyFromItsFirstByte) {
  // The step looks at its own log while it runs: no byte is written before
  // the mode is right.
  const std::string log = paths.logFileFor("run-1").string();
  spec.steps = {{"Eins", "stat -c %a '" + log + "' 2>/dev/null || stat -f %Lp '" + log + "'"}};
  const mode_t previous = ::umask(0);
  BuildRun first = run();
  EXPECT_EQ(first.status, RunStatus::success);
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"600"}));

  // A log left under the run's name by an earlier version is narrowed too.
  ::chmod(log.c_str(), 0666);
  lines.clear();
  run();
  ::umask(previous);
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"600"}));
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(CommandJobFixture, StopsAtTheFirstFailingStep) {
  spec.steps = {{"Eins", "echo ok"},
                {"Zwei", "echo 'error: kaputt'; echo weiter; exit 3"},
                {"Drei", "touch drei-lief"}};
  BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, 3);
  // Own lines count too: the command line itself looks like an error here.
  EXPECT_EQ(
      final.errorSummary,
      (std::vector<std::string>{"$ echo 'error: kaputt'; echo weiter; exit 3", "error: kaputt"}));
  EXPECT_EQ(systemTexts().back(), "\"Zwei\" fehlgeschlagen (Exit 3).");
  EXPECT_FALSE(fs::exists(dir / "project" / "drei-lief"));
}

TEST_F(CommandJobFixture, ErrorSummaryKeepsTheLast30ErrorLinesElseTheLast30Lines) {
  spec.steps = {{"Viele Fehler",
                 "i=1; while [ $i -le 45 ]; do echo \"error: $i\"; echo info; "
                 "i=$((i+1)); done; exit 1"}};
  BuildRun withErrors = run();
  ASSERT_EQ(withErrors.errorSummary.size(), 30u);
  EXPECT_EQ(withErrors.errorSummary.front(), "error: 16");
  EXPECT_EQ(withErrors.errorSummary.back(), "error: 45");

  lines.clear();
  spec.steps = {{"Still",
                 "i=1; while [ $i -le 40 ]; do echo \"zeile $i\"; i=$((i+1)); done; "
                 "exit 2"}};
  BuildRun plain = run();
  ASSERT_EQ(plain.errorSummary.size(), 30u);
  EXPECT_EQ(plain.errorSummary.back(), "\"Still\" fehlgeschlagen (Exit 2).")
      << "own lines count among the last lines";
}

// Output read in large chunks (one file printed at once) reaches a callback
// of batches as the same lines a callback of single lines gets, and the
// summaries and the log file are those of the lines one by one.
TEST_F(CommandJobFixture, LinesHandedOnPerReadAreTheLinesHandedOnOneByOne) {
  std::string output;
  for (int i = 1; i <= 3000; ++i) {
    if (i % 97 == 0) {
      output += "error: Fehler " + std::to_string(i) + "\n";
    } else if (i % 10 == 0) {
      output += "\x1b[33mwarning:\x1b[0m Zeile " + std::to_string(i) + "\n";
    } else if (i == 2999) {
      output += "Built build/app/outputs/flutter-apk/app-release.apk (1MB).\n";
    } else {
      output += "> Task :app:compile UP-TO-DATE " + std::to_string(i) + "\n";
    }
  }
  output += "ohne Zeilenende";
  {
    std::ofstream file(dir / "ausgabe.txt", std::ios::binary);
    file << output;
  }
  spec.steps = {{"Ausgabe", "cat ../ausgabe.txt"}, {"Fehler", "cat ../ausgabe.txt >&2; exit 1"}};
  const BuildRun oneByOne = run();
  const std::vector<LogLine> expected = lines;
  auto withoutTimes = [](const std::string& log) {
    std::string cut;
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      cut += log.substr(at + std::min<size_t>(12, end - at),
                        end - at - std::min<size_t>(12, end - at));
      cut += '\n';
      at = end + 1;
    }
    return cut;
  };
  const std::string expectedLog = withoutTimes(test::readFile(paths.logFileFor("run-1")));

  std::vector<LogLine> batched;
  size_t batches = 0;
  asio::io_context context;
  const CommandJob job(spec, paths);
  std::unique_ptr<JobExecutor> executor = job.createExecutor(
      context.get_executor(), LineCallback::ofBatches([&](std::span<const LogLineView> views) {
        ++batches;
        for (const LogLineView& view : views) batched.emplace_back(view);
      }),
      [](const BuildRun&) {});
  auto future = asio::co_spawn(context, executor->execute(), asio::use_future);
  context.run();
  const BuildRun final = future.get();

  ASSERT_EQ(batched.size(), expected.size());
  EXPECT_LT(batches, expected.size() / 10);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(batched[i].stream(), expected[i].stream()) << i;
    ASSERT_EQ(batched[i].text(), expected[i].text()) << i;
    ASSERT_EQ(batched[i].isError(), expected[i].isError()) << i;
    ASSERT_EQ(LogLine(batched[i].stream(), batched[i].text(), batched[i].time()), batched[i]) << i;
  }
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.errorSummary, oneByOne.errorSummary);
  ASSERT_EQ(final.errorSummary.size(), 30u);
  EXPECT_EQ(final.errorSummary.back(), "error: Fehler 2910");
  EXPECT_EQ(withoutTimes(test::readFile(paths.logFileFor("run-1"))), expectedLog);
}

// The summary as it was made from every line of the run: the last 30
// error-looking texts, else the last 30 texts.
std::vector<std::string> summaryOf(const std::vector<LogLine>& lines) {
  std::vector<std::string> all;
  std::vector<std::string> errors;
  for (const LogLine& line : lines) {
    all.push_back(line.text());
    if (looksLikeError(line.text())) errors.push_back(line.text());
  }
  const std::vector<std::string>& source = errors.empty() ? all : errors;
  return {source.end() - std::min<std::ptrdiff_t>(30, std::ssize(source)), source.end()};
}

TEST_F(CommandJobFixture, TheSummaryOfAHugeOutputIsTheOneOfAllItsLines) {
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"errors scattered, some on standard error",
       "awk 'BEGIN { for (i = 1; i <= 120000; i++) { if (i % 997 == 0) print \"error: \" i; "
       "else if (i % 1499 == 0) print \"BUILD FAILED \" i > \"/dev/stderr\"; "
       "else print \"Zeile \" i } }'; exit 1"},
      {"no error at all",
       "awk 'BEGIN { for (i = 1; i <= 120000; i++) print \"Zeile \" i }'; exit 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    spec.steps = {{"Viel", c.command}};
    const BuildRun final = run();
    EXPECT_EQ(final.status, RunStatus::failed);
    ASSERT_GT(lines.size(), 120000u);
    ASSERT_EQ(final.errorSummary.size(), 30u);
    EXPECT_EQ(final.errorSummary, summaryOf(lines));
  }
}

TEST_F(CommandJobFixture, EscapeSequencesSplitAcrossReadsAreStillStripped) {
  spec.steps = {{"Farbe",
                 "printf 'a\\033[3'; sleep 0.1; printf '1mrot\\033'; sleep 0.1; "
                 "printf '[0m\\nb\\033]0;Titel\\007c'"}};
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"arot", "bc"}));
  const std::string log = test::readFile(paths.logFileFor("run-1"));
  EXPECT_NE(log.find(" [out] arot\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [out] bc\n"), std::string::npos) << log;
}

// The log file holds exactly the lines handed out, in the file form, each
// ended by a line break, however many there are.
TEST_F(CommandJobFixture, TheLogFileHoldsEveryLineInItsFileForm) {
  spec.steps = {{"Viel", "awk 'BEGIN { for (i = 1; i <= 50000; i++) print \"Zeile \" i }'"},
                {"Wenig", "echo ende >&2"}};
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  std::string expected;
  for (const LogLine& line : lines) expected += line.fileLine() + "\n";
  EXPECT_EQ(test::readFile(paths.logFileFor("run-1")), expected);
}

// The lines of one read share the time it was read at; a later read gets a
// later time.
TEST_F(CommandJobFixture, TheLinesOfOneReadShareTheirTime) {
  // cat hands a small file on in one write; a shell's printf may not.
  spec.steps = {{"Zeit", "printf 'a\\nb\\nc\\n' > abc.txt; cat abc.txt; sleep 0.1; printf 'd\\n'"}};
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  std::map<std::string, TimePoint> times;
  for (const LogLine& line : lines) times[line.text()] = line.time();
  ASSERT_EQ(outputTexts(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(times["a"], times["b"]);
  EXPECT_EQ(times["b"], times["c"]);
  EXPECT_LT(times["c"], times["d"]);
}

// The file is written in blocks, but a reader during the run (here the step
// itself) soon finds a line that came before a pause.
TEST_F(CommandJobFixture, TheLogFileFollowsTheRunWhileItGoesOn) {
  const std::string log = paths.logFileFor("run-1").string();
  spec.steps = {{"Lesen", "echo eins; sleep 1; grep -c ' \\[out\\] eins$' '" + log + "'"}};
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"eins", "1"}));
}

TEST_F(CommandJobFixture, OutputIsCleanedAndDecodedLeniently) {
  spec.steps = {{"Farbe", "printf '\\033[32mgrün\\033[0m\\r\\n'; printf 'kaputt \\377\\n'"}};
  BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"grün", "kaputt \xEF\xBF\xBD"}));
}

// The child gets the real values through its environment; whatever it
// prints of them is masked before it reaches the callback, the log file and
// the error summary.
TEST_F(CommandJobFixture, SecretValuesTheProcessPrintsAreMasked) {
  spec.project.defaultEnv.set("API_TOKEN", "tok-4711-geheim");
  spec.project.defaultEnv.set("DB_PWD", "abc");  // too short to search for
  spec.project.defaultEnv.set("GREETING", "tok-4711-offen");
  spec.steps = {{"Ausgabe",
                 "echo \"Token: $API_TOKEN\"; echo \"0x${API_TOKEN}!\" >&2; "
                 "echo \"kurz: $DB_PWD\"; echo \"$GREETING\"; echo \"error: $API_TOKEN\"; exit 2"}};
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  const std::vector<std::string> output = outputTexts();
  EXPECT_EQ(std::multiset<std::string>(output.begin(), output.end()),
            (std::multiset<std::string>{"Token: ***", "0x***!", "kurz: abc", "tok-4711-offen",
                                        "error: ***"}));
  EXPECT_EQ(final.errorSummary.back(), "error: ***");
  for (const std::string& line : final.errorSummary) {
    EXPECT_EQ(line.find("tok-4711-geheim"), std::string::npos) << line;
  }
  const std::string log = test::readFile(paths.logFileFor("run-1"));
  EXPECT_EQ(log.find("tok-4711-geheim"), std::string::npos) << log;
  EXPECT_NE(log.find(" [out] Token: ***\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [err] 0x***!\n"), std::string::npos) << log;
}

TEST_F(CommandJobFixture, OutputOfARunWithoutSecretsStaysAsPrinted) {
  spec.project.defaultEnv.set("GREETING", "tok-4711-offen");
  spec.steps = {{"Ausgabe", "echo \"$GREETING ***\""}};
  EXPECT_EQ(run().status, RunStatus::success);
  EXPECT_EQ(outputTexts(), std::vector<std::string>{"tok-4711-offen ***"});
}

TEST_F(CommandJobFixture, CancelStopsTheRunningStepWithSigtermOnly) {
  spec.steps = {{"Lang", "echo gestartet; trap '' TERM; sleep 1; echo fertig"},
                {"Zwei", "touch zwei-lief"},
                {"Drei", "touch drei-lief"}};
  int cancels = 0;
  onLine = [&](const LogLine& line, JobExecutor& executor) {
    if (line.text() == "gestartet") {
      executor.cancel();
      executor.cancel();  // only the first call acts
      ++cancels;
    }
  };
  BuildRun final = run();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(final.status, RunStatus::cancelled);
  EXPECT_FALSE(final.exitCode);
  EXPECT_TRUE(final.errorSummary.empty());
  std::vector<std::string> texts = systemTexts();
  EXPECT_EQ(
      std::count_if(texts.begin(), texts.end(),
                    [](const std::string& t) { return t.starts_with("Abbruch angefordert"); }),
      1);
  EXPECT_EQ(texts.back(), "Abgebrochen.");
  for (const std::string& text : texts) EXPECT_FALSE(text.starts_with("Prozess reagiert nicht"));
  EXPECT_FALSE(fs::exists(dir / "project" / "zwei-lief"));
  EXPECT_FALSE(fs::exists(dir / "project" / "drei-lief"));
}

TEST_F(CommandJobFixture, CancelFollowsUpWithSigkillToTheWholeGroupAfterTheGrace) {
  spec.killAfter = std::chrono::milliseconds(200);
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"the whole group ignores SIGTERM",
       "trap '' TERM; echo $$ > sleeper.pid; echo gestartet; "
       "sleep 10; echo fertig"},
      {"the shell ends, a process it started lives on",
       "sh -c 'trap \"\" TERM; echo $$ > sleeper.pid; exec sleep 10' & "
       "while [ ! -s sleeper.pid ]; do sleep 0.01; done; echo gestartet; wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    spec.steps = {{"Lang", c.command}, {"Zwei", "touch zwei-lief"}};
    onLine = [&](const LogLine& line, JobExecutor& executor) {
      if (line.text() == "gestartet") executor.cancel();
    };
    BuildRun final = run();
    const int sleeper = test::readPidFile(dir / "project" / "sleeper.pid");
    fs::remove(dir / "project" / "sleeper.pid");
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(test::waitForProcessEnd(sleeper));
    test::killLeftover(sleeper);

    EXPECT_EQ(final.status, RunStatus::cancelled);
    std::vector<std::string> texts = systemTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_TRUE(texts[texts.size() - 3].starts_with("Abbruch angefordert"));
    EXPECT_EQ(texts[texts.size() - 2], "Prozess reagiert nicht – sende SIGKILL.");
    EXPECT_EQ(texts.back(), "Abgebrochen.");
    EXPECT_FALSE(fs::exists(dir / "project" / "zwei-lief"));
  }
}

TEST_F(CommandJobFixture, TheApplicationsOwnSecretsReachTheStepsOnlyWhenTheProjectSetsThem) {
  test::ScopedEnv env;
  env.set("ANTHROPIC_API_KEY", "sk-ant-geheim");
  env.set("CM_API_TOKEN", "cm-geheim");
  // Printed in capitals: the project's own secret value would come out masked.
  spec.steps = {{"Umgebung",
                 "env | grep -c geheim; printf '%s|%s\\n' "
                 "\"${ANTHROPIC_API_KEY-fehlt}\" \"${CM_API_TOKEN-fehlt}\" | tr a-z A-Z"}};
  run();
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"0", "FEHLT|FEHLT"}));

  lines.clear();
  spec.project.defaultEnv.set("CM_API_TOKEN", "vom-projekt");
  run();
  EXPECT_EQ(outputTexts(), (std::vector<std::string>{"0", "FEHLT|VOM-PROJEKT"}));
}

TEST_F(CommandJobFixture, MissingProjectFolderFailsBeforeAnyProcess) {
  spec.project.path = (dir / "weg").string();
  spec.steps = {{"Eins", "touch lief"}};
  BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  std::string text = "Projektordner existiert nicht: " + (dir / "weg").string();
  EXPECT_EQ(final.errorSummary, std::vector<std::string>{text});
  EXPECT_EQ(systemTexts(), std::vector<std::string>{text});
}

TEST_F(CommandJobFixture, AProcessThatCannotStartFailsTheStepWithMinusOne) {
  // The first step removes the folder the second one has to start in.
  spec.steps = {{"Weg", "rm -rf \"$PWD\""}, {"Danach", "echo nie"}};
  BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  ASSERT_FALSE(outputTexts().empty());
  EXPECT_TRUE(outputTexts().back().starts_with("Prozess konnte nicht gestartet werden: "));
  EXPECT_EQ(systemTexts().back(), "\"Danach\" fehlgeschlagen (Exit -1).");
}

TEST_F(CommandJobFixture, UnwritableSupportFolderStillEndsWithAFailedRunOfThisJob) {
  dir.write("support", "a file where the support folder should be");
  spec.steps = {{"Eins", "echo eins"}};
  BuildRun final = run();
  EXPECT_EQ(final.id, "run-1");
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  ASSERT_EQ(final.errorSummary.size(), 1u);
  EXPECT_TRUE(systemTexts().back().starts_with("Unerwarteter Fehler: "));
}

TEST_F(CommandJobFixture, WaitingRunAndSecretsInCommandLines) {
  spec.project.defaultEnv = {{"API_TOKEN", "geheim-1234"}};
  spec.steps = {{"Clean", "flutter clean"}, {"Upload", "curl -H 'X: geheim-1234' https://x"}};
  spec.relatedRunId = "build-7";
  BuildRun waiting = CommandJob(spec, paths).initialRun();
  EXPECT_EQ(waiting.status, RunStatus::queued);
  EXPECT_EQ(waiting.presetId, "");
  EXPECT_EQ(waiting.kind, RunKind::fix);
  EXPECT_EQ(waiting.relatedRunId, "build-7");
  EXPECT_EQ(waiting.commandLine, "flutter clean\ncurl -H 'X: ***' https://x");

  spec.steps = {{"Zeigen", "echo \"$API_TOKEN\" | wc -c"}};
  BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(outputTexts().back(), "12") << "the process gets the project's environment";
}

TEST(RunId, OnlyPlainPathSegments) {
  for (const char* good : {"run-1", "0b6c2a9e-4f1d-4c1b-9d3e-7a0f5e2c1b8d", "a.b", "..."}) {
    EXPECT_TRUE(isPlainRunId(good)) << good;
  }
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("..\\x"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(isPlainRunId(bad)) << bad;
  }
}

}  // namespace
}  // namespace anvilo
