#include "services/build_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/strings.h"
#include "services/build_job.h"
#include "services/checklist_templates.h"
#include "support/async.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/processes.h"
#include "support/run_job.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;
using Texts = std::vector<std::string>;

// A flutter stand-in that answers like the real tool: the pre-steps print
// their usual lines, "build appbundle" leaves a bundle behind and reports it.
constexpr std::string_view kFlutter = R"(case "$1" in
  clean) echo 'Deleting build...' ;;
  pub) echo 'Resolving dependencies...'; echo 'Got dependencies!' ;;
  build)
    echo "Running Gradle task 'bundleRelease'..."
    mkdir -p build/app/outputs/bundle/release
    printf 'aab-inhalt' > build/app/outputs/bundle/release/app-release.aab
    echo '✓ Built build/app/outputs/bundle/release/app-release.aab (12.3MB)'
    ;;
esac)";

// "fvm flutter …" runs the flutter stand-in.
constexpr std::string_view kFvm = R"([ "$1" = flutter ] && shift
exec flutter "$@")";

bool contains(const Texts& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool anyStartsWith(const Texts& texts, std::string_view prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.starts_with(prefix); });
}

// A build of an Android preset in a project folder of its own, with fake
// tools first on PATH, real git with a configuration of its own, and a short
// "minute" for time-outs; run on a fresh event loop.
struct BuildExecutorTest : testing::Test {
  TempDir dir;
  FakeTools tools;
  ScopedEnv env;
  TempDir home;
  fs::path project = dir / "project";
  BuildServices services{.paths = AppPaths(dir / "support")};
  BuildRequest request;
  std::vector<LogLine> lines;
  std::vector<BuildRun> updates;
  // Called for every line; lets a test act (cancel) at a given moment.
  std::function<void(const LogLine&, JobExecutor&)> onLine;

