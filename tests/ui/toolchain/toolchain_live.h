#pragma once

// The toolchain screens against a real backend in the process: Flutter
// projects on disk that pin their versions through fvm and Gradle, fake
// flutter, fvm and java on PATH that answer as the real tools do (a JDK 21
// that Gradle 8.3 cannot run on), and the published release list from a
// fake server on 127.0.0.1.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/json_utils.h"
#include "core/service_origins.h"
#include "models/config_state.h"
#include "models/project.h"
#include "support/environment.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// The releases of the list, newest first, in the published document's shape.
inline std::string releaseList() {
  auto release = [](const char* version, const char* dart, const char* date) {
    return Json{{"hash", std::string("h") + version},
                {"channel", "stable"},
                {"version", version},
                {"dart_sdk_version", dart},
                {"release_date", date},
                {"archive", std::string("stable/macos/flutter_macos_") + version + "-stable.zip"},
                {"sha256", "00"}};
  };
  Json releases = Json::array({release("3.38.5", "3.10.4", "2025-12-11T18:05:24.000Z"),
                               Json{{"hash", "b1"},
                                    {"channel", "beta"},
                                    {"version", "3.39.0-0.1.pre"},
                                    {"release_date", "2025-12-10T10:00:00.000Z"}},
                               release("3.38.4", "3.10.3", "2025-12-03T10:00:00.000Z"),
                               release("3.35.7", "3.9.2", "2025-10-23T10:00:00.000Z"),
                               release("3.35.2", "3.9.0", "2025-08-28T10:00:00.000Z")});
  return Json{{"base_url", "https://storage.googleapis.com/flutter_infra_release/releases"},
              {"current_release", Json{{"beta", "b1"}, {"stable", "h3.38.5"}}},
              {"releases", std::move(releases)}}
      .dump();
}

// flutter: "doctor -v" names a JDK 21 below the test's fake JDK home,
// "pub outdated" prints the control folder's report, everything else
// succeeds. fvm passes "fvm flutter …" on to it. java answers "-version"
// with JDK 21 on standard error; brew installs nothing.
inline void addToolchainFakes(FakeTools& tools, const std::filesystem::path& control,
                              const std::filesystem::path& jdkHome) {
  const std::string dir = control.string();
  tools.add("flutter",
            "if [ \"$1\" = doctor ]; then\n"
            "  echo '[✓] Flutter (Channel stable, 3.35.2, on macOS 15.1 24B83 darwin-arm64)'\n"
            "  echo '[✓] Android toolchain - develop for Android devices (Android SDK version "
            "36.0.0)'\n"
            "  echo '    • Android SDK at /Users/ana/Library/Android/sdk'\n"
            "  echo '    • Java binary at: " +
                jdkHome.string() +
                "/bin/java'\n"
                "  echo '    • Java version OpenJDK Runtime Environment (build "
                "21.0.3+-79915917-b509.11)'\n"
                "  exit 0\n"
                "fi\n"
                "if [ \"$1\" = pub ] && [ \"$2\" = outdated ]; then cat '" +
                dir +
                "/outdated.json'; exit 0; fi\n"
                "if [ \"$1\" = --version ]; then echo 'Flutter 3.35.2 • channel stable'; fi\n"
                "exit 0\n");
  tools.add("fvm",
            "if [ \"$1\" = flutter ]; then shift; exec flutter \"$@\"; fi\n"
            "if [ \"$1\" = --version ]; then echo '3.2.1'; fi\n"
            "exit 0\n");
  tools.add("java",
            "echo 'openjdk version \"21.0.3\" 2024-04-16' >&2\n"
            "echo 'OpenJDK Runtime Environment (build 21.0.3+-79915917-b509.11)' >&2\n"
            "exit 0\n");
  tools.add("brew", "if [ \"$1\" = --prefix ]; then echo /tmp/brew/opt/openjdk@17; fi\nexit 0\n");
  std::filesystem::create_directories(jdkHome / "bin");
  std::ofstream(jdkHome / "release") << "JAVA_VERSION=\"21.0.3\"\n";
}

class ToolchainLive : public ::testing::Test {
 protected:
  ToolchainLive()
      : releases([this](const FakeHttpRequest& request) {
          ++releaseRequests;
          return request.target == kFlutterReleasesPath ? FakeHttpReply::answer(200, releaseList())
                                                        : FakeHttpReply::answer(404, "");
        }) {
    addToolchainFakes(tools, control.path(), jdks.path() / "jdk-21.jdk" / "Contents" / "Home");
    control.write("outdated.json", R"({"packages": []})");
    env.set("PATH", tools.pathWithSystem().c_str());
    env.set("JAVA_HOME", nullptr);
    BackendOptions options;
    options.state.origins.flutterReleaseStorage = releases.url("");
    live = std::make_unique<LiveBackend>(options);
    prepareLiveBuilds(*live, tools, Json{{"analyzeOnProjectSelect", false}});
    state = std::make_unique<client::ClientState>(live->sharedClient());
    settledValue(state->settings().load());
    settledValue(state->buildQueue().load());
    window = std::make_unique<QWidget>();
    window->resize(1100, 900);
    new ToastHost(window.get());
    window->show();
  }

