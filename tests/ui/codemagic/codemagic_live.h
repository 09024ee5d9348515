#pragma once

// The Codemagic dialogs against a real backend: a fake Codemagic on
// 127.0.0.1 that holds the account's apps, the token from the environment,
// real git with a bare origin, and a fake gh on PATH.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "client/client_state.h"
#include "client/settle.h"
#include "core/service_origins.h"
#include "models/config_state.h"
#include "models/project.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/fake_gh.h"
#include "support/fake_tools.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// The remote every test project pushes to, as GitHub names it; pushes go to
// the bare "origin.git" beside the clone.
inline constexpr char kGithubRemote[] = "https://github.com/acme/kundenapp.git";

class CodemagicLive : public ::testing::Test {
 protected:
  // `withToken`: the backend finds the token in the environment.
  explicit CodemagicLive(bool withToken = true) {
    setUpGitRepos(env, repos);
    tools.add("gh", kFakeGhScript);
    std::filesystem::create_directories(tools.binDir() / "hooks");
    env.set("PATH", tools.pathWithSystem().c_str());
    env.set("CM_API_TOKEN", withToken ? std::string(FakeCodemagicApi::kToken).c_str() : nullptr);
    origins.codemagicApi = codemagic.baseUrl();
    origins.codemagicDomain = "127.0.0.1";
    BackendOptions options;
    options.state.origins = origins;
    live = std::make_unique<LiveBackend>(options);
    Json settings = live->request("GET", "/settings").json();
    settings["shellMode"] = "direct";
    EXPECT_EQ(live->request("PUT", "/settings", settings.dump()).status, 200);
    state = std::make_unique<client::ClientState>(live->sharedClient());
    window.resize(1000, 800);
    window.show();
  }

  // The dialogs close while the test's own members (their callbacks') are
  // still there, and no request is left on its way.
  void TearDown() override {
    for (QWidget* dialog : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (dialog->isWindow() && dialog->isVisible()) dialog->close();
    }
    live->settle();
  }

  std::filesystem::path work() const { return repos / "work"; }

  // The project "kundenapp" on the clone, its remote named as on GitHub,
  // stored in the backend and the client's configuration.
  Project storeProject(std::optional<CodemagicLink> link = std::nullopt) {
    sh(work(), std::string("git remote set-url origin ") + kGithubRemote +
                   " && git remote set-url --push origin ../origin.git");
    Project project;
    project.id = "kundenapp";
    project.name = "Kundenapp";
    project.path = work().string();
    project.codemagic = std::move(link);
    const ClientResponse answer =
        live->request("PUT", "/config/projects/" + project.id, dumpJson(project.toJson()));
    EXPECT_EQ(answer.status, 200) << answer.body;
    settledValue(state->config().load());
    return project;
  }

  static Json app(std::string id, std::string name, std::string repository) {
    return Json{{"_id", std::move(id)},
                {"appName", std::move(name)},
                {"repository", Json{{"htmlUrl", std::move(repository)}}}};
  }

  std::optional<Project> storedProject(const std::string& id) {
    const AppConfig config = ConfigState::fromJson(live->request("GET", "/config").json()).config;
    for (const Project& each : config.projects) {
      if (each.id == id) return each;
    }
    return std::nullopt;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  template <typename T = QWidget>
  static T* child(QWidget* root, const char* name) {
    T* found = nullptr;
    waitUntil(
        [&] {
          for (T* each : root->findChildren<T*>(QString::fromLatin1(name))) {
            if (each->isVisibleTo(root)) found = each;
          }
          return found != nullptr;
        },
        10000);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Whether a visible control of that name is there now.
  template <typename T = QWidget>
  static bool shows(QWidget* root, const char* name) {
    for (T* each : root->findChildren<T*>(QString::fromLatin1(name))) {
      if (each->isVisibleTo(root)) return true;
    }
    return false;
  }

  ScopedEnv env;
  TempDir repos;
  FakeTools tools;
  FakeCodemagicApi codemagic;
  ServiceOrigins origins;
  std::unique_ptr<LiveBackend> live;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
};

}  // namespace anvilo::test
