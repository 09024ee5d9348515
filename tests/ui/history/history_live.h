#pragma once

// A history screen's world against a real backend: a fake flutter that builds
// an APK (or fails when the project folder holds a file "fail"), two projects,
// the UI side's client state loaded, and a window with a toast host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "client/client_state.h"
#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/common/toast_host.h"
#include "ui/common/toast_text.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

inline constexpr std::string_view kHistoryFlutter = R"(if [ "$1" = build ]; then
  if [ -f fail ]; then
    echo "error: Execution failed for task ':app:assembleRelease'." >&2
    exit 1
  fi
  mkdir -p build/app/outputs/flutter-apk
  echo apk > build/app/outputs/flutter-apk/app-release.apk
  echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
fi
exit 0
)";

class HistoryLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    tools.add("flutter", kHistoryFlutter);
    window.resize(1300, 900);
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
    toasts = new ToastHost(&window);
  }

  void TearDown() override {
    emptyLiveQueue(live);
    // Lets the answers of requests still on their way arrive, so no task is
    // left waiting when the client goes.
    spinFor(300);
  }

  // Direct shell, fakes on PATH, an artifact root, and the projects "kunde"
  // (a preset "apk", a checklist of three, a Play Console address) and
  // "zwei" (no addresses).
  void addProjects() {
    prepareLiveBuilds(live, tools);
    live.home().write("projekte/kunde/pubspec.yaml", "name: kunde\nversion: 1.2.3+4\n");
    live.home().write("projekte/zwei/pubspec.yaml", "name: zwei\nversion: 0.1.0+1\n");
    Json kunde = {
        {"id", "kunde"},
        {"name", "Kunde"},
        {"path", (live.home() / "projekte/kunde").string()},
        {"playConsoleUrl", "https://play.google.com/console/kunde"},
        {"checklistTemplate", Json::array({"Build erfolgreich", "Getestet", "Store geprüft"})},
        {"presets", Json::array({Json{{"id", "apk"},
                                      {"name", "Android APK"},
                                      {"platform", "android"},
                                      {"outputType", "apk"}}})},
    };
    ClientResponse stored = live.request("PUT", "/config/projects/kunde", kunde.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
    Json zwei = {{"id", "zwei"},
                 {"name", "Zwei"},
                 {"path", (live.home() / "projekte/zwei").string()},
                 {"presets", Json::array({Json{{"id", "apk"},
                                               {"name", "Android APK"},
                                               {"platform", "android"},
                                               {"outputType", "apk"}}})}};
    stored = live.request("PUT", "/config/projects/zwei", zwei.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }

  // Starts the preset build of a project from another client and waits
  // (without the Qt loop) for its end; its run id.
  std::string buildPreset(const std::string& projectId) {
    const std::string runId = startLivePreset(live, projectId);
    waitForEnd(runId);
    return runId;
  }

  void waitForEnd(const std::string& runId) {
    waitForLiveEnd(live, runId, std::chrono::seconds(30));
  }

  // Makes the client state and loads what the history reads.
  void loadState() {
    state = std::make_unique<client::ClientState>(live.sharedClient());
    state->setHomeDirectory(live.home().path().string());
    settledValue(state->config().load());
    settledValue(state->runs().load());
    // Events of runs that ended just before may still come in after the load
    // and show an older status for a moment; the tests start from the end.
    EXPECT_TRUE(waitUntil(
        [&] {
          for (const Json& stored : live.request("GET", "/runs").json()) {
            const std::string id = jsonStringOr(jsonAt(stored, "id"), "");
            const std::string status = jsonStringOr(jsonAt(stored, "status"), "");
            bool same = false;
            for (const BuildRun& run : state->runs().state()) {
              if (run.id == id) same = wire(run.status) == status;
            }
            if (!same) return false;
          }
          return true;
        },
        15000));
  }

  bool mirrorHas(const std::string& runId, RunStatus status) {
    return mirrorShows(*state, runId, status);
  }

  const BuildRun* mirrorRun(const std::string& runId) const { return mirroredRun(*state, runId); }

  void show(QWidget* screen) {
    window.layout()->addWidget(screen);
    window.show();
    toasts->raise();
  }

  // The toast showing (waits for one), or an empty text.
  QString toastText() const { return shownToastText(toasts); }

  LiveBackend live;
  FakeTools tools;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
  ToastHost* toasts = nullptr;
};

// A left click as the user makes it: press and release on the widget.
inline void click(QWidget* widget) { leftClick(widget, QPointF(4, 4)); }

}  // namespace anvilo::test
