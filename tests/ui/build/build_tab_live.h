#pragma once

// The build tab's world against a real backend in the process: a fake flutter
// on PATH that builds an APK or a web app (and waits half a minute first while
// the project folder holds a file "langsam"), projects written as another
// client writes them, the client state over a transport the test steers, and
// the tab in a window with a toast host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "client/client_state.h"
#include "client/http_api_transport.h"
#include "client/live_mirrors.h"
#include "client/live_project.h"
#include "client/settle.h"
#include "core/json_utils.h"
#include "support/fake_tools.h"
#include "support/live_backend.h"
#include "ui/build/build_tab.h"
#include "ui/common/toast_host.h"
#include "ui/common/toast_text.h"
#include "ui/common/ui_wait.h"

namespace anvilo::test {

inline constexpr std::string_view kTabFlutter = R"(if [ "$1" = build ]; then
  echo "Zeile eins"
  echo "Zeile zwei"
  if [ -f langsam ]; then sleep 30; fi
  if [ "$2" = web ]; then
    mkdir -p build/web
    echo web > build/web/index.html
  else
    mkdir -p build/app/outputs/flutter-apk
    echo apk > build/app/outputs/flutter-apk/app-release.apk
    echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
  fi
fi
exit 0
)";

// Passes every request on to the live backend's transport, but records the
// bodies of POST "/builds", refuses chosen requests, holds chosen paths until
// the test opens them, and may rewrite an answer. The shared part outlives the
// transport, so a request still on its way never reads a freed transport.
class TabTransport : public ApiTransport {
 public:
  using Rewrite = std::function<Json(const Json& answer)>;

  explicit TabTransport(ApiTransport& inner) : inner_(inner), shared_(std::make_shared<Shared>()) {}

  QCoro::Task<Json> send(std::string method, std::string path, std::optional<Json> body,
                         StringMap query) override {
    std::shared_ptr<Shared> shared = shared_;
    const std::string key = keyOf(method, path);
    if (isStart(key)) shared->starts.push_back(body.value_or(Json()));
    while (shared->held.contains(path)) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (auto refusal = shared->refusals.find(key); refusal != shared->refusals.end()) {
      throw refusal->second;
    }
    QCoro::Task<Json> request =
        inner_.send(std::move(method), std::move(path), std::move(body), std::move(query));
    Json answer = co_await std::move(request);
    if (auto rewrite = shared->rewrites.find(key); rewrite != shared->rewrites.end()) {
      answer = rewrite->second(answer);
    }
    co_return answer;
  }

  EventSubscription events(EventBroadcaster::Listener listener) override {
    return inner_.events(std::move(listener));
  }

  // The bodies of POST "/builds", oldest first.
  const std::vector<Json>& starts() const { return shared_->starts; }
  // Requests "<method> <path>" fail with `error` from now on.
  void refuse(const std::string& method, const std::string& path, ApiException error) {
    shared_->refusals.insert_or_assign(keyOf(method, path), std::move(error));
  }
  // Requests of this path wait until open(path).
  void hold(std::string path) { shared_->held.insert(std::move(path)); }
  void open(const std::string& path) { shared_->held.erase(path); }
  void openAll() { shared_->held.clear(); }
  // Answers of "<method> <path>" pass through `rewrite`.
  void rewrite(const std::string& method, const std::string& path, Rewrite rewrite) {
    shared_->rewrites.insert_or_assign(keyOf(method, path), std::move(rewrite));
  }

 private:
  struct Shared {
    std::vector<Json> starts;
    std::map<std::string, ApiException> refusals;
    std::set<std::string> held;
    std::map<std::string, Rewrite> rewrites;
  };

  static std::string keyOf(const std::string& method, const std::string& path) {
    return method + " " + path;
  }
  static bool isStart(const std::string& key) { return key == "POST /builds"; }

  ApiTransport& inner_;
  std::shared_ptr<Shared> shared_;
};

