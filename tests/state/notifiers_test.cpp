/*
 * Checks three notifiers against real files in temporary folders: one for the project
 * configuration, one for the settings and one for analysis results. The config and settings tests
 * change state through the notifier and look at both its value in memory and the file, because a
 * change is to show even when the write is refused. The analysis tests queue coroutines on an
 * io_context that the test itself runs, so nothing moves between two run calls. A fake tool takes
 * the place of the analyzer and counts how often it was started.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <utility>
#include <vector>

#include "core/shell.h"
#include "state/analysis_notifier.h"
#include "state/config_notifier.h"
#include "state/settings_notifier.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace anvilo {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::TempDir;

Project project(const char* id, const char* name = "P") {
  Project p;
  p.id = id;
  p.name = name;
  // The path is derived from the id alone, so project("a") gets "/projects/a", and no folder is
  // created for it. A test that needs a real folder has to overwrite the path, as AnalysisFixture
  // does.
  p.path = std::string("/projects/") + id;
  return p;
}

BuildPreset preset(const char* id, const char* name) {
  BuildPreset p;
  p.id = id;
  p.name = name;
  return p;
}

// Members are built in the order written here: the folder first, then the repository on a file in
// it, then the notifier on the repository. They are destroyed the other way round, so this order
// has to stay. GoogleTest makes a new fixture for each test, so the counter starts at zero.
struct ConfigFixture : testing::Test {
  TempDir dir;
  ConfigRepository repository{dir / "config.json"};
  ConfigNotifier notifier{repository};
  int changes = 0;

  ConfigFixture() {
    // The fixture does not call load itself, so a test can first put its own "config.json" in
    // place.
    notifier.addListener([this] { ++changes; });
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Project& p : notifier.value().config.projects) out.push_back(p.id);
    return out;
  }
};

TEST_F(ConfigFixture, StartsLoadingAndLoadsAMissingFileAsTheDefault) {
  EXPECT_TRUE(notifier.value().isLoading);
  notifier.load();
  EXPECT_FALSE(notifier.value().isLoading);
  EXPECT_EQ(notifier.value().config, AppConfig{});
  EXPECT_FALSE(notifier.value().loadErrorMessage);
  // Loading is not a pure read here: a missing file is created on the way.
  EXPECT_TRUE(fs::exists(dir / "config.json"));
  EXPECT_EQ(changes, 2) << "one change to loading, one with the result";
}

TEST_F(ConfigFixture, ChangesAreWrittenAndPresetsKeepTheirPlace) {
  notifier.load();
  Project a = project("a");
  a.presets = {preset("x", "X"), preset("y", "Y")};
  notifier.upsertProject(a);
  notifier.upsertProject(project("b"));
  // Preset ids decide between replace and append: "x" is known, so X2 takes its slot, while "z" is
  // new and goes behind "y". That gives x, y, z.
  notifier.upsertPreset("a", preset("x", "X2"));
  notifier.upsertPreset("a", preset("z", "Z"));
  // No project has this id, so the preset must land nowhere; the size of 3 below shows that "a"
  // did not receive it.
  notifier.upsertPreset("unknown", preset("q", "Q"));

  const Project* stored = notifier.value().config.projectById("a");
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->presets.size(), 3u);
  EXPECT_EQ(stored->presets[0].name, "X2") << "an existing preset keeps its position";
  EXPECT_EQ(stored->presets[2].id, "z") << "a new preset goes last";

  notifier.deletePreset("a", "y");
  notifier.deleteProject("b");
  notifier.setArtifactRoot("/Volumes/Builds");

  // A second repository reads the file on its own, so the comparison cannot be met by something
  // the first one still holds in memory.
  ConfigRepository other(dir / "config.json");
  ConfigLoadResult onDisk = other.load();
  EXPECT_EQ(onDisk.config, notifier.value().config);
  EXPECT_EQ(onDisk.config.artifactRoot, "/Volumes/Builds");
}

TEST_F(ConfigFixture, ReorderMovesAndClampsOrDoesNothing) {
  notifier.load();
  for (const char* id : {"a", "b", "c"}) notifier.upsertProject(project(id));
  // With three projects the target 99 is clamped to the last index, 2. "c" is already there, so
  // the order stays. The next call moves "a" from 0 to the same clamped end, which gives b, c, a.
  notifier.reorderProjects(2, 99);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  notifier.reorderProjects(0, 99);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c", "a"}));
  notifier.reorderProjects(2, 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  int before = changes;
  // Only the target is clamped. A source index of 3, one past the end, or of -1 is ignored, and
  // the unchanged counter shows that listeners are not called either.
  notifier.reorderProjects(3, 0);
  notifier.reorderProjects(-1, 0);
  EXPECT_EQ(changes, before) << "out of range does nothing";
}

TEST_F(ConfigFixture, AFileWithErrorsIsReportedAndChangesAreKeptButNotWritten) {
  // This is well-formed JSON whose content is rejected, so the load reports issues, unlike the
  // text in AnUnreadableFileShowsTheStoresError, which does not even parse.
  std::string broken =
      R"({"projects":[{"id":"a","path":"/p","presets":[{"id":"x","commandMode":"custom"}]}]})";
  dir.write("config.json", broken);
  notifier.load();
  EXPECT_EQ(notifier.value().loadErrorMessage,
            "config.json enthält Fehler und wurde nicht geladen.");
  EXPECT_FALSE(notifier.value().issues.empty());

  notifier.upsertProject(project("neu"));
  // Project "a" from the file is absent, since a rejected file contributes nothing to the config.
  // Writing this list would therefore lose the user's data, which is why the file must keep its
  // exact text.
  EXPECT_EQ(ids(), std::vector<std::string>{"neu"}) << "the change shows at once";
  ASSERT_TRUE(notifier.value().saveErrorMessage);
  EXPECT_TRUE(notifier.value().saveErrorMessage->starts_with(
      "Die aktuelle Konfiguration konnte nicht gelesen werden."));
  EXPECT_EQ(dir.read("config.json"), broken);

  notifier.clearSaveError();
  EXPECT_FALSE(notifier.value().saveErrorMessage);
}

TEST_F(ConfigFixture, EveryChangeHandsBackWhetherItWasSaved) {
  notifier.load();
  Project a = project("a");
  a.presets = {preset("x", "X")};
  EXPECT_TRUE(notifier.upsertProject(a).isOk());
  EXPECT_TRUE(notifier.upsertProject(project("b")).isOk());

  // A folder in the place of the temporary file stops the write, also for root.
  fs::create_directories(dir / "config.json.tmp" / "blocker");
  using Change = std::function<ConfigNotifier::SaveResult()>;
  // The order matters, because each step works on what the earlier ones left in memory although
  // their writes failed: "c" is added and then deleted, and "a" and "b" remain for the reorder.
  // The local name hides the fixture's counter.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"upsertProject", [&] { return notifier.upsertProject(project("c")); }},
      {"deleteProject", [&] { return notifier.deleteProject("c"); }},
      {"upsertPreset", [&] { return notifier.upsertPreset("a", preset("y", "Y")); }},
      {"deletePreset", [&] { return notifier.deletePreset("a", "x"); }},
      {"setArtifactRoot", [&] { return notifier.setArtifactRoot("/Volumes/B"); }},
      {"reorderProjects", [&] { return notifier.reorderProjects(0, 1); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ConfigNotifier::SaveResult saved = change();
    ASSERT_TRUE(saved.isErr());
    // The error reaches callers in two ways, as the returned result and as text in the state, and
    // both must agree.
    EXPECT_EQ(notifier.value().saveErrorMessage, saved.error().display());
  }
  EXPECT_EQ(notifier.value().config.artifactRoot, "/Volumes/B") << "the changes stay";

  // Nothing to change is nothing to write.
  EXPECT_TRUE(notifier.upsertPreset("unknown", preset("q", "Q")).isOk());
  // The blocking folder is still in place, so a success here means that no write was attempted.
  EXPECT_TRUE(notifier.reorderProjects(5, 0).isOk());
}

TEST_F(ConfigFixture, AFileOfANewerVersionIsShownButChangesAreNotWritten) {
  const std::string newer = R"({"schemaVersion":3,"projects":[{"id":"a","path":"/p"}]})";
  dir.write("config.json", newer);
  notifier.load();
  EXPECT_FALSE(notifier.value().loadErrorMessage);
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});

  EXPECT_TRUE(notifier.upsertProject(project("neu")).isErr());
  // Here "a" stays beside the new project, because a newer file is still read, while a file with
  // errors leaves the list empty.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "neu"}));
  ASSERT_TRUE(notifier.value().saveErrorMessage);
  EXPECT_TRUE(notifier.value().saveErrorMessage->starts_with(
      "config.json stammt von einer neueren Version (schemaVersion 3) und wird nicht "
      "überschrieben."))
      << *notifier.value().saveErrorMessage;
  EXPECT_EQ(dir.read("config.json"), newer);
}

TEST_F(ConfigFixture, AnUnreadableFileShowsTheStoresError) {
  dir.write("config.json", "{ kaputt");
  notifier.load();
  ASSERT_TRUE(notifier.value().loadErrorMessage);
  EXPECT_TRUE(notifier.value().loadErrorMessage->starts_with("JSON ist ungültig: "));
}

TEST(SettingsNotifier, UpdatesShowAtOnceAndAreWritten) {
  TempDir dir;
  SettingsRepository repository(dir / "settings.json");
  SettingsNotifier notifier(repository);
  notifier.load();
  EXPECT_EQ(notifier.value(), AppSettings{});
  AppSettings changed;
  changed.maxParallelBuilds = 4;
  notifier.update(changed);
  EXPECT_EQ(notifier.value().maxParallelBuilds, 4);
  EXPECT_EQ(repository.load().maxParallelBuilds, 4);
}

// Analyses run a fake "flutter analyze" that counts its calls and waits a
// little, so that a second request arrives while the first runs.
struct AnalysisFixture : testing::Test {
  TempDir dir;
  test::FakeTools tools;
  asio::io_context context;
  TempDir settingsDir;
  SettingsRepository settingsRepository{settingsDir / "settings.json"};
  SettingsNotifier settings{settingsRepository};
  AnalysisService service;
  // Held by pointer so that a test can destroy the notifier while coroutines still wait on it.
  std::unique_ptr<AnalysisNotifier> notifier;
  Project demo;

  AnalysisFixture() {
    // The 0.2 seconds leave room for tests that run the loop for 50 ms and then look at the state
    // in mid-run. The single output line is what makes infoCount 1.
    tools.add("flutter",
              "sleep 0.2\necho '   info • Unused import • lib/main.dart:1:8 • unused_import'\n"
              "exit 0");
    AppSettings s;
    s.shellMode = ShellMode::direct;
    s.extraPath = {tools.binDir().string()};
    settings.update(s);
    fs::create_directories(dir / "demo");
    test::writeFile(dir / "demo" / "pubspec.yaml", "name: demo\n");
    demo = project("demo");
    demo.path = (dir / "demo").string();
    notifier = std::make_unique<AnalysisNotifier>(context.get_executor(), service, settings);
  }

  // Only queues the request; it begins when the context runs. The counter must outlive the
  // coroutine and goes up only if analyze returns normally, since asio::detached drops an
  // exception silently.
  void start(bool force = false, int* finished = nullptr) {
    asio::co_spawn(
        context,
        [this, force, finished]() -> asio::awaitable<void> {
          co_await notifier->analyze(demo, force);
          if (finished) ++*finished;
        },
        asio::detached);
  }
};

TEST_F(AnalysisFixture, ConcurrentRequestsShareOneRun) {
  int finished = 0;
  start(false, &finished);
  start(false, &finished);
  context.run_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(notifier->value().count("demo"));
  EXPECT_TRUE(notifier->value().at("demo").running);
  context.restart();
  context.run();
  // Two finished requests against one tool call show that the second waited for the first run
  // instead of starting its own.
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(tools.calls("flutter").size(), 1u);
  const AnalysisState& state = notifier->value().at("demo");
  EXPECT_FALSE(state.running);
  ASSERT_TRUE(state.result);
  EXPECT_EQ(state.result->infoCount(), 1u);
}

TEST_F(AnalysisFixture, AResultIsReusedUnlessForced) {
  start();
  context.run();
  start();
  // The first run ended for lack of work and left the context stopped. Without restart the next
  // run would return at once, the second request would never be served, and the count of 1 would
  // prove nothing.
  context.restart();
  context.run();
  EXPECT_EQ(tools.calls("flutter").size(), 1u) << "no new run without force";

  start(true);
  context.restart();
  context.run_for(std::chrono::milliseconds(50));
  const AnalysisState& during = notifier->value().at("demo");
  EXPECT_TRUE(during.running);
  EXPECT_TRUE(during.result) << "the old result stays visible while the new run goes";
  // No restart is needed, because run_for ended on its time limit with work left, which does not
  // stop the context.
  context.run();
  EXPECT_EQ(tools.calls("flutter").size(), 2u);

  notifier->invalidateProject("demo");
  EXPECT_FALSE(notifier->value().count("demo"));
  notifier->invalidateProject("demo");  // no entry: nothing happens
}

// In the script, printf turns octal 377 into the byte 0xFF, which cannot occur in valid UTF-8.
TEST_F(AnalysisFixture, AFailureOfTheServiceEndsTheEntryWithItsReason) {
  // Output that is no UTF-8 makes the service throw rather than answer.
  tools.add("flutter", "printf 'kaputt \\377\\n'");
  std::vector<std::exception_ptr> seen;
  for (int i = 0; i < 2; ++i) {
    // Spawned directly rather than through start, whose detached handler would swallow the
    // exception this test collects.
    asio::co_spawn(context, notifier->analyze(demo),
                   [&](std::exception_ptr error) { seen.push_back(error); });
  }
  context.run();

  ASSERT_EQ(seen.size(), 2u);
  for (const std::exception_ptr& error : seen) {
    EXPECT_THROW(std::rethrow_exception(error), OutputEncodingError) << "every waiter hears it";
  }
  const AnalysisState& state = notifier->value().at("demo");
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.result,
            AnalysisResult::failed("Analyse fehlgeschlagen: Ausgabe ist kein gültiges UTF-8."));

  // Nothing is left in flight: a new request runs the analyzer again.
  tools.add("flutter", "echo '   info • Unused import • lib/main.dart:1:8 • unused_import'");
  start(true);
  context.restart();
  context.run();
  // One call belongs to the two failed requests together and one to the new request, so waiters
  // share a failing run as well.
  EXPECT_EQ(tools.calls("flutter").size(), 2u);
  EXPECT_EQ(notifier->value().at("demo").result->infoCount(), 1u);
}

TEST_F(AnalysisFixture, WaitersAreLetGoWhenTheNotifierGoes) {
  int finished = 0;
  start(false, &finished);
  context.run_for(std::chrono::milliseconds(50));
  notifier.reset();
  context.restart();
  // The time limit turns a waiter that is never released into a failed check instead of a hanging
  // test. Reaching "stopped" means the work ran out before the two seconds did.
  context.run_for(std::chrono::seconds(2));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(context.stopped()) << "nothing keeps the loop waiting";
}

TEST(SettingsNotifier, AnUnreadableFileGivesTheDefaults) {
  TempDir dir;
  dir.write("settings.json", "[1, 2]");
  SettingsRepository repository(dir / "settings.json");
  SettingsNotifier notifier(repository);
  // A value other than the default comes first; otherwise the final comparison would also hold if
  // load left the old settings in place.
  AppSettings changed;
  changed.maxParallelBuilds = 5;
  notifier.update(changed);
  dir.write("settings.json", "{ kaputt");
  notifier.load();
  EXPECT_EQ(notifier.value(), AppSettings{});
}

}  // namespace
}  // namespace anvilo
