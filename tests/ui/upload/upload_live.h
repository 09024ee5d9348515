#pragma once

// The upload screens' world against a real backend: the file-backed fake
// keychain, a fake Google Play on 127.0.0.1 that takes an upload, a fake AI
// service, a project "demo" whose folder is a git repository with two
// commits, and one finished build run of it with an AAB on disk, read by the
// client state. A window with a toast host shows the screen under test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "support/fake_ai_server.h"
#include "support/fake_stores.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/shell_run.h"
#include "ui/common/toast_host.h"
#include "ui/common/toast_text.h"
#include "ui/common/ui_wait.h"
#include "ui/theme/theme.h"

namespace anvilo::test {

inline const std::string kPlayEdit = std::string(FakeStores::kEdits) + "/e1";

class UploadLive : public ::testing::Test {
 protected:
  UploadLive() {
    BackendOptions options;
    options.state.securityProgram = keychain.program();
    options.state.origins.googlePlayApi = stores.google.url("");
    options.state.origins.anthropicApi = ai.url();
    live = std::make_unique<LiveBackend>(std::move(options));
  }

  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    prepareLiveBuilds(*live, tools);
    // The icon font, so that the snapshots show the symbols.
    loadFonts();
    window.resize(1300, 900);
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
    toasts = new ToastHost(&window, std::chrono::seconds(60));
    // Google Play takes the bundle into the edit and commits it.
    stores.google.set("POST /upload" + kPlayEdit + "/bundles", 200, R"({"versionCode":42})");
    stores.google.set("PUT " + kPlayEdit + "/tracks/internal", 200, "{}");
    stores.google.set("POST " + kPlayEdit + ":commit", 200, R"({"id":"e1"})");
    // While `playHeld` is set, Google Play answers nothing.
    stores.google.gate([this] {
      while (playHeld) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }

  void TearDown() override {
    playHeld = false;
    for (QDialog* dialog : window.findChildren<QDialog*>()) dialog->hide();
    emptyLiveQueue(*live);
    live->settle();
  }

  std::filesystem::path folder() const { return live->home() / "projekte" / "demo"; }

  // The project as stored by another client: Google Play through the API
  // unless `upload` says otherwise.
  void storeProject(Json upload = Json{{"androidMode", "api"}}) {
    Json project = {{"id", "demo"},
                    {"name", "Demo"},
                    {"path", folder().string()},
                    {"packageName", "com.example.app"},
                    {"upload", std::move(upload)}};
    ClientResponse stored = live->request("PUT", "/config/projects/demo", project.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }

  // The service account in the keychain, saved through the store route.
  void storePlaySecret() {
    const Json body = {
        {"remove", Json::array()},
        {"write", Json{{"play-service-account", Json{{"value", stores.serviceAccount()}}}}}};
    ClientResponse saved = live->request("POST", "/projects/demo/store-secrets/save", body.dump());
    ASSERT_EQ(saved.status, 200) << saved.text();
    ASSERT_TRUE(jsonAt(saved.json(), "error").is_null()) << saved.text();
  }

  void storeAiKey() {
    ClientResponse stored =
        live->request("PUT", "/autofix/ai/key", Json{{"key", "sk-ant-upload-0123456789"}}.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
    ASSERT_EQ(stored.json(), Json::object()) << stored.text();
  }

  // A project folder with two commits, an AAB built into it, and the run
  // that built it; restarts the backend on that history.
  void seedRun(ArtifactType type = ArtifactType::aab,
               const std::string& file = "build/app-release.aab") {
    std::filesystem::create_directories(folder());
    live->home().write("projekte/demo/pubspec.yaml", "name: demo\nversion: 1.2.3+4\n");
    const std::string git = "git -c user.name=Test -c user.email=test@example.com ";
    ASSERT_EQ(runShell("cd '" + folder().string() + "' && git init -q && git add -A && " + git +
                       "commit -qm 'Erste Fassung' && echo neu > start.txt && git add -A && " +
                       git + "commit -qm 'Neue Startseite'")
                  .exitCode,
              0);
    live->home().write("projekte/demo/" + file, "bundle-bytes");
    BuildRun run;
    run.id = "lauf-1";
    run.projectId = "demo";
    run.projectName = "Demo";
    run.presetId = "aab";
    run.presetName = "Android AAB";
    run.startedAt = std::chrono::system_clock::now() - std::chrono::minutes(5);
    run.finishedAt = run.startedAt + std::chrono::seconds(80);
    run.status = RunStatus::success;
    run.exitCode = 0;
    run.commandLine = "flutter build appbundle";
    run.platform = BuildPlatform::android;
    run.versionName = "1.2.3";
    run.buildNumber = 4;
    Artifact artifact;
    artifact.type = type;
    artifact.sourcePath = (folder() / file).string();
    artifact.sizeBytes = 12;
    artifact.source = ArtifactSource::flutterOutput;
    run.artifacts = {artifact};
    std::ofstream out(live->paths().runsFile(), std::ios::trunc);
    out << Json{{"schemaVersion", 1}, {"runs", Json::array({run.toJson()})}}.dump();
    out.close();
    live->restart();
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
  }

  void loadState() {
    state = std::make_unique<client::ClientState>(live->sharedClient());
    state->setHomeDirectory(live->home().path().string());
    settledValue(state->settings().load());
    settledValue(state->config().load());
    settledValue(state->runs().load());
    settledValue(state->buildQueue().load());
  }

  const Project& project() const { return *state->config().state().config.projectById("demo"); }
  const BuildRun& run() const {
    for (const BuildRun& run : state->runs().state()) {
      if (run.id == "lauf-1") return run;
    }
    throw std::logic_error("no fixture run");
  }

  void show(QWidget* screen) {
    window.layout()->addWidget(screen);
    window.show();
    toasts->raise();
  }

  // The text of the toast showing (waits for one), or an empty text.
  QString toastText() const { return shownToastText(toasts, 15000); }

  // The visible control of that name below `root`, else null.
  template <typename T = QWidget>
  static T* visible(QWidget* root, const char* name) {
    for (T* candidate : root->findChildren<T*>(QString::fromLatin1(name))) {
      if (candidate->isVisibleTo(root)) return candidate;
    }
    return nullptr;
  }

  // The open dialog of that type, waiting for it.
  template <typename T>
  T* openDialog() {
    T* found = nullptr;
    waitUntil(
        [&] {
          for (T* dialog : window.findChildren<T*>()) {
            if (dialog->isVisible()) found = dialog;
          }
          return found != nullptr;
        },
        10000);
    return found;
  }

  // Runs of the backend's history of that kind.
  std::vector<Json> runsOfKind(const std::string& kind) {
    std::vector<Json> found;
    for (const Json& stored : live->request("GET", "/runs").json()) {
      if (jsonStringOr(jsonAt(stored, "kind"), "") == kind) found.push_back(stored);
    }
    return found;
  }

  std::atomic<bool> playHeld{false};
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeStores stores;
  FakeAiServer ai;
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
  ToastHost* toasts = nullptr;
};

// A left click as the user makes it: press and release on the widget.
inline void clickOn(QWidget* widget) { leftClick(widget, QPointF(4, 4)); }

}  // namespace anvilo::test