// A preset as the configuration stores it.
inline Json presetJson(const std::string& id, const std::string& name,
                       const std::string& platform = "android", Json extra = Json::object()) {
  Json preset = {{"id", id}, {"name", name}, {"platform", platform}};
  preset["outputType"] = platform == "web" ? "web" : "apk";
  for (const auto& [key, value] : extra.items()) preset[key] = value;
  return preset;
}

class BuildTabLive : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(QCoro::waitFor(live.transport().waitForEvents(10s)));
    prepareBackend();
  }

  void TearDown() override {
    if (transport) transport->openAll();
    emptyLiveQueue(live);
    // Lets the answers of requests still on their way arrive, so no task is
    // left waiting when the client goes.
    spinFor(400);
  }

  // Direct shell, fakes on PATH, no analysis on selection, an artifact root.
  void prepareBackend() {
    tools.add("flutter", kTabFlutter);
    prepareLiveBuilds(live, tools, Json{{"analyzeOnProjectSelect", false}});
  }

  // Writes the project's folder with a pubspec (unless `version` is empty)
  // and stores the project as another client would.
  void addProject(const std::string& id, const std::string& name, const std::string& version,
                  Json presets, Json extra = Json::object()) {
    const std::string folder = "projekte/" + id;
    if (!version.empty()) {
      live.home().write(folder + "/pubspec.yaml", "name: " + id + "\nversion: " + version + "\n");
    }
    Json project = {{"id", id},
                    {"name", name},
                    {"path", (live.home() / folder).string()},
                    {"presets", std::move(presets)}};
    for (const auto& [key, value] : extra.items()) project[key] = value;
    storeProject(project);
  }

  void storeProject(const Json& project) {
    const std::string id = jsonStringOr(jsonAt(project, "id"), "");
    ClientResponse stored = live.request("PUT", "/config/projects/" + id, project.dump());
    ASSERT_EQ(stored.status, 200) << stored.text();
  }

  std::string projectPath(const std::string& id) const {
    return (live.home() / "projekte" / id).string();
  }

  // Makes the client state over the steered transport and loads what the
  // tab reads.
  void loadState() {
    transport = std::make_shared<TabTransport>(live.transport());
    state = std::make_unique<client::ClientState>(std::make_shared<ApiClient>(transport));
    state->setHomeDirectory(live.home().path().string());
    loadScreenMirrors(*state);
  }

  void showTab(BuildTabServices services = {}) {
    window.resize(1300, 900);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    tab = new BuildTab(*state, std::move(services));
    column->addWidget(tab);
    toasts = new ToastHost(&window);
    window.show();
    toasts->raise();
  }

  // Selects the project and waits until the tab has prepared it.
  bool select(const std::string& id) {
    state->selection().setSelectedProjectId(id);
    return waitUntil([&] { return !tab->preparing(); }, 10000);
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return tab->findChild<T*>(QString::fromLatin1(name));
  }
  template <typename T>
  T* dialog() const {
    return window.findChild<T*>();
  }

  // Replaces a form field's text as the user does (the edit signals fire).
  static void type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    if (text.isEmpty()) {
      edit->del();
    } else {
      edit->insert(text);
    }
  }

  // The toast showing (waits for one), or an empty text.
  QString toastText() const { return shownToastText(toasts); }

  // Waits for the next POST "/builds" after `before` of them; its body.
  std::optional<Json> nextStart(size_t before, int timeoutMs = 15000) const {
    if (!waitUntil([&] { return transport->starts().size() > before; }, timeoutMs)) {
      return std::nullopt;
    }
    return transport->starts()[before];
  }

  LiveBackend live;
  FakeTools tools;
  std::shared_ptr<TabTransport> transport;
  std::unique_ptr<client::ClientState> state;
  QWidget window;
  BuildTab* tab = nullptr;
  ToastHost* toasts = nullptr;
};

// A left click as the user makes it, at the middle of `widget`.
inline void clickCenter(QWidget* widget) { leftClick(widget, QRectF(widget->rect()).center()); }

}  // namespace anvilo::test
