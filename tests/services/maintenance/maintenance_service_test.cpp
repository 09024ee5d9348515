/*
 * Runs the clean-up command lines for a Flutter project through a real shell and checks that
 * build/web outlives them. cleanCommands yields the steps, startStep and runSteps carry them out
 * in a sample project with a fake flutter, and filesBelow compares the contents before and after.
 * During a clean the web build is parked in .anvilo-keep-web, so failing and killed cleans,
 * leftover copies and newer builds each get a case. The rest covers what holds back an automatic
 * clean and how folder sizes are measured.
 */
#include "services/maintenance/maintenance_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/shell_quote.h"
#include "support/async.h"
#include "support/fake_tools.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

extern char** environ;

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A flutter whose clean removes build/ and .dart_tool/ as the real one does.
// While the file "<bin>/hold" exists, clean says so in "<bin>/held" and then
// waits to be killed, as a clean interrupted by a cancel would.
std::string fakeFlutter(const fs::path& bin) {
  // Quoted because both paths become part of a script; a space in the temp path would otherwise
  // split them.
  const std::string hold = shQuote((bin / "hold").string());
  const std::string held = shQuote((bin / "held").string());
  return "if [ \"$1\" = clean ]; then\n"
         "  if [ -e " +
         hold + " ]; then touch " + held +
         "; exec sleep 300; fi\n"
         "  rm -rf build .dart_tool\n"
         "  echo 'Deleting build...'\n"
         "fi\n"
         "exit 0\n";
}

// Every file below the folder with its bytes, by relative path.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A missing folder gives an empty map, so two missing folders would compare as equal.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty one left behind does not show in a comparison.
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
  }
  return files;
}

// A step run as the command job runs it: the shell in the project folder, in
// a process group of its own, with the fakes first on PATH.
pid_t startStep(const std::string& command, const fs::path& folder, const FakeTools& tools) {
  const std::string script = "cd " + shQuote(folder.string()) + " && " + command;
  const std::string pathVar = "PATH=" + tools.pathWithSystem();
  // PATH is the whole environment of the step. env points into pathVar and argv into script, so
  // both strings have to live until posix_spawn returns.
  std::vector<char*> env{const_cast<char*>(pathVar.c_str()), nullptr};
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid. This is what lets a test reach the
  // shell and what it started with kill(-pid).
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno.
  const int failed = posix_spawn(&pid, "/bin/sh", nullptr, &attributes,
                                 const_cast<char* const*>(argv), env.data());
  posix_spawnattr_destroy(&attributes);
  // The ASSERT macros return without a value and cannot be used in a function that returns a pid,
  // hence the plain failure.
  if (failed != 0) ADD_FAILURE() << "sh startet nicht";
  return pid;
}

