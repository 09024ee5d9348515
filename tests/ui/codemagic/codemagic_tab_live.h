#pragma once

// The Codemagic screens against a real backend in the process: the fake
// Codemagic API on 127.0.0.1 (with its storage host), the fake keychain
// (holding the fake's token unless a test says otherwise), a fake "open" on
// PATH that records its arguments, and a project in a real git clone with a
// bare origin. The client state goes through a relay that counts requests.

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/autofix_live.h"
#include "client/client_state.h"
#include "client/live_mirrors.h"
#include "services/codemagic/codemagic_token_store.h"
#include "support/environment.h"
#include "support/fake_codemagic_api.h"
#include "support/fake_tools.h"
#include "support/git_repos.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/toast_host.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// The environment comes first: the backend reads PATH and git's settings
// when it starts.
struct CodemagicTabEnvironment {
  CodemagicTabEnvironment() {
    setUpGitRepos(env, repos);
    env.set("CM_API_TOKEN", nullptr);
    tools.add("open", "exit 0\n");
    env.set("PATH", tools.pathWithSystem().c_str());
  }

  ScopedEnv env;
  TempDir repos;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeCodemagicApi fake;
};

inline BackendOptions codemagicTabBackendOptions(const CodemagicTabEnvironment& world) {
  BackendOptions options;
  options.state.securityProgram = world.keychain.program();
  options.state.origins.codemagicApi = world.fake.baseUrl();
  options.state.origins.codemagicDomain = "127.0.0.1";
  return options;
}

class CodemagicTabLive : public ::testing::Test, protected CodemagicTabEnvironment {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
  }

  void TearDown() override {
    if (relay) relay->openAll();
    if (state) live.settle();
    window.reset();
    if (state) live.settle();
  }

  void storeToken() {
    keychain.put({CodemagicTokenStore::serviceName(), std::string(CodemagicTokenStore::kAccount),
                  std::string(CodemagicTokenStore::kLabel), std::string(FakeCodemagicApi::kToken)});
  }

  // The clone "work" as project "demo" on "main", linked to the fake's
  // "app-1" when `linked`.
  Project storeProject(bool linked, std::optional<std::string> branch = std::string("main")) {
    Project project;
    project.id = "demo";
    project.name = "Demo";
    project.path = (repos / "work").string();
    project.gitBranch = std::move(branch);
    if (linked) project.codemagic = CodemagicLink{.appId = "app-1", .appName = "Demo-App"};
    ClientResponse stored = live.request("PUT", "/config/projects/demo", project.toJson().dump());
    EXPECT_EQ(stored.status, 200) << stored.text();
    return project;
  }

  void commitFile(const std::string& name, const std::string& content) {
    repos.write("work/" + name, content);
    sh(repos / "work", "git add -A && git commit -q -m Datei && git push -q origin main");
  }

  // The client state over the relay with the screens' mirrors; "demo"
  // selected.
  void loadState() {
    relay = std::make_shared<RelayTransport>(live.transport());
    state = std::make_unique<client::ClientState>(std::make_shared<ApiClient>(relay));
    state->setHomeDirectory(repos.path().string());
    loadScreenMirrors(*state);
    ASSERT_TRUE(waitUntil([&] { return state->config().state().config.projectById("demo"); }));
    state->selection().setSelectedProjectId("demo");
  }

  // A shown window with a toast host; `screen` fills it.
  void show(QWidget* screen, QSize size = QSize(1280, 820)) {
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("window"));
    window->resize(size);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(screen);
    new ToastHost(window.get());
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  }

  // The shown control of that name, else any: views replaced on a reload
  // linger hidden until their deletion.
  template <typename T = QWidget>
  T* find(const char* name) const {
    if (!window) return nullptr;
    const QList<T*> all = window->findChildren<T*>(QString::fromLatin1(name));
    for (T* each : all) {
      if (each->isVisible()) return each;
    }
    return all.isEmpty() ? nullptr : all.front();
  }
  bool shown(const char* name) const {
    QWidget* widget = find(name);
    return widget != nullptr && widget->isVisible();
  }

  LiveBackend live{codemagicTabBackendOptions(*this)};
  std::shared_ptr<RelayTransport> relay;
  std::unique_ptr<client::ClientState> state;
  std::unique_ptr<QWidget> window;
};

}  // namespace anvilo::test
