#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json_utils.h"
#include "models/project.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"

namespace anvilo::test {

// Has a live backend run its commands through the direct shell (the login
// shell would read the real user's profile) and send no desktop
// notifications, as another client would set it.
inline void useDirectShell(LiveBackend& live) {
  Json settings = live.request("GET", "/settings").json();
  settings["shellMode"] = "direct";
  settings["notifyOnFinish"] = false;
  EXPECT_EQ(live.request("PUT", "/settings", settings.dump()).status, 200);
}

// Prepares a live backend for command runs, as another client would: the
// direct shell (the login shell would read the real user's profile), no
// desktop notifications, and a project `id` whose folder exists below the
// test home. Returns the project as stored.
inline Project addLiveProject(LiveBackend& live, const std::string& id = "demo") {
  useDirectShell(live);
  const std::filesystem::path folder = live.home() / "projects" / id;
  std::filesystem::create_directories(folder);
  Project project;
  project.id = id;
  project.name = "Demo";
  project.path = folder.string();
  ClientResponse stored = live.request("PUT", "/config/projects/" + id, project.toJson().dump());
  EXPECT_EQ(stored.status, 200) << stored.text();
  return project;
}

// Prepares a live backend for builds run by fake tools: the direct shell, no
// desktop notifications, the fakes' folder in front of PATH, an artifact root
// below the test home, and `settings` over that.
inline void prepareLiveBuilds(LiveBackend& live, const FakeTools& tools,
                              const Json& settings = Json::object()) {
  Json current = live.request("GET", "/settings").json();
  current["shellMode"] = "direct";
  current["notifyOnFinish"] = false;
  current["extraPath"] = Json::array({tools.binDir().string()});
  for (const auto& [key, value] : settings.items()) current[key] = value;
  ASSERT_EQ(live.request("PUT", "/settings", current.dump()).status, 200);
  const std::string root = (live.home() / "artefakte").string();
  ASSERT_EQ(live.request("PUT", "/config/artifact-root", Json{{"root", root}}.dump()).status, 200);
}

// Gives the backend an upload history of one Google Play upload of the
// project (1 May 2024, 10:00) and restarts it, so that it reads the file.
inline void seedPlayUpload(LiveBackend& live, const std::string& projectId,
                           const std::string& versionName, int64_t buildNumber) {
  writeFile(live.paths().uploadsFile(),
            Json{{"schemaVersion", 1},
                 {"uploads", Json::array({Json{{"projectId", projectId},
                                               {"store", "googlePlay"},
                                               {"uploadedAt", "2024-05-01T10:00:00.000"},
                                               {"versionName", versionName},
                                               {"buildNumber", buildNumber}}})}}
                .dump(2));
  live.restart();
}

// Starts a command run of the project from another client; its run id.
inline std::string startLiveCommands(LiveBackend& live, const std::string& projectId,
                                     const std::string& command,
                                     const std::string& label = "Befehle") {
  Json body = {{"projectId", projectId},
               {"label", label},
               {"presetName", "Eigene Befehle"},
               {"commands", Json::array({Json{{"label", "Schritt"}, {"command", command}}})}};
  ClientResponse started = live.request("POST", "/builds/commands", body.dump());
  EXPECT_EQ(started.status, 200) << started.text();
  return jsonStringOr(jsonAt(started.json(), "id"), "");
}

// The run's status as the backend reports it ("" when it has none).
inline std::string liveRunStatus(LiveBackend& live, const std::string& runId) {
  ClientResponse answer = live.request("GET", "/runs/" + runId);
  if (answer.status != 200) return "";
  return jsonStringOr(jsonAt(answer.json(), "status"), "");
}

// Starts the preset build of a project from another client; its run id.
inline std::string startLivePreset(LiveBackend& live, const std::string& projectId,
                                   const std::string& presetId = "apk") {
  ClientResponse started = live.request(
      "POST", "/builds/preset", Json{{"projectId", projectId}, {"presetId", presetId}}.dump());
  EXPECT_EQ(started.status, 200) << started.text();
  return jsonStringOr(jsonAt(jsonAt(started.json(), "run"), "id"), "");
}

// Waits (without the Qt loop) until the backend reports the run as ended.
inline void waitForLiveEnd(LiveBackend& live, const std::string& runId,
                           std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string status = liveRunStatus(live, runId);
    if (status == "success" || status == "failed" || status == "cancelled") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "run " << runId << " did not end";
}

// Cancels everything and waits (without the Qt loop) until the queue is
// empty, so that no child of one test runs into the next.
inline void emptyLiveQueue(LiveBackend& live) {
  live.request("POST", "/queue/cancel-all");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (live.request("GET", "/queue").json().empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the queue did not empty";
}

}  // namespace anvilo::test
