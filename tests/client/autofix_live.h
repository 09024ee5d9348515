#pragma once

// The repair world against a real backend in the process: a fake flutter
// that fails its build with a Kotlin error while the project pins Kotlin
// 1.7.10 and builds an APK otherwise, a fake pod, the fake keychain tool, the
// fake AI service and a package registry that knows nothing, and a transport
// that relays the client's requests to the backend but can hold a path,
// refuse a request or rewrite an answer, and records what was sent.

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoroTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api.h"
#include "client/client_state.h"
#include "client/http_api_transport.h"
#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/json_utils.h"
#include "support/fake_ai_server.h"
#include "support/fake_http_server.h"
#include "support/fake_tools.h"
#include "support/kotlin_failure.h"
#include "support/live_backend.h"
#include "support/temp_dir.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

// Fails "build" with the control folder's "log" while the Kotlin pin is old
// (or while the control folder holds "fail"), builds an APK otherwise; notes
// every call in "calls".
inline std::string repairFlutter(const std::filesystem::path& control) {
  const std::string dir = control.string();
  return "echo \"$*\" >> '" + dir +
         "/calls'\n"
         "if [ \"$1\" = build ]; then\n"
         "  if [ -f '" +
         dir + "/fail' ] || grep -q \"kotlin_version = '1.7.10'\" android/build.gradle; then\n" +
         "    cat '" + dir +
         "/log' >&2\n"
         "    exit 1\n"
         "  fi\n" +
         std::string(kFakeApkBuild) +
         "fi\n"
         "exit 0\n";
}

// Relays to the live backend's transport. Records "<method> <path>" of every
// request, refuses chosen ones, holds chosen paths until opened, and may
// rewrite answers. The shared part outlives the transport.
class RelayTransport : public ApiTransport {
 public:
  using Rewrite = std::function<Json(const Json& answer)>;

