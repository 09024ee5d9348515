#pragma once

// The clean-up screens' world against a real backend in the process: a fake
// flutter on PATH whose "clean" deletes build/ and .dart_tool/ as the real
// one does (and whose build waits while the folder holds "warten"), Flutter
// project folders on disk with every clean target, projects stored as
// another client stores them, and the client state over a transport the test
// can steer, shown in a window with a toast host.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/client_state.h"
#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/json_utils.h"
#include "support/environment.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/build/build_tab_live.h"
#include "ui/common/snapshot.h"
#include "ui/common/toast_host.h"
#include "ui/common/toast_text.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

inline constexpr std::string_view kCleanFlutter = R"(case "$1" in
  clean)
    rm -rf build .dart_tool
    echo "Deleting build..."
    echo "Deleting .dart_tool..."
    ;;
  build)
    while [ -f warten ]; do sleep 0.05; done
    mkdir -p build/app/outputs/flutter-apk
    echo apk > build/app/outputs/flutter-apk/app-release.apk
    echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
    ;;
esac
exit 0
)";

// What "du -sk" says of a path, in bytes, as the backend measures; 0 when it
// is missing.
inline int64_t duBytes(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return 0;
  const std::string command = "du -sk '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  long long kib = 0;
  if (std::fscanf(pipe, "%lld", &kib) != 1) kib = 0;
  pclose(pipe);
  return int64_t(kib) * 1024;
}

class CleanupLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    live = std::make_unique<LiveBackend>(options());
    ASSERT_TRUE(QCoro::waitFor(live->transport().waitForEvents(10s)));
    tools.add("flutter", kCleanFlutter);
    prepareLiveBuilds(*live, tools, Json{{"analyzeOnProjectSelect", false}});
  }

  void TearDown() override {
    if (transport) transport->openAll();
    if (live) emptyLiveQueue(*live);
    for (QDialog* open : window.findChildren<QDialog*>()) {
      if (open->isVisible()) open->reject();
    }
    spinFor(200);
    if (live) live->settle();
  }

  // What the backend starts with; a test of the machine's caches adds its
  // tools.
  virtual BackendOptions options() { return {}; }

  const TempDir& home() const { return live->home(); }

  // A Flutter project folder below the home with every target but
  // android/.gradle: build/ with an APK and a web build, .dart_tool/ and
  // ios/Pods/, each with some kilobytes so that du counts them apart.
  std::filesystem::path writeFlutterFolder(const std::string& relative, int scale = 1) {
    const auto write = [&](const std::string& file, size_t kib) {
      home().write(relative + "/" + file, std::string(kib * 1024 * size_t(scale), 'x'));
    };
    home().write(relative + "/pubspec.yaml", "name: app\nversion: 1.0.0+1\n");
    write("build/app/outputs/flutter-apk/app-release.apk", 96);
    write("build/app/intermediates/merged.dex", 64);
    write("build/web/main.dart.js", 40);
    home().write(relative + "/build/web/index.html", "<html>web</html>\n");
    write(".dart_tool/flutter_build/kernel.dill", 48);
    home().write(relative + "/.dart_tool/package_config.json", "{}\n");
    write("ios/Pods/Firebase/Firebase.a", 24);
    home().write(relative + "/ios/Podfile.lock", "PODS:\n");
    return home() / relative;
  }

  // Stores a project with the folder as another client stores it.
  void storeProject(const std::string& id, const std::string& name, const std::string& path) {
    const Json project = {{"id", id},
                          {"name", name},
                          {"path", path},
                          {"presets", Json::array({presetJson("apk", "Android APK")})}};
    ClientResponse stored = live->request("PUT", "/config/projects/" + id, project.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }

  // The client state over a steerable transport, its mirrors loaded, and
  // the window with a toast host at `size`.
  void loadState(QSize size = QSize(1200, 900)) {
    transport = std::make_shared<TabTransport>(live->transport());
    state = std::make_unique<client::ClientState>(std::make_shared<ApiClient>(transport));
    state->setHomeDirectory(home().path().string());
    loadScreenMirrors(*state);
    window.resize(size);
    column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    toasts = new ToastHost(&window);
  }

  // Puts `view` into the window and shows it.
  template <typename View>
  View* show(View* view) {
    column->addWidget(view);
    window.show();
    toasts->raise();
    return view;
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  template <typename T>
  T* openDialog() const {
    for (T* dialog : window.findChildren<T*>()) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  // Presses the confirm button of the open confirmation; its title.
  QString acceptConfirmation() {
    QDialog* asked = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      for (QDialog* dialog : window.findChildren<QDialog*>()) {
        if (dialog->isVisible() &&
            dialog->findChild<QPushButton*>(QStringLiteral("confirmAccept"))) {
          asked = dialog;
        }
      }
      return asked != nullptr;
    }));
    if (asked == nullptr) return {};
    const QString title = asked->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text();
    asked->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
    return title;
  }

  QString toastText() const { return shownToastText(toasts); }

  // "snapshots/<name>_light.png" and "…_dark.png" of a view made anew in
  // each scheme (views take their look when they are made): `make` builds
  // it into the frame it is given and returns what to picture once `ready`
  // holds.
  void snapshotEach(const QString& name, QSize size,
                    const std::function<QWidget*(QWidget& frame)>& make,
                    const std::function<bool(QWidget* view)>& ready = {}) {
    inEachScheme([&](const QString& suffix) {
      QWidget frame;
      frame.resize(size);
      new ToastHost(&frame);
      QWidget* view = make(frame);
      frame.show();
      EXPECT_TRUE(waitUntil([&] { return !ready || ready(view); }, 20000)) << name.toStdString();
      live->settle();
      spinFor(150);
      saveSnapshot(*view, name + QStringLiteral("_") + suffix);
      for (QDialog* open : frame.findChildren<QDialog*>()) open->reject();
      spinFor(50);
    });
  }

  // The ids of the runs the backend has, newest first.
  std::vector<Json> backendRuns() {
    std::vector<Json> runs;
    for (const Json& run : live->request("GET", "/runs").json()) runs.push_back(run);
    return runs;
  }

  ScopedEnv env;
  FakeTools tools;
  std::unique_ptr<LiveBackend> live;
  std::shared_ptr<TabTransport> transport;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
  QVBoxLayout* column = nullptr;
  ToastHost* toasts = nullptr;
};

}  // namespace anvilo::test
