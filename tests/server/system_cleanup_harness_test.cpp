/*
 * Starts the backend as a child process over a temporary home folder and checks its system cleanup
 * through the HTTP API: what a scan lists, how long its result is kept, and which deletions are
 * carried out or refused. Every request needs the port and token of the running harness, so a test
 * fills the home, calls start() and then sends. Where order matters, the tests and the child
 * processes meet through files in the control folder instead of relying on timing. Results are
 * checked both in the answers and on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "core/shell_quote.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/system_home.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The headless backend over a fixture home with one configured project, the
// fake xcrun through --tool, and no SDK from the environment unless a test
// names one.
class SystemCleanupHarness : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> env = {}) {
    xcrun = addFakeXcrun(tools, control.path());
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "FVM_CACHE_PATH"}) {
      // emplace leaves an existing key alone, so an ANDROID_HOME passed in by a test wins over
      // this default.
      env.emplace(name, "");
    }
    harness = std::make_unique<HarnessProcess>(
        home.path(), std::nullopt, env,
        std::vector<std::string>{"--tool", "xcrun=" + xcrun.string()});
    // Changes two fields of the settings just read and sends the whole object back, so the other
    // values stay as the backend reported them.
    Json settings = send("GET", "/settings").json();
    settings["shellMode"] = "direct";
    settings["notifyOnFinish"] = false;
    ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
    // Succeeds as well when a test has already created the folder.
    fs::create_directories(home / "app");
    const Json project{{"id", "app"}, {"name", "App"}, {"path", (home / "app").string()}};
    ASSERT_EQ(send("PUT", "/config/projects/app", project).status, 200);
  }

  // A null body is sent as no content, while an empty object still goes out as "{}"; the deletion
  // without ids depends on that difference.
  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) const {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    return httpRequest(harness->port(), request, 60s);
  }
  // A status other than 200 fails the test with the answer's body but does not end it, since a
  // function that returns a value can't use ASSERT.
  Json json(std::string method, std::string path, const Json& body = nullptr) const {
    const ClientResponse answer = send(std::move(method), std::move(path), body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  // Joins status and message, as in "409 In der Warteschlange läuft etwas.", so one comparison
  // checks both.
  std::string error(std::string method, std::string path, const Json& body = nullptr) const {
    const ClientResponse answer = send(std::move(method), std::move(path), body);
    return std::to_string(answer.status) + " " + answer.json().value("error", "");
  }

  // The query is appended as it stands and must bring its own question mark.
  std::vector<std::string> scanIds(const std::string& query = "") const {
    std::vector<std::string> ids;
    for (const Json& item : json("GET", "/cleanup/system" + query)) ids.push_back(item["id"]);
    return ids;
  }
  static bool has(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  Json removeIds(const Json& ids) const {
    return json("POST", "/cleanup/system/delete", Json{{"ids", ids}});
  }

  // Queues a command job of the project; answers its run id.
  std::string enqueue(const std::string& command) const {
    const Json body{{"projectId", "app"},
                    {"commands", Json::array({Json{{"label", "Probe"}, {"command", command}}})},
                    {"label", "Probe"},
                    {"presetName", "Probe"}};
    const Json run = json("POST", "/builds/commands", body);
    return run.value("id", "");
  }
  // An empty result means that the queue holds no job, neither waiting nor running.
  std::vector<std::string> queueStatuses() const {
    std::vector<std::string> statuses;
    for (const Json& entry : json("GET", "/queue")) statuses.push_back(entry["run"]["status"]);
    return statuses;
  }
  // Waits, without a time being part of what is tested, for a condition that
  // a child process brings about.
  template <typename Test>
  static bool eventually(Test test) {
    // Sleeps up to 1500 times 20 ms, about 30 s plus the time the checks take. The check after the
    // loop catches a condition that came true during the last sleep.
    for (int i = 0; i < 1500; ++i) {
      if (test()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return test();
  }

  TempDir home;
  TempDir control;
  FakeTools tools;
  fs::path xcrun;
  // Declared last and so destroyed first, before the folders and tools the process works with.
  std::unique_ptr<HarnessProcess> harness;
};

TEST_F(SystemCleanupHarness, TheScanIsKeptUntilRefreshedAndDeletionDropsIt) {
  writeSystemHome(home.path());
  writeSystemProject(home.path());
  start();
  const std::vector<std::string> first = scanIds();
  for (const std::string id : {"xcode-derived-data", "simulators-unavailable", "ndk:25.1.8937393",
                               "gradle:8.7", "pub-cache-hosted"}) {
    EXPECT_TRUE(has(first, id)) << id;
  }
  // The configured project's versions count as used.
  for (const Json& item : json("GET", "/cleanup/system")) {
    if (item["id"] == "ndk:25.1.8937393" || item["id"] == "gradle:8.7") {
      EXPECT_EQ(item["recommended"], false) << item.dump();
    }
  }

  // Written after the scan, so it shows whether an answer comes from the kept result or from a new
  // search. The value "true" does not refresh, only "1" does, and it has to be tried first because
  // the refresh makes the folder appear.
  home.write("Library/Android/sdk/ndk/28.0.1/source.properties", std::string(5000, 'x'));
  EXPECT_FALSE(has(scanIds(), "ndk:28.0.1"));
  EXPECT_FALSE(has(scanIds("?refresh=true"), "ndk:28.0.1"));
  EXPECT_TRUE(has(scanIds("?refresh=1"), "ndk:28.0.1"));

  // Connected before the deletion, so that the event it publishes can't be missed.
  auto events =
      WebSocketClient::connect(harness->port(), "/api/v1/events?token=" + harness->token());
  ASSERT_TRUE(events);
  // The same id twice counts once.
  EXPECT_EQ(removeIds(Json::array({"ndk:26.1.10909125", "ndk:26.1.10909125"})),
            (Json{{"errors", Json::array()}}));
  EXPECT_FALSE(fs::exists(home / "Library/Android/sdk/ndk/26.1.10909125"));
  bool published = false;
  // Other events may arrive first, so up to 20 frames are read until the invalidation of the
  // scan's key turns up.
  for (int i = 0; i < 20 && !published; ++i) {
    std::optional<std::string> frame = events->read(5s);
    ASSERT_TRUE(frame);
    std::optional<ApiEvent> event = ApiEvent::decode(*frame);
    published = event && event->topic == "invalidate" && event->data["key"] == "cleanup/system";
  }
  EXPECT_TRUE(published);
  EXPECT_FALSE(has(scanIds(), "ndk:26.1.10909125"));

  // An empty request deletes nothing and still drops the kept scan.
  home.write("Library/Android/sdk/ndk/29.0.1/source.properties", std::string(5000, 'x'));
  // The scan of the check before is kept again and doesn't know the new folder. That it appears
  // below without a refresh proves that the empty request dropped the scan.
  EXPECT_FALSE(has(scanIds(), "ndk:29.0.1"));
  EXPECT_EQ(json("POST", "/cleanup/system/delete", Json::object()),
            (Json{{"errors", Json::array()}}));
  EXPECT_TRUE(has(scanIds(), "ndk:29.0.1"));
  EXPECT_EQ(harness->stop(), 0);
}

TEST_F(SystemCleanupHarness, AStaleSelectionOrAQueuedBuildIsRefusedAndNothingIsDeleted) {
  writeSystemHome(home.path());
  start();
  // No scan has finished yet.
  EXPECT_EQ(
      error("POST", "/cleanup/system/delete", Json{{"ids", Json::array({"ndk:26.1.10909125"})}}),
      "409 Die Suche ist veraltet – bitte neu suchen.");
  ASSERT_TRUE(has(scanIds(), "ndk:26.1.10909125"));
  // One unknown id refuses the whole request: the valid NDK beside it stays on disk.
  EXPECT_EQ(error("POST", "/cleanup/system/delete",
                  Json{{"ids", Json::array({"ndk:26.1.10909125", "ndk:gone"})}}),
            "409 Die Suche ist veraltet – bitte neu suchen.");
  EXPECT_TRUE(fs::exists(home / "Library/Android/sdk/ndk/26.1.10909125"));

  const fs::path gate = control / "gate";
  // Must exist before the job is queued, because the job loops only while it finds this file;
  // otherwise it could finish before the deletion is tried.
  writeFile(gate, "");
  const std::string runId =
      enqueue("while [ -f " + shQuote(gate.string()) + " ]; do sleep 0.02; done");
  ASSERT_FALSE(runId.empty());
  EXPECT_EQ(
      error("POST", "/cleanup/system/delete", Json{{"ids", Json::array({"ndk:26.1.10909125"})}}),
      "409 In der Warteschlange läuft etwas.");
  // Before the scan is looked at: a stale id gets the same answer.
  EXPECT_EQ(error("POST", "/cleanup/system/delete", Json{{"ids", Json::array({"ndk:gone"})}}),
            "409 In der Warteschlange läuft etwas.");
  EXPECT_TRUE(fs::exists(home / "Library/Android/sdk/ndk/26.1.10909125"));
  fs::remove(gate);
  ASSERT_TRUE(eventually([&] { return queueStatuses().empty(); }));
  // Works without another scan, so the refused requests above have left the kept one in place.
  EXPECT_EQ(removeIds(Json::array({"ndk:26.1.10909125"})), (Json{{"errors", Json::array()}}));
  EXPECT_FALSE(fs::exists(home / "Library/Android/sdk/ndk/26.1.10909125"));
}

// A build enqueued while a deletion runs waits for its end, then starts.
TEST_F(SystemCleanupHarness, ABuildEnqueuedDuringADeletionStartsOnlyAfterIt) {
  writeSystemHome(home.path());
  start();
  ASSERT_TRUE(has(scanIds(), "simulators-unavailable"));
  // Set before the deletion starts, so that the deletion is still running when the build is
  // queued.
  writeFile(control / "hold", "");
  // The request is answered only when the deletion ends, so it runs on a thread of its own while
  // this one queues the build.
  std::future<Json> deletion = std::async(
      std::launch::async, [&] { return removeIds(Json::array({"simulators-unavailable"})); });
  ASSERT_TRUE(eventually([&] { return fs::exists(control / "deleting"); }));

  const fs::path marker = control / "marker";
  const std::string deleted = shQuote((control / "deleted").string());
  // The job itself records the order: it writes "after" if the deletion's file exists when it
  // runs, otherwise "during".
  enqueue("if [ -f " + deleted + " ]; then echo after > " + shQuote(marker.string()) +
          "; else echo during > " + shQuote(marker.string()) + "; fi");
  EXPECT_EQ(queueStatuses(), std::vector<std::string>{"queued"});

  fs::remove(control / "hold");
  EXPECT_EQ(deletion.get(), (Json{{"errors", Json::array()}}));
  // The shell creates the marker before echo has written to it, so the test also waits for the job
  // to leave the queue before reading.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && queueStatuses().empty(); }));
  EXPECT_EQ(readFile(marker), "after\n");
  // Only the tool deleted the orphaned simulators; their folders stay.
  for (const std::string& udid : orphanedSimulatorUdids()) {
    EXPECT_TRUE(fs::exists(home / "Library/Developer/CoreSimulator/Devices" / udid));
  }
  // The scan may have called the tool too, so just the last call is compared.
  EXPECT_EQ(tools.calls("xcrun").back(),
            (std::vector<std::string>{"simctl", "delete", "unavailable"}));
}

// A folder reached through a link that leads out of its root stays, and so
// does the home folder when the environment names it as the SDK.
TEST_F(SystemCleanupHarness, LinksOutOfARootAndTheHomeFolderAsSdkAreRefused) {
  TempDir outside;
  outside.write("caches/8.1/lib.jar", std::string(9000, 'x'));
  fs::create_directories(home / ".gradle");
  // .gradle/caches/8.1 looks like a folder in the home but resolves to one in `outside`.
  fs::create_directory_symlink(outside / "caches", home / ".gradle/caches");
  home.write("ndk/25.0.1/source.properties", std::string(5000, 'x'));
  // Makes the home itself the SDK, so home/ndk/25.0.1 is listed as one of its NDKs.
  start({{"ANDROID_HOME", home.path().string()}});
  const std::vector<std::string> ids = scanIds();
  ASSERT_TRUE(has(ids, "gradle:8.1"));
  ASSERT_TRUE(has(ids, "ndk:25.0.1"));

  // In the scan's order: the SDK's items come before Gradle's.
  const std::string outsideLine = " liegt außerhalb der erlaubten Orte";
  // The scan lists both items and the refusal comes with the deletion: status 200 and one error
  // line per item. Each line names the path below the home, not the link's target.
  EXPECT_EQ(
      removeIds(Json::array({"gradle:8.1", "ndk:25.0.1"})),
      (Json{{"errors", Json::array({"NDK 25.0.1: " + (home / "ndk/25.0.1").string() + outsideLine,
                                    "Gradle 8.1: " + (home / ".gradle/caches/8.1").string() +
                                        outsideLine})}}));
  EXPECT_TRUE(fs::exists(outside / "caches/8.1/lib.jar"));
  EXPECT_TRUE(fs::exists(home / "ndk/25.0.1/source.properties"));
}

}  // namespace
}  // namespace anvilo::test
