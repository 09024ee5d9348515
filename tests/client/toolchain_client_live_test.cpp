// The toolchain and clean-up client against the real backend in the process,
// with fake tools on PATH and fixture project folders: every fetch after the
// first asks the backend to compute anew (and a changed file shows), the
// project-bound results follow only their project's path, the findings stay
// with the objects they came with, the backend's German texts reach the
// screens unchanged, and the clean-up results reload on their keys.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "client/toolchain_relay.h"
#include "core/json_utils.h"
#include "core/service_origins.h"
#include "support/environment.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/flutter_release_list.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using client::AsyncEntry;
using client::FamilyEntry;
using client::ToolchainApiError;

constexpr char kWrapper[] = "android/gradle/wrapper/gradle-wrapper.properties";

// Writes a file, its folders made first.
void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  writeFile(path, content);
}

std::string wrapperFor(const std::string& gradle) {
  return "distributionBase=GRADLE_USER_HOME\n"
         "distributionUrl=https\\://services.gradle.org/distributions/gradle-" +
         gradle + "-all.zip\n";
}

std::string settingsWithAgp(const std::string& agp) {
  return "plugins {\n"
         "    id \"dev.flutter.flutter-plugin-loader\" version \"1.0.0\"\n"
         "    id \"com.android.application\" version \"" +
         agp +
         "\" apply false\n"
         "    id \"org.jetbrains.kotlin.android\" version \"1.9.24\" apply false\n"
         "}\n";
}

// A JDK home as the probe finds it from a java-home line: a "release" file.
fs::path fakeJdk(const fs::path& home, const std::string& version) {
  put(home / "release", "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"" + version + "\"\n");
  return home;
}

// Waits until the entry has no load on its way and holds a value or a
// failure.
template <typename T>
bool settled(AsyncEntry<T>& entry) {
  return waitUntil([&] { return !entry.loading() && (entry.value() || entry.error()); }, 20000);
}

