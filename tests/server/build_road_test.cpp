// The whole road of a build through the headless backend: configured and
// started over the API, run by a fake flutter, followed on the event socket,
// and found again in the history, the log and the artifact folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "support/fake_tools.h"
#include "support/harness_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace anvilo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLines = 2500;

// A flutter that builds an APK: many lines (some coloured, some on standard
// error), then the file at the place flutter puts it.
constexpr std::string_view kFakeFlutter = R"(if [ "$1" = build ]; then
  i=1
  while [ $i -le 2500 ]; do
    if [ $((i % 500)) -eq 0 ]; then
      printf '\033[33mWarnung %d\033[0m\n' $i >&2
    else
      echo "Zeile $i"
    fi
    i=$((i + 1))
  done
  mkdir -p build/app/outputs/flutter-apk
  echo apk > build/app/outputs/flutter-apk/app-release.apk
  echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
fi
exit 0
)";

class BuildRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.add("flutter", kFakeFlutter);
    project = (home / "kunde").string();
    home.write("kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    harness = std::make_unique<HarnessProcess>(home.path());
  }

  ClientResponse send(std::string method, std::string path, const Json& body = nullptr) {
    ClientRequest request{
        std::move(method), "/api/v1" + path, {}, body.is_null() ? "" : body.dump()};
    request.bearer(harness->token());
    return httpRequest(harness->port(), request);
  }

  fs::path supportDir() const { return home / "Library" / "Application Support" / "com.qv.anvilo"; }

  TempDir home;
  FakeTools tools;
  std::string project;
  std::unique_ptr<HarnessProcess> harness;
};