  explicit RelayTransport(ApiTransport& inner)
      : inner_(inner), shared_(std::make_shared<Shared>()) {}

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    std::shared_ptr<Shared> shared = shared_;
    const std::string key = method + " " + path;
    shared->sent.push_back(key);
    shared->bodies.push_back(body.value_or(Json()));
    while (shared->held.contains(key)) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (auto refusal = shared->refusals.find(key); refusal != shared->refusals.end()) {
      throw refusal->second;
    }
    QCoro::Task<Json> request =
        inner_.send(std::move(method), std::move(path), std::move(body), std::move(query));
    Json answer = co_await std::move(request);
    if (auto rewrite = shared->rewrites.find(key); rewrite != shared->rewrites.end()) {
      answer = rewrite->second(answer);
    } else {
      for (const auto& [prefix, change] : shared->prefixRewrites) {
        if (key.starts_with(prefix)) answer = change(answer);
      }
    }
    co_return answer;
  }

  EventSubscription events(EventBroadcaster::Listener listener) override {
    return inner_.events(std::move(listener));
  }

  const std::vector<std::string>& sent() const { return shared_->sent; }
  const std::vector<Json>& bodies() const { return shared_->bodies; }
  // How many requests "<method> <path>" went out.
  size_t count(const std::string& key) const {
    size_t n = 0;
    for (const std::string& line : shared_->sent) n += line == key ? 1 : 0;
    return n;
  }
  // The index of the first request "<method> <path>" at or after `from`, or -1.
  int indexOf(const std::string& key, size_t from = 0) const {
    for (size_t i = from; i < shared_->sent.size(); ++i) {
      if (shared_->sent[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
  void refuse(const std::string& key, ApiException error) {
    shared_->refusals.insert_or_assign(key, std::move(error));
  }
  void allow(const std::string& key) { shared_->refusals.erase(key); }
  void hold(std::string key) { shared_->held.insert(std::move(key)); }
  void open(const std::string& key) { shared_->held.erase(key); }
  void openAll() { shared_->held.clear(); }
  void rewrite(const std::string& key, Rewrite rewrite) {
    shared_->rewrites.insert_or_assign(key, std::move(rewrite));
  }
  // Answers of every request whose "<method> <path>" begins with `prefix`
  // (and has no rewrite of its own) pass through `rewrite`.
  void rewritePrefix(const std::string& prefix, Rewrite rewrite) {
    shared_->prefixRewrites.emplace_back(prefix, std::move(rewrite));
  }

 private:
  struct Shared {
    std::vector<std::string> sent;
    std::vector<Json> bodies;
    std::map<std::string, ApiException> refusals;
    std::set<std::string> held;
    std::map<std::string, Rewrite> rewrites;
    std::vector<std::pair<std::string, Rewrite>> prefixRewrites;
  };

  ApiTransport& inner_;
  std::shared_ptr<Shared> shared_;
};

inline BackendOptions repairBackendOptions(const FakeKeychain& keychain, const FakeAiServer& ai,
                                           const FakeHttpServer& registry) {
  BackendOptions options;
  options.state.securityProgram = keychain.program();
  options.state.origins.anthropicApi = ai.url();
  options.state.origins.pubRegistry = registry.url("");
  return options;
}

// A tool-use answer of the AI service at 2000 input and 250 output tokens.
inline FakeHttpReply aiToolUses(std::vector<Json> uses) {
  return FakeAiServer::message(Json(std::move(uses)), "tool_use", FakeAiServer::usage(2000, 250));
}

// The AI agent's proposal that raises the Kotlin pin of the project.
inline Json aiKotlinProposal(std::string title = "Kotlin anheben (KI)") {
  return FakeAiServer::toolUse(
      "p", "propose_fix",
      Json{{"title", std::move(title)},
           {"cause", "Kotlin 1.7.10 ist zu alt."},
           {"confidence", "high"},
           {"signature", "Kotlin version \\(\\d+\\.\\d+\\.\\d+\\) is lower than"},
           {"commands", Json::array({"pub_get"})},
           {"edits", Json::array({Json{{"path", "android/build.gradle"},
                                       {"search", "'1.7.10'"},
                                       {"replace", "'1.9.24'"}}})}});
}

// Gives every proposal of a run's repair state that has no commands the
// command "flutter pub get", as the package rules propose it: the Kotlin rule
// that these builds meet edits the build script alone.
inline Json withPubGet(const Json& answer) {
  Json changed = answer;
  if (!changed.is_object() || !jsonAt(changed, "fix").is_object()) return changed;
  for (Json& proposal : changed["fix"]["proposals"]) {
    if (proposal.is_object() && jsonAt(proposal, "commands").empty()) {
      proposal["commands"] =
          Json::array({Json{{"label", "pub get"}, {"command", "flutter pub get"}}});
    }
  }
  return changed;
}

class RepairLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    tools.add("flutter", repairFlutter(control.path()));
    tools.add("pod", "exit 0\n");
    control.write("log", std::string(kKotlinFailure));
    prepareLiveBuilds(live, tools, Json{{"analyzeOnProjectSelect", false}});
    addRepairProject("kunde", "Kunde");
  }

  void TearDown() override {
    if (relay) relay->openAll();
    emptyLiveQueue(live);
    spinFor(300);
  }

  // A project with an old Kotlin pin and one APK preset "apk".
  void addRepairProject(const std::string& id, const std::string& name) {
    const std::string folder = "projekte/" + id;
    live.home().write(folder + "/pubspec.yaml", "name: " + id + "\nversion: 1.0.0+1\n");
    live.home().write(folder + "/android/build.gradle", std::string(kOldKotlinScript));
    Json project = {{"id", id},
                    {"name", name},
                    {"path", projectPath(id)},
                    {"presets", Json::array({Json{{"id", "apk"},
                                                  {"name", "Android APK"},
                                                  {"platform", "android"},
                                                  {"outputType", "apk"}}})}};
    ClientResponse stored = live.request("PUT", "/config/projects/" + id, project.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }

  std::string projectPath(const std::string& id = "kunde") const {
    return (live.home() / "projekte" / id).string();
  }
  std::string gradleText(const std::string& id = "kunde") const {
    return readFile(std::filesystem::path(projectPath(id)) / "android/build.gradle");
  }

  // Builds the preset from another client and waits (without the Qt loop)
  // for its end; the run's id.
  std::string buildToEnd(const std::string& projectId = "kunde") {
    const std::string runId = startLivePreset(live, projectId);
    waitForEnd(runId);
    return runId;
  }
  void waitForEnd(const std::string& runId) {
    waitForLiveEnd(live, runId, std::chrono::seconds(60));
  }

  void storeKey() {
    ClientResponse stored =
        live.request("PUT", "/autofix/ai/key", Json{{"key", "sk-ant-fenster-0123456789"}}.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }
  void setSettings(const Json& changes) {
    Json settings = live.request("GET", "/settings").json();
    for (const auto& [key, value] : changes.items()) settings[key] = value;
    ASSERT_EQ(live.request("PUT", "/settings", settings.dump()).status, 200);
  }

  // The client state over the relay, with the mirrors the screens read.
  void loadState() {
    relay = std::make_shared<RelayTransport>(live.transport());
    state = std::make_unique<client::ClientState>(std::make_shared<ApiClient>(relay));
    state->setHomeDirectory(live.home().path().string());
    loadScreenMirrors(*state);
  }

  bool mirrorHas(const std::string& runId, RunStatus status) {
    return mirrorShows(*state, runId, status);
  }
  std::optional<BuildRun> mirrorRun(const std::string& runId) const {
    const BuildRun* run = mirroredRun(*state, runId);
    return run != nullptr ? std::optional<BuildRun>(*run) : std::nullopt;
  }
  Project project(const std::string& id = "kunde") const {
    const Project* found = state->config().state().config.projectById(id);
    return found != nullptr ? *found : Project{};
  }

  TempDir control;
  FakeTools tools;
  FakeKeychain keychain{tools};
  FakeAiServer ai;
  FakeHttpServer registry{[](const FakeHttpRequest&) { return FakeHttpReply::answer(404, "{}"); }};
  LiveBackend live{repairBackendOptions(keychain, ai, registry)};
  std::shared_ptr<RelayTransport> relay;
  std::unique_ptr<client::ClientState> state;
};

}  // namespace anvilo::test