const ToolchainEntry* entryNamed(const ToolchainReport& report, const std::string& name) {
  for (const ToolchainEntry& entry : report.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::vector<std::string> findingIds(const std::vector<CompatFinding>& findings) {
  std::vector<std::string> ids;
  for (const CompatFinding& finding : findings) ids.push_back(finding.id);
  return ids;
}

class ToolchainClientLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    tools.add("fvm", "echo 3.2.1\n");
    tools.add("flutter", "echo 'Flutter 3.27.1'\nexit 0\n");
    prepareLiveBuilds(live, tools);
    loadScreenMirrors(state);
  }

  // A project in a folder below the test home, stored by another client;
  // returns once the window's configuration mirror shows it.
  Project addProject(const std::string& id, const std::string& folderName) {
    const fs::path folder = live.home() / "projekte" / folderName;
    fs::create_directories(folder);
    Project project;
    project.id = id;
    project.name = id;
    project.path = folder.string();
    storeProject(project);
    return project;
  }

  void storeProject(const Project& project) {
    ClientResponse stored =
        live.request("PUT", "/config/projects/" + project.id, project.toJson().dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
    EXPECT_TRUE(waitUntil(
        [&] {
          for (const Project& shown : state.config().state().config.projects) {
            if (shown.id == project.id) return shown == project;
          }
          return false;
        },
        10000));
  }

  // A Flutter project whose wrapper pins Gradle 8.11.0 and whose settings
  // file AGP 8.10.0 (too old a Gradle for it).
  Project addAndroidProject(const std::string& id, const std::string& folderName,
                            const std::string& gradle = "8.11.0") {
    Project project = addProject(id, folderName);
    put(fs::path(project.path) / kWrapper, wrapperFor(gradle));
    put(fs::path(project.path) / "android/settings.gradle", settingsWithAgp("8.10.0"));
    return project;
  }

  LiveBackend live;
  FakeTools tools;
  std::shared_ptr<QueryRelay> relay = std::make_shared<QueryRelay>(live.transport());
  client::ClientState state{std::make_shared<ApiClient>(relay)};
  // A view that watches entries: a dropped entry it watches loads at once.
  QObject view;
};

TEST_F(ToolchainClientLive, TheReportIsComputedAnewOnEveryFetchAfterTheFirst) {
  AsyncEntry<ToolchainReport>& report = state.toolchainReport();
  ASSERT_TRUE(settled(report));
  ASSERT_FALSE(report.error()) << *report.error();
  const ToolchainEntry* fvm = entryNamed(*report.value(), "fvm");
  ASSERT_NE(fvm, nullptr);
  EXPECT_TRUE(fvm->found);
  EXPECT_EQ(fvm->output, "3.2.1");

  // The backend keeps its report: only the refresh shows the new fvm.
  tools.add("fvm", "echo 3.9.0\n");
  state.toolchain().reportFamily().invalidate({});
  ASSERT_TRUE(settled(report));
  EXPECT_EQ(entryNamed(*report.value(), "fvm")->output, "3.9.0");

  const std::vector<StringMap> queries = relay->queries("GET /toolchain/report");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_FALSE(queries[0].contains("refresh"));
  EXPECT_TRUE(QueryRelay::refreshes(queries[1]));
}

TEST_F(ToolchainClientLive, TheReportFollowsOnlyTheShellModeAndTheExtraFolders) {
  AsyncEntry<ToolchainReport>& report = state.toolchainReport();
  QObject::connect(&report, &FamilyEntry::changed, &view, [] {});
  ASSERT_TRUE(settled(report));

  AppSettings quieter = state.settings().state();
  quieter.notifyOnFinish = !quieter.notifyOnFinish;
  settledValue(state.settings().update(quieter));
  live.settle();
  EXPECT_EQ(relay->count("GET /toolchain/report"), 1u);

  // A folder in front that holds another fvm: the report reloads by itself.
  FakeTools other;
  other.add("fvm", "echo 4.0.0\n");
  AppSettings moved = state.settings().state();
  moved.extraPath.insert(moved.extraPath.begin(), other.binDir().string());
  settledValue(state.settings().update(moved));
  EXPECT_TRUE(waitUntil(
      [&] {
        return !report.loading() && report.value() &&
               entryNamed(*report.value(), "fvm")->output == "4.0.0";
      },
      20000));
  const std::vector<StringMap> queries = relay->queries("GET /toolchain/report");
  // While the change is on its way the backend may still answer the old
  // report; the answer to the change then fetches once more.
  ASSERT_GE(queries.size(), 2u);
  EXPECT_TRUE(QueryRelay::refreshes(queries.back()));
}

TEST_F(ToolchainClientLive, TheToolchainFollowsItsProjectsPathAndNothingElse) {
  Project project = addAndroidProject("kunde", "kunde");
  AsyncEntry<client::ToolchainRef>& toolchain = state.projectToolchain().of("kunde");
  QObject::connect(&toolchain, &FamilyEntry::changed, &view, [] {});
  ASSERT_TRUE(settled(toolchain));
  ASSERT_TRUE(*toolchain.value());
  ASSERT_TRUE((*toolchain.value())->gradle);
  EXPECT_EQ((*toolchain.value())->gradle->value, "8.11.0");

  // A new name is no reason to read the files again, and the backend's kept
  // answer would not show the changed wrapper anyway.
  put(fs::path(project.path) / kWrapper, wrapperFor("8.13"));
  project.name = "Kunde GmbH";
  storeProject(project);
  live.settle();
  EXPECT_EQ(relay->count("GET /toolchain/projects/kunde/toolchain"), 1u);

  // Another folder is: the toolchain is fetched again, with the refresh.
  const fs::path moved = live.home() / "projekte" / "umgezogen";
  put(moved / kWrapper, wrapperFor("8.14.3"));
  project.path = moved.string();
  storeProject(project);
  EXPECT_TRUE(waitUntil(
      [&] {
        return !toolchain.loading() && toolchain.value() && *toolchain.value() &&
               (*toolchain.value())->gradle && (*toolchain.value())->gradle->value == "8.14.3";
      },
      20000));
  const std::vector<StringMap> queries = relay->queries("GET /toolchain/projects/kunde/toolchain");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_FALSE(queries[0].contains("refresh"));
  EXPECT_TRUE(QueryRelay::refreshes(queries[1]));
}

TEST_F(ToolchainClientLive, FindingsStayWithTheObjectsTheyCameWith) {
  Project project = addAndroidProject("kunde", "kunde");
  // JDK 11 is too old for AGP 8: a finding that only the environment brings.
  const fs::path jdk = fakeJdk(live.home() / "jdks" / "jdk-11", "11.0.22");
  put(fs::path(project.path) / "android/gradle.properties",
      "org.gradle.jvmargs=-Xmx4G\norg.gradle.java.home=" + jdk.string() + "\n");

  AsyncEntry<client::EnvironmentRef>& environment = state.toolchainEnvironment().of("kunde");
  ASSERT_TRUE(settled(environment));
  ASSERT_FALSE(environment.error()) << *environment.error();
  AsyncEntry<client::ToolchainRef>& toolchain = state.projectToolchain().of("kunde");
  ASSERT_TRUE(settled(toolchain));
  const client::ToolchainRef fetched = *toolchain.value();
  const client::EnvironmentRef probed = *environment.value();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(probed);
  ASSERT_TRUE(probed->jdk);
  EXPECT_EQ(probed->jdk->major, 11);

  const client::ToolchainCompat& compat = state.toolchainCompat();
  EXPECT_EQ(findingIds(compat.evaluate(*fetched)),
            (std::vector<std::string>{"gradle_too_old_for_agp", "agp9_upgrade"}));
  EXPECT_EQ(findingIds(compat.evaluate(*fetched, probed.get())),
            (std::vector<std::string>{"jdk_too_old", "gradle_too_old_for_agp", "agp9_upgrade"}));
  // A copy is not the object the findings came with.
  const ProjectToolchain copy = *fetched;
  EXPECT_TRUE(compat.evaluate(copy).empty());
  // The environment waited for the toolchain: it was asked for after it.
  EXPECT_EQ(relay->count("GET /toolchain/projects/kunde/toolchain"), 1u);
  EXPECT_EQ(relay->count("GET /toolchain/projects/kunde/environment"), 1u);
}

TEST_F(ToolchainClientLive, TheEnvironmentIsFetchedAgainAfterItsToolchain) {
  Project project = addAndroidProject("kunde", "kunde");
  const fs::path jdk17 = fakeJdk(live.home() / "jdks" / "jdk-17", "17.0.10");
  const fs::path jdk21 = fakeJdk(live.home() / "jdks" / "jdk-21", "21.0.3");
  const fs::path properties = fs::path(project.path) / "android/gradle.properties";
  put(properties, "org.gradle.java.home=" + jdk17.string() + "\n");

  AsyncEntry<client::EnvironmentRef>& environment = state.toolchainEnvironment().of("kunde");
  QObject::connect(&environment, &FamilyEntry::changed, &view, [] {});
  ASSERT_TRUE(settled(environment));
  ASSERT_TRUE(*environment.value() && (*environment.value())->jdk);
  EXPECT_EQ((*environment.value())->jdk->major, 17);

  // A recheck fetches the toolchain again; the watched environment follows
  // it by itself, after it, and the backend probes anew.
  put(properties, "org.gradle.java.home=" + jdk21.string() + "\n");
  state.projectToolchain().invalidate("kunde");
  EXPECT_TRUE(waitUntil(
      [&] {
        return !environment.loading() && environment.value() && *environment.value() &&
               (*environment.value())->jdk && (*environment.value())->jdk->major == 21;
      },
      20000));
  live.settle();
  EXPECT_EQ(relay->count("GET /toolchain/projects/kunde/environment"), 2u);
  EXPECT_TRUE(QueryRelay::refreshes(relay->queries("GET /toolchain/projects/kunde/toolchain")[1]));
}

TEST_F(ToolchainClientLive, UnknownProjectsAskNothingAndTheBackendsTextsArriveAlone) {
  // An id the window does not know: nothing is asked.
  EXPECT_TRUE(settled(state.projectToolchain().of("fremd")));
  EXPECT_EQ(*state.projectToolchain().of("fremd").value(), nullptr);
  EXPECT_TRUE(settled(state.androidSdkStatus().of("fremd")));
  EXPECT_FALSE(state.androidSdkStatus().of("fremd").value()->buildFilePath);
  EXPECT_TRUE(settled(state.flutterExecutable().of("fremd")));
  EXPECT_EQ(*state.flutterExecutable().of("fremd").value(), "flutter");
  EXPECT_EQ(relay->count("GET /toolchain/projects/fremd/toolchain"), 0u);
  EXPECT_EQ(relay->count("GET /toolchain/projects/fremd/android-sdk"), 0u);

  // A project the backend refused to store stays in the window's list: the
  // backend's 404 text is the failure's whole text.
  Project refused;
  refused.id = "geist";
  refused.name = "Geist";
  refused.path = std::string("/tmp/gei\0st", 11);
  Settled<void> upsert = settle(state.config().upsertProject(refused));
  ASSERT_TRUE(state.config().state().saveErrorMessage);
  AsyncEntry<client::ToolchainRef>& gone = state.projectToolchain().of("geist");
  ASSERT_TRUE(settled(gone));
  ASSERT_TRUE(gone.error());
  EXPECT_EQ(*gone.error(), "Projekt geist gibt es nicht.");
  Settled<client::ToolchainRef> again = settle(state.projectToolchain().refresh("geist"));
  EXPECT_FALSE(again.apiError) << "the API error comes out as the toolchain error";
  EXPECT_EQ(again.otherError, "Projekt geist gibt es nicht.");

  AsyncEntry<ProjectSpace>& noPath = state.projectSpace().of("");
  ASSERT_TRUE(settled(noPath));
  ASSERT_TRUE(noPath.error());
  EXPECT_EQ(*noPath.error(), "path fehlt.");
}

TEST_F(ToolchainClientLive, TheToolchainErrorCarriesTheMessageAlone) {
  Project project = addProject("kunde", "kunde");
  const std::string outside = (live.home() / "anderswo" / "build.gradle").string();
  put(outside, "minSdk 21\n");
  MigrationEdit edit;
  edit.filePath = outside;
  edit.lineNumber = 1;
  edit.before = "minSdk 21";
  edit.after = "minSdk 23";
  std::optional<std::string> message;
  auto attempt = [&]() -> QCoro::Task<void> {
    try {
      QCoro::Task<std::vector<std::string>> applying = state.toolchainCompat().apply({edit});
      co_await std::move(applying);
    } catch (const ToolchainApiError& error) {
      message = error.what();
    }
  };
  settledValue(attempt());
  EXPECT_EQ(message, outside + " liegt außerhalb der Projektordner – nicht geändert.");
  EXPECT_EQ(readFile(outside), "minSdk 21\n");
}

TEST_F(ToolchainClientLive, EditsAreWrittenThroughTheBackend) {
  Project project = addAndroidProject("kunde", "kunde");
  const fs::path wrapper = fs::path(project.path) / kWrapper;
  MigrationEdit edit;
  edit.filePath = wrapper.string();
  edit.lineNumber = 2;
  edit.before = "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.11.0-all.zip";
  edit.after = "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.11.1-all.zip";
  edit.label = "Gradle 8.11.0 → 8.11.1";
  EXPECT_EQ(settledValue(state.androidSdkMigration().apply({edit})),
            (std::vector<std::string>{wrapper.string()}));
  EXPECT_EQ(readFile(wrapper), wrapperFor("8.11.1"));
  // The line no longer reads as before: nothing is written.
  EXPECT_TRUE(settledValue(state.toolchainCompat().apply({edit})).empty());
}

TEST_F(ToolchainClientLive, ACommandFixRunsAsOneCommandJob) {
  Project project = addProject("kunde", "kunde");
  CompatFinding finding;
  finding.id = "jdk_too_new";
  finding.title = "JDK 21 ist zu neu für Gradle 8.3";
  // The first command waits for the test's go, so the queue shows the job.
  const CompatFix fix = CompatFix::command(
      "JDK 17 über Homebrew installieren", "",
      {CommandStep{"JDK installieren", "while [ ! -f go ]; do sleep 0.05; done; echo eins > eins"},
       CommandStep{"JDK für Flutter festlegen", "echo zwei > zwei"}});
  const BuildRun run =
      settledValue(state.toolchainCompat().enqueueCommandFix(fix, finding, project));
  EXPECT_EQ(run.presetName, "JDK 17 über Homebrew installieren");
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const QueueEntryInfo& entry : state.buildQueue().state()) {
          if (entry.run.id == run.id) return true;
        }
        return false;
      },
      10000));
  for (const QueueEntryInfo& entry : state.buildQueue().state()) {
    if (entry.run.id == run.id) {
      EXPECT_EQ(entry.label, "Versions-Check · JDK 21 ist zu neu für Gradle 8.3");
    }
  }
  put(fs::path(project.path) / "go", "");
  waitForLiveEnd(live, run.id, std::chrono::seconds(20));
  EXPECT_EQ(liveRunStatus(live, run.id), "success");
  EXPECT_EQ(readFile(fs::path(project.path) / "eins"), "eins\n");
  EXPECT_EQ(readFile(fs::path(project.path) / "zwei"), "zwei\n");

  // An edit fix has no commands: nothing is sent.
  const CompatFix edit = CompatFix::edit("Gradle anheben", "", {});
  EXPECT_THROW(state.toolchainCompat().enqueueCommandFix(edit, finding, project),
               std::invalid_argument);
}