TEST_F(BuildRoad, APresetBuildArrivesAsEventsHistoryLogAndArtifacts) {
  Json settings = send("GET", "/settings").json();
  settings["shellMode"] = "direct";
  settings["extraPath"] = Json::array({tools.binDir().string()});
  settings["notifyOnFinish"] = false;
  ASSERT_EQ(send("PUT", "/settings", settings).status, 200);
  const std::string artifactRoot = (home / "artefakte").string();
  ASSERT_EQ(send("PUT", "/config/artifact-root", Json{{"root", artifactRoot}}).status, 200);
  Json projectJson = {
      {"id", "kunde"},
      {"name", "Kunde"},
      {"path", project},
      {"presets", Json::array({Json{{"id", "apk"},
                                    {"name", "Android APK"},
                                    {"platform", "android"},
                                    {"outputType", "apk"}}})},
  };
  ASSERT_EQ(send("PUT", "/config/projects/kunde", projectJson).status, 200);

  auto events =
      WebSocketClient::connect(harness->port(), "/api/v1/events?token=" + harness->token());
  ASSERT_TRUE(events);
  ClientResponse started =
      send("POST", "/builds/preset", Json{{"projectId", "kunde"}, {"presetId", "apk"}});
  ASSERT_EQ(started.status, 200) << started.body;
  Json start = started.json();
  ASSERT_TRUE(start["skipped"].is_null()) << start.dump();
  const std::string runId = start["run"]["id"].get<std::string>();
  EXPECT_EQ(start["run"]["status"], "queued");
  EXPECT_EQ(start["run"]["versionName"], "1.2.3");
  EXPECT_EQ(start["run"]["buildNumber"], 4);

  // Follow the events until the queue is empty again after the run ended.
  std::vector<std::string> statuses;
  std::vector<std::string> order;  // "log" / "run" / "queue" of this run, as they came
  uint64_t nextStart = 0;
  std::vector<Json> lines;
  bool finished = false;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> frame = events->read(5s);
    ASSERT_TRUE(frame) << "no event for 5 s";
    std::optional<ApiEvent> event = ApiEvent::decode(*frame);
    ASSERT_TRUE(event);
    if (event->topic == "log" && event->data["runId"] == runId) {
      EXPECT_EQ(event->data["start"].get<uint64_t>(), nextStart) << "no gap, no overlap";
      for (const Json& line : event->data["lines"]) lines.push_back(line);
      nextStart += event->data["lines"].size();
      order.push_back("log");
    } else if (event->topic == "run" && event->data["id"] == runId) {
      const std::string status = event->data["status"].get<std::string>();
      if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
      order.push_back("run");
      if (status == "success" || status == "failed") finished = true;
    } else if (event->topic == "queue") {
      order.push_back("queue");
      if (finished && event->data.empty()) break;
    }
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "success"}));
  EXPECT_EQ(order.back(), "queue");
  // The last log lines came before the queue event that ends the run.
  auto lastLog = std::find(order.rbegin(), order.rend(), "log");
  EXPECT_NE(lastLog, order.rend());

  // Every line of the fake flutter, in order on its stream (the two pipes are
  // read side by side, so only each stream keeps its own order), without
  // colours.
  std::vector<std::string> out;
  std::vector<std::string> err;
  for (const Json& line : lines) {
    if (line["s"] == "out") out.push_back(line["x"].get<std::string>());
    if (line["s"] == "err") err.push_back(line["x"].get<std::string>());
  }
  std::vector<std::string> expectedOut;
  std::vector<std::string> expectedErr;
  for (int i = 1; i <= kLines; ++i) {
    if (i % 500 == 0) {
      expectedErr.push_back("Warnung " + std::to_string(i));
    } else {
      expectedOut.push_back("Zeile " + std::to_string(i));
    }
  }
  expectedOut.push_back("Built build/app/outputs/flutter-apk/app-release.apk (1MB).");
  EXPECT_EQ(out, expectedOut);
  EXPECT_EQ(err, expectedErr);

  // The history, the log and the artifacts.
  Json run = send("GET", "/runs/" + runId).json();
  EXPECT_EQ(run["status"], "success");
  EXPECT_EQ(run["exitCode"], 0);
  ASSERT_EQ(run["artifacts"].size(), 1u) << run.dump();
  const std::string stored = run["artifacts"][0]["storedPath"].get<std::string>();
  EXPECT_TRUE(stored.starts_with(artifactRoot)) << stored;
  EXPECT_EQ(readFile(stored), "apk\n");
  const fs::path runFolder = run["artifactDir"].get<std::string>();
  Json meta = Json::parse(readFile(runFolder / "meta.json"));
  EXPECT_EQ(meta["status"], "success");
  EXPECT_TRUE(fs::exists(runFolder / "build.log"));

  Json log = send("GET", "/runs/" + runId + "/log").json();
  EXPECT_EQ(log["total"].get<uint64_t>(), nextStart);
  EXPECT_EQ(log["dropped"], 0);

  // Saved at once when the run ended, not only after the delay: the write on
  // the blocking pool lands well within the delay's 800 ms.
  const std::filesystem::path historyFile = supportDir() / "runs.json";
  Json history = Json::object();
  const auto savedBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (true) {
    if (std::filesystem::exists(historyFile)) {
      history = Json::parse(readFile(historyFile));
      if (!history["runs"].empty() && history["runs"][0]["status"] == "success") break;
    }
    if (std::chrono::steady_clock::now() > savedBy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(history["runs"].empty());
  EXPECT_EQ(history["runs"][0]["id"], runId);
  EXPECT_EQ(history["runs"][0]["status"], "success");

  // A restarted backend finds the run again, with its log from the file.
  harness.reset();
  harness = std::make_unique<HarnessProcess>(home.path());
  Json again = send("GET", "/runs/" + runId).json();
  EXPECT_EQ(again["status"], "success");
  Json fileLog = send("GET", "/runs/" + runId + "/log").json();
  EXPECT_EQ(fileLog["total"].get<uint64_t>(), nextStart);
  EXPECT_EQ(fileLog["lines"].size(), nextStart);
}

}  // namespace
}  // namespace anvilo::test