  BuildExecutorTest() {
    env.set("HOME", home.path().c_str());
    env.set("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
    env.set("GIT_CONFIG_NOSYSTEM", "1");
    env.set("GIT_AUTHOR_NAME", "Test");
    env.set("GIT_AUTHOR_EMAIL", "test@example.com");
    env.set("GIT_COMMITTER_NAME", "Test");
    env.set("GIT_COMMITTER_EMAIL", "test@example.com");
    env.set("LC_ALL", "C");
    fs::create_directories(project);
    tools.add("flutter", kFlutter);
    tools.add("fvm", kFvm);
    services.timeoutMinute = 300ms;
    services.killAfter = 200ms;

    request.runId = "run-1";
    request.project.id = "kunde-a";
    request.project.name = "Kunde A";
    request.project.path = project.string();
    request.preset.id = "android-release";
    request.preset.name = "Android Release";
    request.preset.platform = BuildPlatform::android;
    request.preset.commandMode = CommandMode::flutter;
    request.preset.outputType = OutputType::appbundle;
    request.settings.shellMode = ShellMode::direct;
    request.settings.extraPath = {tools.binDir().string()};
    request.buildName = "1.4.0";
    request.buildNumber = 12;
    request.artifactRoot = (dir / "artifacts").string();
  }

  const AppPaths& paths() const { return services.paths; }

  BuildRun run() {
    lines.clear();
    updates.clear();
    const BuildJob job(request, services);
    return test::runJob(job, lines, updates, onLine);
  }

  Texts systemTexts() const {
    Texts out;
    for (const LogLine& line : lines) {
      if (line.stream() == LogStream::system) out.push_back(line.text());
    }
    return out;
  }

  Texts outputTexts() const {
    Texts out;
    for (const LogLine& line : lines) {
      if (line.stream() != LogStream::system) out.push_back(line.text());
    }
    return out;
  }

  // Runs a set-up command in the project folder; the test fails unless it succeeds.
  std::string sh(const std::string& command) {
    ShellResult result = test::runAsync([&](auto) {
      return runShellCommand(command, ShellMode::direct, 30s, std::nullopt, project);
    });
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.stdoutText << result.stderrText;
    return std::string(trim(result.stdoutText));
  }

  // A repository on main with one commit; returns its short hash.
  std::string initRepository() {
    dir.write("project/pubspec.yaml", "name: app\nversion: 1.0.0+1\n");
    dir.write("project/.gitignore", "build/\n");
    sh("git init -q -b main && git add -A && git commit -q -m start");
    return sh("git rev-parse --short HEAD");
  }
};

TEST_F(BuildExecutorTest, SuccessfulFlutterBuildStoresArtifactsAndFilesSidecars) {
  const std::string commit = initRepository();
  request.project.gitBranch = " main ";
  request.preSteps = {PreStep::pubGet, PreStep::clean};
  dir.write("support/tmp/run-1/alt.txt", "von einem früheren Lauf");
  const BuildRun waiting = BuildJob(request, services).initialRun();
  std::this_thread::sleep_for(5ms);

  const BuildRun final = run();

  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  EXPECT_EQ(final.exitCode, 0);
  EXPECT_TRUE(final.errorSummary.empty());
  EXPECT_TRUE(final.warnings.empty());
  ASSERT_TRUE(final.finishedAt);
  EXPECT_GT(final.startedAt, waiting.startedAt) << "started when it ran, not when enqueued";
  EXPECT_EQ(final.gitBranch, "main");
  EXPECT_EQ(final.gitCommit, commit);
  EXPECT_FALSE(final.gitDirty);
  const std::string command =
      "flutter build appbundle --release --build-name=1.4.0 --build-number=12";
  EXPECT_EQ(final.commandLine, command);

  ASSERT_TRUE(final.artifactDir);
  const fs::path artifactDir = *final.artifactDir;
  EXPECT_EQ(artifactDir.parent_path(), dir / "artifacts" / "kunde-a" / "android-release");
  EXPECT_TRUE(artifactDir.filename().string().starts_with("1.4.0+12_"));
  const fs::path stored = artifactDir / "kunde-a_1.4.0+12_android.aab";
  ASSERT_EQ(final.artifacts.size(), 1u);
  EXPECT_EQ(final.artifacts[0].storedPath, stored.string());
  EXPECT_EQ(final.artifacts[0].source, ArtifactSource::flutterOutput);
  EXPECT_EQ(final.artifacts[0].sizeBytes, 10);
  EXPECT_EQ(test::readFile(stored), "aab-inhalt");
  ASSERT_FALSE(final.checklist.empty());
  EXPECT_EQ(final.checklist[0].key, ChecklistTemplates::kBuildKey);
  EXPECT_TRUE(final.checklist[0].done);

  EXPECT_EQ(systemTexts(),
            (Texts{"Git: auf Branch „main\" wie festgelegt.", "Git: main @ " + commit,
                   "── Pre-Step: clean ──", "$ flutter clean", "── Pre-Step: pub get ──",
                   "$ flutter pub get", "── Build ──", "$ " + command, "── Artefakte ──",
                   "app-release.aab → " + stored.string() + " (10 B)"}));
  EXPECT_EQ(tools.calls("flutter"),
            (std::vector<Texts>{
                {"clean"},
                {"pub", "get"},
                {"build", "appbundle", "--release", "--build-name=1.4.0", "--build-number=12"}}));

  // Reports: first the running record with its log file, last the final run.
  ASSERT_GE(updates.size(), 3u);
  const BuildRun& running = updates.front();
  EXPECT_EQ(running.status, RunStatus::running);
  EXPECT_EQ(running.logPath, paths().logFileFor("run-1").string());
  EXPECT_EQ(running.commandLine, "");
  EXPECT_EQ(running.presetId, "android-release");
  EXPECT_EQ(running.versionName, "1.4.0");
  EXPECT_EQ(running.buildNumber, 12);
  ASSERT_EQ(running.checklist.size(), final.checklist.size());
  EXPECT_FALSE(running.checklist[0].done);
  EXPECT_EQ(updates.back(), final);

  // The temporary folder is emptied when the run starts, and kept afterwards.
  EXPECT_TRUE(fs::is_directory(paths().runTmpDir("run-1")));
  EXPECT_FALSE(fs::exists(paths().runTmpDir("run-1") / "alt.txt"));

  // Beside the artifacts: the log so far, no script (none was written), and
  // the final run record.
  const std::string log = test::readFile(artifactDir / "build.log");
  EXPECT_NE(log.find(" [av] ── Build ──\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [out] Got dependencies!\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(artifactDir / "build.sh"));
  const std::string metaText = test::readFile(artifactDir / "meta.json");
  EXPECT_NE(metaText.back(), '\n');
  EXPECT_NE(metaText.find("\n  \"id\": \"run-1\""), std::string::npos) << metaText;
  const Json meta = Json::parse(metaText);
  EXPECT_EQ(meta.at("status"), "success");
  EXPECT_EQ(meta.at("finishedAt"), final.toJson().at("finishedAt"));
  EXPECT_EQ(meta.at("exitCode"), 0);
  EXPECT_EQ(meta, final.toJson());

  const std::string fullLog = test::readFile(paths().logFileFor("run-1"));
  EXPECT_TRUE(fullLog.ends_with(" (10 B)\n")) << fullLog;
}

TEST_F(BuildExecutorTest, BoundBranchIsCheckedOutWithAWarning) {
  initRepository();
  sh("git checkout -q -b develop");
  request.project.gitBranch = "main";
  const BuildRun final = run();

  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  EXPECT_EQ(final.gitBranch, "main");
  EXPECT_EQ(sh("git rev-parse --abbrev-ref HEAD"), "main");
  const Texts texts = systemTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Git: Branch „develop\" → „main\" …");
  EXPECT_TRUE(texts[1].starts_with("Auf „main\" gewechselt (")) << texts[1];
  EXPECT_TRUE(texts[2].starts_with("Git: main @ ")) << texts[2];
  EXPECT_EQ(final.warnings, Texts{"Branch wurde von „develop\" auf „main\" gewechselt – bei "
                                  "Abhängigkeitsunterschieden hilft ein Pre-Step „pub get\"."});
}

TEST_F(BuildExecutorTest, DirtyTreeIsLoggedAndStillBuilt) {
  initRepository();
  dir.write("project/lib/neu.dart", "void main() {}\n");
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_TRUE(final.gitDirty);
  const Texts texts = systemTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("Git: main @ ")) << texts[0];
  EXPECT_EQ(texts[1],
            "Warnung: Working Tree nicht sauber – dieser Build ist nicht reproduzierbar.");
}

// The failures of the outcome table that end before any build process.
TEST_F(BuildExecutorTest, ProjectFolderMissing) {
  request.project.path = (dir / "weg").string();
  const BuildRun final = run();
  const std::string text = "Projektordner existiert nicht: " + (dir / "weg").string();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  EXPECT_EQ(final.errorSummary, Texts{text});
  EXPECT_EQ(systemTexts(), Texts{text});
}

TEST_F(BuildExecutorTest, BoundBranchButNoRepository) {
  request.project.gitBranch = "main";
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  EXPECT_EQ(final.errorSummary, Texts{"Das Projekt ist an den Branch „main\" gekoppelt, aber " +
                                      project.string() + " ist kein Git-Repository."});
  EXPECT_TRUE(lines.empty()) << "no line for this failure";
}

TEST_F(BuildExecutorTest, CheckoutOfTheBoundBranchFails) {
  initRepository();
  sh("git checkout -q -b develop");
  dir.write("project/pubspec.yaml", "name: app\nversion: 9.9.9\n");
  request.project.gitBranch = "main";
  const BuildRun final = run();

  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  const Texts texts = systemTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Git: Branch „develop\" → „main\" …");
  EXPECT_TRUE(texts[1].starts_with("Der Working Tree hat 1 geänderte Datei(en).")) << texts[1];
  EXPECT_EQ(final.errorSummary, Texts{"Branch-Wechsel auf „main\" fehlgeschlagen: " + texts[1]});
  EXPECT_TRUE(tools.calls("flutter").empty());
}