TEST_F(ToolchainClientLive, TheGradleDaemonStopAnswersItsOutput) {
  Project project = addProject("kunde", "kunde");
  put(fs::path(project.path) / "android/gradlew", "#!/bin/sh\necho \"gestoppt $*\"\n");
  fs::permissions(fs::path(project.path) / "android/gradlew", fs::perms::owner_all);
  EXPECT_EQ(settledValue(state.toolchainService().stopGradleDaemons(project.path)),
            "gestoppt --stop");
}

TEST_F(ToolchainClientLive, TheProjectSpaceIsMeasuredAgainAfterACleanEnds) {
  Project project = addProject("kunde", "kunde");
  put(fs::path(project.path) / "build/app/app.apk", std::string(64 * 1024, 'a'));
  AsyncEntry<ProjectSpace>& space = state.projectSpace().of(project.path);
  QObject::connect(&space, &FamilyEntry::changed, &view, [] {});
  ASSERT_TRUE(settled(space));
  ASSERT_FALSE(space.error()) << *space.error();
  ASSERT_NE(space.value()->target("build"), nullptr);
  EXPECT_TRUE(space.value()->target("build")->exists);
  EXPECT_GE(space.value()->target("build")->sizeBytes, 64 * 1024);

  const std::optional<BuildRun> clean =
      settledValue(state.buildStarter().enqueueClean(project, {"build"}));
  ASSERT_TRUE(clean);
  waitForLiveEnd(live, clean->id, std::chrono::seconds(20));
  EXPECT_TRUE(waitUntil(
      [&] {
        return !space.loading() && space.value() && space.value()->target("build") &&
               !space.value()->target("build")->exists;
      },
      20000));
  const std::vector<StringMap> queries = relay->queries("GET /cleanup/project-space");
  ASSERT_GE(queries.size(), 2u);
  EXPECT_FALSE(queries[0].contains("refresh"));
  EXPECT_EQ(queries[0].valueOr("path", ""), project.path);
  EXPECT_TRUE(QueryRelay::refreshes(queries.back()));
}