  void TearDown() override {
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
      if (dialog->isVisible()) dialog->reject();
    }
    live->settle();
  }

  // A Flutter project on disk: ".fvmrc" pins 3.35.2; with `android` also the
  // Android part: Gradle 8.3 in the wrapper (too old for AGP 8.7.0 and the
  // JDK 21 of the machine), Kotlin 1.9.0, compileSdk from the Flutter SDK
  // and targetSdk 34.
  std::filesystem::path writeProject(const std::string& name, bool android) {
    const std::filesystem::path folder = projects.path() / name;
    projects.write(name + "/pubspec.yaml",
                   "name: " + name + "\nversion: 1.0.0+1\ndependencies:\n  http: ^0.13.0\n");
    projects.write(name + "/.fvmrc", "{\n  \"flutter\": \"3.35.2\"\n}\n");
    if (!android) return folder;
    projects.write(
        name + "/android/gradle/wrapper/gradle-wrapper.properties",
        "distributionBase=GRADLE_USER_HOME\n"
        "distributionPath=wrapper/dists\n"
        "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.3-all.zip\n"
        "zipStoreBase=GRADLE_USER_HOME\n"
        "zipStorePath=wrapper/dists\n");
    projects.write(name + "/android/settings.gradle",
                   "pluginManagement {\n"
                   "    repositories { google() }\n"
                   "}\n"
                   "plugins {\n"
                   "    id \"dev.flutter.flutter-plugin-loader\" version \"1.0.0\"\n"
                   "    id \"com.android.application\" version \"8.7.0\" apply false\n"
                   "    id \"org.jetbrains.kotlin.android\" version \"1.9.0\" apply false\n"
                   "}\n"
                   "include \":app\"\n");
    projects.write(name + "/android/app/build.gradle",
                   "plugins {\n"
                   "    id \"com.android.application\"\n"
                   "}\n"
                   "android {\n"
                   "    namespace \"de.beispiel." +
                       name +
                       "\"\n"
                       "    compileSdk flutter.compileSdkVersion\n"
                       "    defaultConfig {\n"
                       "        minSdk 21\n"
                       "        targetSdk 34\n"
                       "    }\n"
                       "}\n");
    projects.write(name + "/android/gradle.properties", "org.gradle.jvmargs=-Xmx4G\n");
    return folder;
  }

  // Stores the project in the backend and the client's configuration.
  Project storeProject(const std::string& id, const std::filesystem::path& folder,
                       bool autoHotfix = false) {
    Project project;
    project.id = id;
    project.name = "Kunden-App " + id;
    project.path = folder.string();
    project.flutterVersion = "3.35.2";
    project.autoFlutterHotfix = autoHotfix;
    const ClientResponse answer =
        live->request("PUT", "/config/projects/" + id, project.toJson().dump());
    EXPECT_EQ(answer.status, 200) << answer.text();
    settledValue(state->config().load());
    return project;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The visible widgets of that name below `root`.
  template <typename T = QWidget>
  static std::vector<T*> shownAll(QWidget* root, const char* name) {
    std::vector<T*> found;
    for (T* each : root->findChildren<T*>(QString::fromLatin1(name))) {
      if (each->isVisibleTo(root)) found.push_back(each);
    }
    return found;
  }
  template <typename T = QWidget>
  static T* shown(QWidget* root, const char* name) {
    std::vector<T*> found = shownAll<T>(root, name);
    return found.empty() ? nullptr : found.front();
  }
  // Waits for a visible widget of that name below `root`.
  template <typename T = QWidget>
  static T* await(QWidget* root, const char* name, int timeoutMs = 30000) {
    T* found = nullptr;
    waitUntil([&] { return (found = shown<T>(root, name)) != nullptr; }, timeoutMs);
    return found;
  }

  QDialog* confirmDialog() const {
    for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("confirmDialog"))) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
  // Waits for the confirmation, gives its title and message, and presses
  // its confirm button.
  std::pair<QString, QString> acceptConfirmation() {
    EXPECT_TRUE(waitUntil([&] { return confirmDialog() != nullptr; }));
    QDialog* dialog = confirmDialog();
    if (dialog == nullptr) return {};
    std::pair<QString, QString> texts{
        dialog->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
        dialog->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text()};
    dialog->findChild<QPushButton*>(QStringLiteral("confirmAccept"))->click();
    return texts;
  }
  // The text of the toast showing in `host`'s window, waiting for one.
  static QString toastIn(QWidget* windowWidget) {
    auto* host = windowWidget->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly);
    if (host == nullptr) return {};
    QString text;
    waitUntil([&] {
      QWidget* current = host->currentToast();
      if (current == nullptr) return false;
      text = current->findChild<QLabel*>(QStringLiteral("toastMessage"))->text();
      return true;
    });
    return text;
  }

  // The project as the backend stores it (a default one when unknown).
  Project storedProject(const std::string& id) {
    const AppConfig config = ConfigState::fromJson(live->request("GET", "/config").json()).config;
    for (const Project& each : config.projects) {
      if (each.id == id) return each;
    }
    return {};
  }

  // The runs the backend has, newest first.
  Json runs() { return live->request("GET", "/runs").json(); }

  ScopedEnv env;
  FakeTools tools;
  TempDir control;
  TempDir projects;
  TempDir jdks;
  std::atomic<int> releaseRequests{0};
  FakeHttpServer releases;
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
};

}  // namespace anvilo::test