TEST_F(BuildExecutorTest, CustomScriptFileMissing) {
  request.preset.commandMode = CommandMode::custom;
  request.preset.customScriptPath = " scripts/fehlt.sh ";
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  EXPECT_EQ(systemTexts().back(),
            "Script nicht gefunden: " + (project / "scripts/fehlt.sh").string());
  EXPECT_EQ(final.errorSummary, Texts{"customScriptPath existiert nicht: scripts/fehlt.sh"});
}

TEST_F(BuildExecutorTest, CustomModeWithoutScript) {
  request.preset.commandMode = CommandMode::custom;
  // Unset, blank, or nothing but a shebang line: there is nothing to run.
  for (std::optional<std::string> command :
       {std::optional<std::string>(), std::optional<std::string>("  \n "),
        std::optional<std::string>("\n#!/bin/bash\n\n")}) {
    SCOPED_TRACE(command.value_or("(unset)"));
    request.preset.customCommand = command;
    const BuildRun final = run();
    EXPECT_EQ(final.status, RunStatus::failed);
    EXPECT_EQ(final.exitCode, -1);
    EXPECT_EQ(final.errorSummary, Texts{"Preset ist im Modus \"custom\", hat aber kein Script"});
    EXPECT_EQ(systemTexts(), Texts{"Git: kein Git-Repository"}) << "no line for this failure";
  }
}

TEST_F(BuildExecutorTest, FailingPreStepStopsBeforeTheBuild) {
  tools.add("flutter", R"(if [ "$1" = pub ]; then
  echo 'Resolving dependencies...'
  echo 'Because app depends on foo ^9.0.0 which matches no versions, version solving failed.' >&2
  exit 65
fi
echo "flutter $*")");
  request.preSteps = {PreStep::pubGet, PreStep::clean};
  const BuildRun final = run();

  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, 65);
  const Texts texts = systemTexts();
  EXPECT_EQ(texts.back(), "Pre-Step \"pub get\" fehlgeschlagen (Exit 65).");
  EXPECT_FALSE(contains(texts, "── Build ──"));
  EXPECT_EQ(tools.calls("flutter"), (std::vector<Texts>{{"clean"}, {"pub", "get"}}));
  // Standard error counts as an error line.
  EXPECT_TRUE(contains(final.errorSummary,
                       "Because app depends on foo ^9.0.0 which matches no versions, version "
                       "solving failed."))
      << testing::PrintToString(final.errorSummary);
}