TEST_F(ToolchainClientLive, TheRetentionClientPreviewsAndDeletes) {
  // The backend deletes only what a preview with the current settings
  // finds.
  AppSettings settings = state.settings().state();
  settings.keepLogsDays = 5;
  settledValue(state.settings().update(settings));
  const fs::path logs = live.paths().logsDir();
  put(logs / "alt.log", "alt\n");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
  fs::last_write_time(logs / "alt.log", old);
  const std::vector<CleanupCandidate> candidates =
      settledValue(state.cleanupService().previewLogs(5));
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(fs::path(candidates[0].path).filename(), "alt.log");
  EXPECT_EQ(candidates[0].reason, "älter als 5 Tage");
  EXPECT_TRUE(settledValue(state.cleanupService().deleteCandidates(candidates)).empty());
  EXPECT_FALSE(fs::exists(logs / "alt.log"));

  // A candidate outside both folders is refused: the refusal is the one line.
  CleanupCandidate outside;
  outside.path = (live.home() / "fremd.txt").string();
  put(outside.path, "bleibt\n");
  EXPECT_EQ(
      settledValue(state.cleanupService().deleteCandidates({outside})),
      (std::vector<std::string>{outside.path + " liegt weder im Sammelordner noch bei den Logs."}));
  EXPECT_TRUE(fs::exists(outside.path));
}