// Turns the wait status into one number as a shell does: exit 3 stays 3, death by SIGKILL becomes
// 128 + 9 = 137.
int waitStep(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Stops at the first step that fails and returns its code; the steps after it do not run.
int runSteps(const std::vector<CommandStep>& steps, const fs::path& folder,
             const FakeTools& tools) {
  for (const CommandStep& step : steps) {
    const int code = waitStep(startStep(step.command, folder, tools));
    if (code != 0) return code;
  }
  return 0;
}

class MaintenanceServiceTest : public ::testing::Test {
 protected:
  MaintenanceServiceTest() : service(ProjectDetector(), pool.get_executor()) {
    home.write("app/pubspec.yaml", "name: app\n");
    home.write("app/lib/main.dart", "void main() {}\n");
    home.write("app/build/web/index.html", "<html>web</html>\n");
    // The length is given because the third byte is a NUL, which would end the string after "js".
    // The 0xff byte is not valid UTF-8, so treating the content as text would show up.
    home.write("app/build/web/main.dart.js", std::string("js\0\xff bytes\n", 11));
    // Here and below, sizes that are no multiple of 1024 let the comparison with du tell disk
    // space from file length.
    home.write("app/build/web/assets/fonts/a.otf", std::string(5000, 'f'));
    home.write("app/build/app/outputs/app-release.apk", std::string(70000, 'a'));
    home.write("app/.dart_tool/package_config.json", "{}");
    home.write("app/ios/Pods/Manifest.lock", "pods");
    home.write("app/ios/Podfile.lock", "lock");
    home.write("app/android/.gradle/8.7/cache.bin", std::string(3000, 'g'));
    home.write("app/android/app/build/out.txt", "out");
    home.write("app/android/build/out.txt", "out");
    tools.add("flutter", fakeFlutter(tools.binDir()));
    project.path = app().string();
  }

  fs::path app() const { return home / "app"; }

  // Declared before service, whose constructor takes the executor.
  boost::asio::thread_pool pool{1};
  MaintenanceService service;
  TempDir home;
  FakeTools tools;
  Project project;
};

TEST_F(MaintenanceServiceTest, StepsFollowTheChosenTargetsAndTheWebBuild) {
  Project fvm = project;
  fvm.flutterVersion = "3.24.3";  // builds through fvm without a look at the folder
  // Has neither a web build nor a parked copy, so its clean comes without the parking commands
  // around it.
  Project bare = project;
  bare.path = (home / "bare").string();
  fs::create_directories(bare.path);
  struct Case {
    std::set<std::string> keys;
    const Project* project;
    std::vector<CommandStep> expected;
  };
  // dart_tool and build each lead to flutter clean, and together they would still need only one.
  // build adds the removal of build/, inside the shell group if a web build is kept and as a step
  // of its own if not. The steps have a fixed order: android_build sorts first in the set, yet its
  // step comes last. An unknown key such as node_modules adds nothing.
  const Case cases[] = {
      {{"dart_tool"},
       &project,
       {{"flutter clean (build/web bleibt)",
         "rm -rf .anvilo-keep-web && mv build/web .anvilo-keep-web && { flutter clean; rc=$?; "
         "mkdir -p build && rm -rf build/web && mv .anvilo-keep-web build/web; exit $rc; }"}}},
      {{"build"},
       &bare,
       {{"flutter clean", "flutter clean"}, {"build/ entfernen", "rm -rf build"}}},
      {{"ios_pods"}, &project, {{"ios/Pods entfernen", "rm -rf ios/Pods ios/Podfile.lock"}}},
      {{"build", "ios_pods", "android_build"},
       &fvm,
       {{"flutter clean (build/web bleibt)",
         "rm -rf .anvilo-keep-web && mv build/web .anvilo-keep-web && { fvm flutter clean; "
         "rc=$?; rm -rf build; mkdir -p build && rm -rf build/web && mv .anvilo-keep-web "
         "build/web; exit $rc; }"},
        {"ios/Pods entfernen", "rm -rf ios/Pods ios/Podfile.lock"},
        {"Gradle-Zwischenstände entfernen",
         "rm -rf android/.gradle android/app/build android/build"}}},
      {{}, &project, {}},
      {{"node_modules"}, &project, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    EXPECT_EQ(service.cleanCommands(c.keys, *c.project), c.expected);
  }
}

TEST_F(MaintenanceServiceTest, KeepWebCommandReadsAsTheShellGroup) {
  // The first rm matters because mv onto an existing folder would put the web build inside it. rc
  // saves the result of the clean before build/web is put back, so the final exit reports the
  // clean and not the moves. The argument true adds rm -rf build.
  EXPECT_EQ(MaintenanceService::keepWebCommand("fvm flutter clean", true),
            "rm -rf .anvilo-keep-web && mv build/web .anvilo-keep-web && { fvm flutter clean; "
            "rc=$?; rm -rf build; mkdir -p build && rm -rf build/web && mv .anvilo-keep-web "
            "build/web; exit $rc; }");
}

TEST_F(MaintenanceServiceTest, ACleanThroughTheShellKeepsTheWebBuildByteForByte) {
  const std::map<std::string, std::string> web = filesBelow(app() / "build/web");
  // Makes sure that the later comparison is not one of empty with empty.
  ASSERT_EQ(web.size(), 3u);
  const auto steps =
      service.cleanCommands({"build", "dart_tool", "ios_pods", "android_build"}, project);
  ASSERT_EQ(runSteps(steps, app(), tools), 0);

  EXPECT_EQ(filesBelow(app() / "build/web"), web);
  EXPECT_EQ(filesBelow(app() / "build").size(), web.size()) << "the rest of build/ is gone";
  for (const char* gone : {".dart_tool", "ios/Pods", "ios/Podfile.lock", "android/.gradle",
                           "android/app/build", "android/build", ".anvilo-keep-web"}) {
    EXPECT_FALSE(fs::exists(app() / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(app() / "lib/main.dart"));
}

TEST_F(MaintenanceServiceTest, AFailingCleanStillPutsTheWebBuildBackAndFails) {
  // The steps look flutter up on PATH when they run, so replacing the fake is enough. The shell
  // group moves the web build back first and then exits with the 3.
  tools.add("flutter", "exit 3\n");
  const std::map<std::string, std::string> web = filesBelow(app() / "build/web");
  EXPECT_EQ(runSteps(service.cleanCommands({"build"}, project), app(), tools), 3);
  EXPECT_EQ(filesBelow(app() / "build/web"), web);
}

TEST_F(MaintenanceServiceTest, ACleanKilledWhileTheWebBuildIsParkedLosesNothingOnTheNextClean) {
  const std::map<std::string, std::string> web = filesBelow(app() / "build/web");
  // Makes the fake flutter write held and sleep. By then the web build is parked, because the mv
  // stands before the clean in the command.
  writeFile(tools.binDir() / "hold", "");
  const auto first = service.cleanCommands({"build"}, project);
  ASSERT_EQ(first.size(), 1u);
  const pid_t pid = startStep(first[0].command, app(), tools);
  // The clean runs (the web build parked) until the whole group is killed, as
  // a cancel of the queue does.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(tools.binDir() / "held") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(tools.binDir() / "held"));
  ::kill(-pid, SIGKILL);
  // Collects the killed shell, so the folders are looked at after it has ended.
  waitStep(pid);
  // What a cancel leaves behind: no build/web, and the only copy in the parking folder.
  ASSERT_FALSE(fs::exists(app() / "build/web"));
  ASSERT_EQ(filesBelow(app() / ".anvilo-keep-web"), web);

  // Otherwise the next clean would hang in the fake's sleep.
  fs::remove(tools.binDir() / "hold");
  // The first round meets the parked copy, the second the ordinary state; both must end with the
  // web build in place.
  for (const std::set<std::string>& keys :
       {std::set<std::string>{"build"}, std::set<std::string>{"dart_tool", "ios_pods"}}) {
    SCOPED_TRACE(::testing::PrintToString(keys));
    ASSERT_EQ(runSteps(service.cleanCommands(keys, project), app(), tools), 0);
    EXPECT_EQ(filesBelow(app() / "build/web"), web);
    EXPECT_FALSE(fs::exists(app() / ".anvilo-keep-web"));
  }
}

// ios_pods needs no flutter clean and normally gives a single rm step. With a parked copy lying
// there, the steps also have to bring it back.
TEST_F(MaintenanceServiceTest, AParkedWebBuildComesBackEvenWithoutAFlutterClean) {
  const std::map<std::string, std::string> web = filesBelow(app() / "build/web");
  fs::rename(app() / "build/web", app() / ".anvilo-keep-web");
  ASSERT_EQ(runSteps(service.cleanCommands({"ios_pods"}, project), app(), tools), 0);
  EXPECT_EQ(filesBelow(app() / "build/web"), web);
  EXPECT_FALSE(fs::exists(app() / "ios/Pods"));
}

TEST_F(MaintenanceServiceTest, ANewerWebBuildWinsOverAParkedCopy) {
  // The steps are made while only the parked copy exists, and the new build appears before they
  // run, so the choice between the two falls at run time. Had cleanCommands moved the copy back at
  // once, main.dart.js and the font would still lie beside the new index.html.
  const auto steps = [&] {
    fs::rename(app() / "build/web", app() / ".anvilo-keep-web");
    auto made = service.cleanCommands({"dart_tool"}, project);
    // A build queued before the clean makes a new web build meanwhile.
    home.write("app/build/web/index.html", "<html>neu</html>\n");
    return made;
  }();
  ASSERT_EQ(runSteps(steps, app(), tools), 0);
  EXPECT_EQ(filesBelow(app() / "build/web"),
            (std::map<std::string, std::string>{{"index.html", "<html>neu</html>\n"}}));
}

TEST_F(MaintenanceServiceTest, AutoCleanReasonsComeInTheirOrder) {
  AppSettings on;
  on.autoCleanAfterBuild = true;
  on.autoCleanTargets = {"build"};
  BuildRun stored;
  stored.kind = RunKind::build;
  stored.status = RunStatus::success;
  stored.artifacts = {Artifact{.storedPath = "/a/b.apk"}};
  // Takes the base by value and returns the changed copy, so stored and on stay the same for the
  // other cases.
  auto with = [](auto base, auto change) {
    change(base);
    return base;
  };
  struct Case {
    const char* name;
    bool queued;
    BuildRun run;
    AppSettings settings;
    std::optional<std::string> expected;
  };
  // Cases in which two reasons hold fix the order: switched off comes before failed, and both
  // failed and not stored come before queued. The target "x" is no known key and counts as no
  // target.
  const Case cases[] = {
      {"off, failed", false, with(stored, [](BuildRun& r) { r.status = RunStatus::failed; }),
       AppSettings{}, "ausgeschaltet"},
      {"clean run", false, with(stored, [](BuildRun& r) { r.kind = RunKind::clean; }), on,
       "kein Build"},
      {"failed", true, with(stored, [](BuildRun& r) { r.status = RunStatus::failed; }), on,
       "Build nicht erfolgreich"},
      {"no targets", false, stored, with(on, [](AppSettings& s) { s.autoCleanTargets = {"x"}; }),
       "keine Ziele gewählt"},
      {"no artifacts", false, with(stored, [](BuildRun& r) { r.artifacts.clear(); }), on,
       "keine Artefakte erkannt"},
      {"not stored", true,
       with(stored, [](BuildRun& r) { r.artifacts.push_back(Artifact{.sourcePath = "x"}); }), on,
       "nicht alle Artefakte im Sammelordner"},
      {"queued", true, stored, on, "weiterer Lauf für den Ordner wartet"},
      {"follows", false, stored, on, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service.autoCleanBlocker(c.queued, c.run, c.settings), c.expected);
  }
}

TEST_F(MaintenanceServiceTest, MeasureCountsAsDuDoes) {
  const ProjectSpace space = runAsync([&](auto) { return service.measure(app().string()); });
  ASSERT_EQ(space.targets.size(), 4u);
  // In the order of kCleanTargets, which the shared index in the loop relies on.
  const char* folders[] = {"build", ".dart_tool", "ios/Pods", "android/.gradle"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(folders[i]);
    const ShellOutcome du = runShell("du -sk " + shQuote((app() / folders[i]).string()));
    ASSERT_EQ(du.exitCode, 0);
    // du -sk prints the size in KiB and then the path; stoll stops after the number. du counts the
    // space taken on disk, so the service has to as well.
    EXPECT_EQ(space.targets[i].sizeBytes, std::stoll(du.output) * 1024);
    EXPECT_TRUE(space.targets[i].exists);
    EXPECT_EQ(space.targets[i].relativePath, kCleanTargets[i].relativePath);
    EXPECT_EQ(space.targets[i].label, kCleanTargets[i].label);
  }
  const ShellOutcome web = runShell("du -sk " + shQuote((app() / "build/web").string()));
  EXPECT_EQ(space.webBuildBytes, std::stoll(web.output) * 1024);
  EXPECT_TRUE(space.webBuildExists);
  // build holds the apk besides the web build.
  EXPECT_GT(space.bytesFor({"build"}), space.webBuildBytes);

  fs::remove_all(app() / "ios");
  const ProjectSpace later = MaintenanceService::measureNow(app());
  // A target keeps its place when its folder is gone; only exists and the size change.
  EXPECT_FALSE(later.targets[2].exists);
  EXPECT_EQ(later.targets[2].sizeBytes, 0);
}

TEST_F(MaintenanceServiceTest, MeasureOfNoFolderHasNoTargetsAndAnUnreadableOneFails) {
  // A missing path and a plain file both count as no project folder: no targets and no exception.
  for (const fs::path& path : {home / "missing", home / "app/pubspec.yaml"}) {
    const ProjectSpace space = MaintenanceService::measureNow(path);
    EXPECT_TRUE(space.targets.empty());
    EXPECT_FALSE(space.hasAnything());
    EXPECT_EQ(space.totalBytes(), 0);
  }
  // "~" is not expanded: such a folder is not there.
  EXPECT_TRUE(MaintenanceService::measureNow("~/app").targets.empty());
  // A link to itself cannot be resolved. That is a file system error and not an absent folder, so
  // it is thrown instead of coming back as an empty result.
  fs::create_symlink("loop", home / "loop");
  EXPECT_THROW(MaintenanceService::measureNow(home / "loop"), fs::filesystem_error);
}

}  // namespace
}  // namespace anvilo::test