TEST_F(BuildExecutorTest, FailingBuildKeepsItsErrorLines) {
  tools.add("flutter", R"(echo "Running Gradle task 'bundleRelease'..."
echo 'lib/main.dart:3:1: Error: Expected a declaration.' >&2
echo 'FAILURE: Build failed with an exception.'
exit 1)");
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, 1);
  EXPECT_EQ(systemTexts().back(), "Build fehlgeschlagen (Exit 1).");
  EXPECT_FALSE(contains(systemTexts(), "── Artefakte ──"));
  EXPECT_TRUE(contains(final.errorSummary, "lib/main.dart:3:1: Error: Expected a declaration."))
      << testing::PrintToString(final.errorSummary);
  EXPECT_FALSE(contains(final.errorSummary, "Running Gradle task 'bundleRelease'..."));
  EXPECT_TRUE(final.artifacts.empty());
  ASSERT_TRUE(final.artifactDir);
  EXPECT_TRUE(fs::is_directory(*final.artifactDir)) << "kept whatever the outcome";
}

TEST_F(BuildExecutorTest, ABuildThatCannotStartFailsWithMinusOne) {
  // The clean removes the folder the build has to start in.
  tools.add("flutter", R"([ "$1" = clean ] && rm -rf "$PWD"
exit 0)");
  request.preSteps = {PreStep::clean};
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_EQ(final.exitCode, -1);
  ASSERT_FALSE(outputTexts().empty());
  EXPECT_TRUE(outputTexts().back().starts_with("Prozess konnte nicht gestartet werden: "));
  EXPECT_EQ(systemTexts().back(), "Build fehlgeschlagen (Exit -1).");
}

TEST_F(BuildExecutorTest, TimeoutCancelsTheBuild) {
  tools.add("flutter", R"(echo "Running Gradle task 'bundleRelease'..."
sleep 30)");
  request.preset.timeoutMinutes = 1;
  const auto began = std::chrono::steady_clock::now();
  const BuildRun final = run();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  EXPECT_EQ(final.status, RunStatus::cancelled);
  EXPECT_FALSE(final.exitCode);
  EXPECT_TRUE(final.errorSummary.empty());
  const Texts texts = systemTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "Timeout nach 1 Minute – breche ab.");
  EXPECT_TRUE(texts[texts.size() - 2].starts_with("Abbruch angefordert – sende SIGTERM an PID "));
  EXPECT_EQ(texts.back(), "Build abgebrochen.");
}

TEST_F(BuildExecutorTest, CancelDuringTheBuildFollowsUpWithSigkill) {
  tools.add("flutter", R"(trap '' TERM
echo 'Building with sound null safety'
sleep 20)");
  int cancels = 0;
  onLine = [&](const LogLine& line, JobExecutor& executor) {
    if (line.text() == "Building with sound null safety") {
      executor.cancel();
      executor.cancel();  // only the first call acts
      ++cancels;
    }
  };
  const auto began = std::chrono::steady_clock::now();
  const BuildRun final = run();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(final.status, RunStatus::cancelled);
  EXPECT_FALSE(final.exitCode);
  const Texts texts = systemTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_TRUE(texts[texts.size() - 3].starts_with("Abbruch angefordert – sende SIGTERM an PID "));
  EXPECT_EQ(texts[texts.size() - 2], "Prozess reagiert nicht – sende SIGKILL.");
  EXPECT_EQ(texts.back(), "Build abgebrochen.");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Abbruch"); }),
            1);
}