// The system clean-up against a home folder of the test's own: the backend's
// scan reads "HOME" when it is made, so it is set before the backend starts.
class HomeFolder {
 public:
  HomeFolder() { env_.set("HOME", dir_.path().c_str()); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

class SystemCleanupLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    useDirectShell(live);
    loadScreenMirrors(state);
  }

  HomeFolder home;
  LiveBackend live;
  std::shared_ptr<QueryRelay> relay = std::make_shared<QueryRelay>(live.transport());
  client::ClientState state{std::make_shared<ApiClient>(relay)};
  QObject view;
};

std::set<std::string> itemIds(const std::vector<SystemCleanItem>& items) {
  std::set<std::string> ids;
  for (const SystemCleanItem& item : items) ids.insert(item.id);
  return ids;
}

TEST_F(SystemCleanupLive, TheScanIsFetchedAnewAfterEveryDeletion) {
  home.dir().write("Library/Developer/Xcode/DerivedData/Runner-abc/Build/x.o",
                   std::string(32 * 1024, 'x'));
  AsyncEntry<std::vector<SystemCleanItem>>& scan = state.systemCleanupScan();
  QObject::connect(&scan, &FamilyEntry::changed, &view, [] {});
  ASSERT_TRUE(settled(scan));
  ASSERT_FALSE(scan.error()) << *scan.error();
  EXPECT_TRUE(itemIds(*scan.value()).contains("xcode-derived-data"));
  EXPECT_FALSE(itemIds(*scan.value()).contains("xcode-cache"));

  // An empty deletion deletes nothing but drops the backend's scan and
  // sends the key: the watched scan reloads, and the backend scans anew.
  home.dir().write("Library/Caches/com.apple.dt.Xcode/cache.db", std::string(16 * 1024, 'c'));
  EXPECT_TRUE(settledValue(state.systemCleanupService().deleteItems({})).empty());
  EXPECT_TRUE(waitUntil(
      [&] {
        return !scan.loading() && scan.value() && itemIds(*scan.value()).contains("xcode-cache");
      },
      20000));
  const std::vector<StringMap> queries = relay->queries("GET /cleanup/system");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_TRUE(queries[0].empty());
  EXPECT_TRUE(QueryRelay::refreshes(queries[1]));
}