TEST_F(BuildExecutorTest, CancelKillsWhatTheShellLeftInItsGroupAfterTheGrace) {
  // The tool's shell dies on SIGTERM; a process it started ignores SIGTERM and
  // lives on in the group, holding the output pipes or not.
  for (const char* redirect : {"", " >/dev/null 2>&1"}) {
    SCOPED_TRACE(redirect);
    // The sleeper writes its id once it ignores SIGTERM; only then is the build cancelled.
    tools.add("flutter",
              std::string("sh -c 'trap \"\" TERM; echo $$ > sleeper.pid; exec sleep 30'") +
                  redirect +
                  " &\nwhile [ ! -s sleeper.pid ]; do sleep 0.01; done\n"
                  "echo 'Building with sound null safety'\nwait");
    onLine = [&](const LogLine& line, JobExecutor& executor) {
      if (line.text() == "Building with sound null safety") executor.cancel();
    };
    const BuildRun final = run();
    const int sleeper = test::readPidFile(project / "sleeper.pid");
    fs::remove(project / "sleeper.pid");
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(test::waitForProcessEnd(sleeper)) << "SIGKILL reached the whole group";
    test::killLeftover(sleeper);

    EXPECT_EQ(final.status, RunStatus::cancelled);
    const Texts texts = systemTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_TRUE(texts[texts.size() - 3].starts_with("Abbruch angefordert – sende SIGTERM an PID "));
    EXPECT_EQ(texts[texts.size() - 2], "Prozess reagiert nicht – sende SIGKILL.");
    EXPECT_EQ(texts.back(), "Build abgebrochen.");
  }
}

TEST_F(BuildExecutorTest, CancelBetweenProcessesOnlySetsTheFlag) {
  request.preSteps = {PreStep::clean};
  onLine = [&](const LogLine& line, JobExecutor& executor) {
    if (line.text().starts_with("Git: ")) executor.cancel();
  };
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::cancelled);
  EXPECT_EQ(systemTexts().back(), "Build abgebrochen.");
  EXPECT_FALSE(anyStartsWith(systemTexts(), "Abbruch angefordert"));
  EXPECT_FALSE(anyStartsWith(systemTexts(), "Prozess reagiert nicht"));
  EXPECT_TRUE(tools.calls("flutter").empty()) << "checked before each pre-step";
}

TEST_F(BuildExecutorTest, CancelAfterASuccessfulBuildIsNotLookedAtAgain) {
  onLine = [&](const LogLine& line, JobExecutor& executor) {
    if (line.text() == "── Artefakte ──") executor.cancel();
  };
  const BuildRun final = run();
  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(final.artifacts.size(), 1u);
}