TEST_F(SystemCleanupLive, ARefusedDeletionIsOneLineWithTheBackendsText) {
  AsyncEntry<std::vector<SystemCleanItem>>& scan = state.systemCleanupScan();
  ASSERT_TRUE(settled(scan));
  SystemCleanItem stale;
  stale.id = "gibt-es-nicht";
  EXPECT_EQ(settledValue(state.systemCleanupService().deleteItems({stale})),
            (std::vector<std::string>{"Die Suche ist veraltet – bitte neu suchen."}));
}

// The published release list on a loopback server; its answer can change
// while the backend runs.
class ReleaseListServer {
 public:
  void publish(const std::vector<PublishedRelease>& releases) {
    std::lock_guard lock(mutex_);
    body_ = publishedReleaseList(releases);
  }
  std::string origin() const { return server_.url(""); }

 private:
  mutable std::mutex mutex_;
  std::string body_ = publishedReleaseList({{"3.38.5"}, {"3.38.4"}, {"3.35.7"}, {"3.35.6"}});
  FakeHttpServer server_{[this](const FakeHttpRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target != kFlutterReleasesPath) return FakeHttpReply::answer(404, "not here");
    return FakeHttpReply::answer(200, body_, {"Content-Type: application/json"});
  }};
};

class FlutterPlanLive : public ::testing::Test {
 protected:
  static BackendOptions options(const ReleaseListServer& releases) {
    BackendOptions options;
    options.state.origins.flutterReleaseStorage = releases.origin();
    return options;
  }

  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    useDirectShell(live);
    loadScreenMirrors(state);
    const fs::path folder = live.home() / "projekte" / "app";
    put(folder / ".fvmrc", "{\n  \"flutter\": \"3.35.2\"\n}\n");
    put(folder / kWrapper, wrapperFor("8.3"));
    put(folder / "android/settings.gradle", settingsWithAgp("8.1.0"));
    Project project;
    project.id = "app";
    project.name = "App";
    project.path = folder.string();
    ASSERT_EQ(live.request("PUT", "/config/projects/app", project.toJson().dump()).status, 200);
    ASSERT_TRUE(waitUntil([&] { return !state.config().state().config.projects.empty(); }, 10000));
  }

  ReleaseListServer releases;
  LiveBackend live{options(releases)};
  std::shared_ptr<QueryRelay> relay = std::make_shared<QueryRelay>(live.transport());
  client::ClientState state{std::make_shared<ApiClient>(relay)};
  QObject view;
};