TEST_F(BuildExecutorTest, VersionWriteBack) {
  struct Case {
    std::optional<int64_t> buildNumber;
    bool pubspec;
    std::string line;
    std::string content;
  };
  const Case cases[] = {
      {12, true, "Version 1.4.0+12 in pubspec.yaml geschrieben (nicht committet).",
       "name: app\nversion: 1.4.0+12\n"},
      {std::nullopt, true, "Version 1.4.0 in pubspec.yaml geschrieben (nicht committet).",
       "name: app\nversion: 1.4.0\n"},
      {12, false, "pubspec.yaml nicht gefunden – Version nicht zurückgeschrieben.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(project / "pubspec.yaml");
    if (c.pubspec) dir.write("project/pubspec.yaml", "name: app\nversion: 1.0.0+1\n");
    request.buildNumber = c.buildNumber;
    request.writeBackToPubspec = true;
    const BuildRun final = run();
    EXPECT_EQ(final.status, RunStatus::success);
    const Texts texts = systemTexts();
    EXPECT_TRUE(contains(texts, c.line)) << testing::PrintToString(texts);
    EXPECT_EQ(fs::exists(project / "pubspec.yaml"), c.pubspec);
    if (c.pubspec) {
      EXPECT_EQ(dir.read("project/pubspec.yaml"), c.content);
    }
  }
}

TEST_F(BuildExecutorTest, WebBuildScriptReplacesFlutterAndGetsTheApiHost) {
  dir.write("project/build_web.sh", R"(echo "host=${1:-keiner} version=$AV_BUILD_NAME"
mkdir -p build/web
echo '<html></html>' > build/web/index.html
)");
  request.preset.id = "web";
  request.preset.name = "Web";
  request.preset.platform = BuildPlatform::web;
  request.preset.outputType = OutputType::web;
  request.project.commitWebBuild = true;  // no repository: the commit fails with a warning
  const std::string script =
      defaultShellPath() + " " + shQuote((project / "build_web.sh").string());

  request.dartDefines = {{"API_HOST", " api.example.com "}};
  BuildRun final = run();
  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  EXPECT_EQ(final.commandLine, script + " api.example.com");
  EXPECT_TRUE(contains(systemTexts(),
                       "build_web.sh im Projektordner gefunden – ersetzt „flutter build web\"."));
  EXPECT_TRUE(contains(outputTexts(), "host=api.example.com version=1.4.0"));
  EXPECT_TRUE(tools.calls("flutter").empty());
  ASSERT_EQ(final.artifacts.size(), 1u);
  EXPECT_EQ(fs::path(*final.artifacts[0].storedPath).filename(), "kunde-a_1.4.0+12_web.zip");
  const Texts texts = systemTexts();
  EXPECT_TRUE(contains(texts, "── Web-Build committen ──"));
  EXPECT_TRUE(contains(texts, "Kein Git-Repository."));
  EXPECT_EQ(final.warnings, Texts{"build/web nicht committet: Kein Git-Repository."});

  request.dartDefines = {};
  final = run();
  EXPECT_EQ(final.commandLine, script);
  EXPECT_TRUE(contains(outputTexts(), "host=keiner version=1.4.0"));
}

TEST_F(BuildExecutorTest, WebBuildIsCommitted) {
  initRepository();
  tools.add("flutter", R"(mkdir -p build/web
echo '<html></html>' > build/web/index.html
echo 'Compiling lib/main.dart for the Web...'
echo '✓ Built build/web')");
  sh("printf 'build/*\\n!build/web/\\n' > .gitignore && git add .gitignore && "
     "git commit -q -m ignore");
  request.preset.platform = BuildPlatform::web;
  request.preset.outputType = OutputType::web;
  request.project.commitWebBuild = true;
  const BuildRun final = run();

  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  const Texts texts = systemTexts();
  const auto header = std::find(texts.begin(), texts.end(), "── Web-Build committen ──");
  ASSERT_NE(header, texts.end());
  ASSERT_NE(header + 1, texts.end());
  EXPECT_EQ(*(header + 1), "Committet auf „main\" (" + sh("git rev-parse --short HEAD") + ").");
  EXPECT_TRUE(final.warnings.empty());
  EXPECT_EQ(sh("git log -1 --format=%s"), "Web-Build 1.4.0+12");
  EXPECT_EQ(sh("git ls-files build/web"), "build/web/index.html");
}

TEST_F(BuildExecutorTest, InlineCustomScriptRunsFromTheTemporaryFolder) {
  request.preset.id = "eigen";
  request.preset.platform = BuildPlatform::other;
  request.preset.outputType = OutputType::custom;
  request.preset.commandMode = CommandMode::custom;
  request.preset.customCommand =
      "echo \"baue {{AV_BUILD_NAME}}\"\n"
      "mkdir -p dist && printf zip > dist/app.zip\n"
      "echo ANVILO_ARTIFACT=dist/app.zip\n"
      "echo \"{{AV_GIBT_ES_NICHT}}\"\n";
  const BuildRun final = run();

  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  const fs::path script = paths().runTmpDir("run-1") / "anvilo-run-1.sh";
  EXPECT_EQ(final.commandLine, shQuote(script.string()));
  EXPECT_TRUE(contains(outputTexts(), "baue 1.4.0"));
  ASSERT_EQ(final.warnings.size(), 1u);
  EXPECT_NE(final.warnings[0].find("AV_GIBT_ES_NICHT"), std::string::npos);
  EXPECT_TRUE(contains(systemTexts(), "Warnung: " + final.warnings[0]));
  ASSERT_EQ(final.artifacts.size(), 1u);
  EXPECT_EQ(final.artifacts[0].source, ArtifactSource::reported);
  const std::string scriptText = test::readFile(script);
  EXPECT_TRUE(scriptText.starts_with("#!")) << scriptText;
  EXPECT_EQ(test::readFile(fs::path(*final.artifactDir) / "build.sh"), scriptText);
}

// Lines that name artifacts amid a huge output: only they matter to the
// detection, wherever they are.
TEST_F(BuildExecutorTest, ArtifactsReportedAmidAHugeOutputAreFound) {
  request.preset.id = "eigen";
  request.preset.platform = BuildPlatform::other;
  request.preset.outputType = OutputType::custom;
  request.preset.commandMode = CommandMode::custom;
  request.preset.customCommand =
      "mkdir -p dist && printf a > dist/a.zip && printf b > dist/b.zip\n"
      "awk 'BEGIN { for (i = 1; i <= 150000; i++) { "
      "if (i == 10) print \"  ANVILO_ARTIFACT = dist/a.zip \"; "
      "else if (i == 20) print \"Built nothing\"; "
      "else if (i == 30) print \"kein ANVILO_ARTIFACT=dist/nein.zip\"; "
      "else if (i == 149990) print \"ANVILO_ARTIFACT=dist/b.zip\"; "
      "else print \"Zeile \" i } }'\n";
  const BuildRun final = run();

  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  ASSERT_GT(lines.size(), 150000u);
  ASSERT_EQ(final.artifacts.size(), 2u);
  EXPECT_EQ(final.artifacts[0].sourcePath, (project / "dist/a.zip").string());
  EXPECT_EQ(final.artifacts[1].sourcePath, (project / "dist/b.zip").string());
  EXPECT_EQ(final.artifacts[0].source, ArtifactSource::reported);
  EXPECT_TRUE(final.warnings.empty()) << testing::PrintToString(final.warnings);
}

TEST_F(BuildExecutorTest, CustomScriptFileOfTheProject) {
  dir.write("project/scripts/build.sh", "echo \"datei $AV_PRESET_ID\"\n");
  request.preset.id = "eigen";
  request.preset.outputType = OutputType::custom;
  request.preset.commandMode = CommandMode::custom;
  request.preset.customScriptPath = "scripts/build.sh";
  request.preset.customCommand = "echo inline";  // ignored beside a script file
  const BuildRun final = run();

  EXPECT_EQ(final.status, RunStatus::success);
  EXPECT_EQ(final.commandLine,
            defaultShellPath() + " " + shQuote((project / "scripts/build.sh").string()));
  EXPECT_TRUE(contains(outputTexts(), "datei eigen"));
  EXPECT_FALSE(contains(outputTexts(), "inline"));
  EXPECT_FALSE(fs::exists(fs::path(*final.artifactDir) / "build.sh"));
  EXPECT_TRUE(contains(final.warnings,
                       "Kein Artefakt erkannt. Bei eigenen Scripts hilft eine Zeile "
                       "ANVILO_ARTIFACT=<pfad> oder ein passendes artifactGlobs-Muster."));
}

TEST_F(BuildExecutorTest, SecretsAreMaskedWhereShownButReachTheProcess) {
  tools.add("flutter",
            R"(echo "Passwort hat $(printf %s "$SIGNING_PASSWORD" | wc -c | tr -d ' ') Zeichen")");
  request.dartDefines = {{"API_KEY", "geheim-wert-1234"}, {"STAGE", "prod"}};
  request.env = {{"SIGNING_PASSWORD", "pw-geheim-99"}};
  const BuildRun final = run();

  ASSERT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  EXPECT_EQ(final.commandLine,
            "flutter build appbundle --release --dart-define='API_KEY=***' "
            "--dart-define=STAGE=prod --build-name=1.4.0 --build-number=12");
  EXPECT_TRUE(contains(systemTexts(), "$ " + final.commandLine));
  ASSERT_EQ(tools.calls("flutter").size(), 1u);
  EXPECT_TRUE(contains(tools.calls("flutter")[0], "--dart-define=API_KEY=geheim-wert-1234"));
  EXPECT_TRUE(contains(outputTexts(), "Passwort hat 12 Zeichen"));

  const std::string log = test::readFile(paths().logFileFor("run-1"));
  const std::string meta = test::readFile(fs::path(*final.artifactDir) / "meta.json");
  for (const std::string secret : {"geheim-wert-1234", "pw-geheim-99"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(meta.find(secret), std::string::npos) << meta;
  }
}

TEST_F(BuildExecutorTest, TheApplicationsOwnSecretsReachTheBuildOnlyWhenSetExplicitly) {
  env.set("ANTHROPIC_API_KEY", "sk-ant-geheim");
  env.set("CM_API_TOKEN", "cm-geheim");
  // Printed in capitals: the values set for the build are secrets of the run
  // and would come out masked.
  tools.add("flutter", R"(env | grep -q geheim && echo 'geerbt'
printf 'env:%s|%s\n' "${ANTHROPIC_API_KEY-fehlt}" "${CM_API_TOKEN-fehlt}" | tr a-z A-Z)");
  run();
  EXPECT_TRUE(contains(outputTexts(), "ENV:FEHLT|FEHLT")) << testing::PrintToString(lines);
  EXPECT_FALSE(contains(outputTexts(), "geerbt"));

  request.preset.env.set("CM_API_TOKEN", "vom-preset");
  request.env.set("ANTHROPIC_API_KEY", "von-der-anfrage");
  run();
  EXPECT_TRUE(contains(outputTexts(), "ENV:VON-DER-ANFRAGE|VOM-PRESET"))
      << testing::PrintToString(outputTexts());
}

TEST_F(BuildExecutorTest, AnArtifactThatCouldNotBeStoredIsAWarningOfTheRun) {
  tools.add("flutter", R"(mkdir -p build/ios/iphoneos/Runner.app
echo x > build/ios/iphoneos/Runner.app/Info.plist
echo 'ANVILO_ARTIFACT=build/ios/iphoneos/Runner.app')");
  tools.add("ditto", "echo 'kein Platz' >&2\nexit 1");
  env.set("PATH", tools.pathWithSystem().c_str());
  const BuildRun final = run();

  EXPECT_EQ(final.status, RunStatus::success) << testing::PrintToString(systemTexts());
  const std::string warning =
      "Artefakt „Runner.app\" konnte nicht gesichert werden: ditto: kein Platz";
  EXPECT_TRUE(contains(final.warnings, warning)) << testing::PrintToString(final.warnings);
  EXPECT_TRUE(contains(systemTexts(), "Warnung: " + warning));
  ASSERT_EQ(final.artifacts.size(), 1u);
  EXPECT_FALSE(final.artifacts[0].storedPath);
}

TEST_F(BuildExecutorTest, FvmVersionDifferingFromTheConfiguration) {
  dir.write("project/.fvmrc", R"({"flutter": "3.19.6"})");
  request.project.flutterVersion = "3.22.0";
  request.preSteps = {PreStep::pubGet};
  const BuildRun final = run();

  EXPECT_EQ(final.status, RunStatus::success);
  const Texts texts = systemTexts();
  EXPECT_TRUE(contains(
      texts, "Warnung: Konfigurierte Flutter-Version 3.22.0 weicht von .fvmrc (3.19.6) ab."));
  EXPECT_TRUE(contains(texts, "$ fvm flutter pub get"));
  EXPECT_TRUE(final.commandLine.starts_with("fvm flutter build appbundle ")) << final.commandLine;
  EXPECT_EQ(final.warnings, Texts{"Flutter-Version aus .fvmrc (3.19.6) ≠ Konfiguration (3.22.0)"});
  EXPECT_EQ(tools.calls("fvm").size(), 2u);
}

TEST_F(BuildExecutorTest, UnexpectedErrorFailsWithoutExitCode) {
  dir.write("artifacts", "eine Datei, wo der Artefaktordner hin soll");
  const BuildRun final = run();

  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_FALSE(final.exitCode);
  ASSERT_TRUE(final.finishedAt);
  // The run says it in German; the library's own text goes to the log.
  EXPECT_EQ(final.errorSummary, Texts{"Unerwarteter Fehler im Build."});
  const Texts texts = systemTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "Unerwarteter Fehler im Build.");
  EXPECT_NE(texts.back().find("filesystem_error: "), std::string::npos) << texts.back();
  EXPECT_EQ(updates.back(), final);
  EXPECT_TRUE(tools.calls("flutter").empty());
}

TEST_F(BuildExecutorTest, UnwritableSupportFolderStillEndsWithAFailedRunOfThisJob) {
  dir.write("support", "eine Datei, wo der Support-Ordner hin soll");
  const BuildRun final = run();
  EXPECT_EQ(final.id, "run-1");
  EXPECT_EQ(final.status, RunStatus::failed);
  EXPECT_FALSE(final.exitCode);
  EXPECT_EQ(final.errorSummary, Texts{"Unerwarteter Fehler im Build."});
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].status, RunStatus::running);
  EXPECT_FALSE(updates[0].logPath);
  ASSERT_FALSE(systemTexts().empty());
  EXPECT_EQ(systemTexts()[0], "Unerwarteter Fehler im Build.");
}

TEST(BuildJob, ListingValuesAndWaitingRun) {
  TempDir dir;
  BuildRequest request;
  request.runId = "run-9";
  request.project.id = "kunde-a";
  request.project.name = "Kunde A";
  request.project.path = "~/kunden/a";
  request.preset.id = "ios";
  request.preset.name = "iOS Release";
  request.preset.platform = BuildPlatform::ios;
  request.preset.commandMode = CommandMode::flutter;
  request.preSteps = {PreStep::podInstall, PreStep::pubGet};
  request.buildName = "2.0.0";
  request.buildNumber = 3;
  const BuildJob job(request, BuildServices{.paths = AppPaths(dir.path())});

  EXPECT_EQ(job.projectPath(), "~/kunden/a");
  EXPECT_EQ(job.kind(), RunKind::build);
  EXPECT_EQ(job.label(), "Kunde A · iOS Release");
  EXPECT_EQ(job.preSteps(), (std::vector<PreStep>{PreStep::podInstall, PreStep::pubGet}));

  const auto before = std::chrono::system_clock::now();
  const BuildRun run = job.initialRun();
  BuildRun expected;
  expected.id = "run-9";
  expected.projectId = "kunde-a";
  expected.projectName = "Kunde A";
  expected.presetId = "ios";
  expected.presetName = "iOS Release";
  expected.platform = BuildPlatform::ios;
  expected.commandMode = CommandMode::flutter;
  expected.startedAt = run.startedAt;
  expected.status = RunStatus::queued;
  expected.versionName = "2.0.0";
  expected.buildNumber = 3;
  expected.kind = RunKind::build;
  EXPECT_EQ(run, expected);
  EXPECT_GE(run.startedAt, before);
  EXPECT_EQ(run.commandLine, "") << "chosen only by the executor";
}

}  // namespace
}  // namespace anvilo