std::string hotfixOf(const std::optional<FlutterUpdatePlan>& plan) {
  return plan && plan->hotfix ? plan->hotfix->release.version : "";
}

TEST_F(FlutterPlanLive, ThePlanFollowsTheToolchainAndTheReleaseList) {
  AsyncEntry<std::optional<FlutterUpdatePlan>>& plan = state.flutterUpdatePlan().of("app");
  QObject::connect(&plan, &FamilyEntry::changed, &view, [] {});
  ASSERT_TRUE(settled(plan));
  ASSERT_FALSE(plan.error()) << *plan.error();
  ASSERT_TRUE(*plan.value());
  EXPECT_EQ((*plan.value())->current, "3.35.2");
  EXPECT_EQ(hotfixOf(*plan.value()), "3.35.7");
  // Asked for only once the backend had the toolchain and the list of this
  // window's fetches.
  const int toolchainAt = relay->indexOf("GET /toolchain/projects/app/toolchain");
  const int releasesAt = relay->indexOf("GET /toolchain/flutter-releases");
  const int planAt = relay->indexOf("GET /toolchain/projects/app/flutter-update-plan");
  ASSERT_GE(toolchainAt, 0);
  EXPECT_GT(releasesAt, toolchainAt);
  EXPECT_GT(planAt, releasesAt);

  // A new hotfix is published: the list's refresh makes the plan anew.
  releases.publish({{"3.38.6"}, {"3.38.5"}, {"3.35.8"}, {"3.35.7"}});
  state.toolchain().flutterReleasesFamily().invalidate({});
  EXPECT_TRUE(
      waitUntil([&] { return !plan.loading() && hotfixOf(*plan.value()) == "3.35.8"; }, 20000));
  live.settle();
  const std::vector<StringMap> lists = relay->queries("GET /toolchain/flutter-releases");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_FALSE(lists[0].contains("refresh"));
  EXPECT_TRUE(QueryRelay::refreshes(lists[1]));
  EXPECT_EQ(relay->count("GET /toolchain/projects/app/flutter-update-plan"), 2u);

  // The pin moves on: a recheck of the toolchain makes the plan anew too.
  put(live.home() / "projekte" / "app" / ".fvmrc", "{\n  \"flutter\": \"3.38.5\"\n}\n");
  state.projectToolchain().invalidate("app");
  EXPECT_TRUE(
      waitUntil([&] { return !plan.loading() && hotfixOf(*plan.value()) == "3.38.6"; }, 20000));
  live.settle();
  EXPECT_EQ(relay->count("GET /toolchain/projects/app/flutter-update-plan"), 3u);
  EXPECT_EQ(relay->count("GET /toolchain/flutter-releases"), 2u);
}

}  // namespace
}  // namespace anvilo::test
