/*
 * Runs two local HTTP servers over one shared State: one plays the REST API with its token check,
 * the other hands out artefact bytes. Tests fill the State through the add methods while the
 * servers read and change it on their own threads, all under one mutex. A download passes through
 * both servers, as the API only redirects to a storage URL. To act in the middle of one, a test
 * calls holdStorage(), starts the download, then calls awaitHeldStorage() and releaseStorage().
 */
#include "support/fake_codemagic_api.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace anvilo::test {

namespace {

constexpr size_t kPageSize = 30;

FakeHttpReply jsonAnswer(int status, const Json& body) {
  return FakeHttpReply::answer(status, body.dump(), {"Content-Type: application/json"});
}

// Without a "?" find() gives npos, and substr() then keeps the whole target.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The value of a query parameter (no decoding: the fake's own ids need none).
std::optional<std::string> queryValue(const std::string& target, std::string_view name) {
  const size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  const std::string query = target.substr(question + 1);
  size_t start = 0;
  // For "appId=a&skip=30" the first pair ends at 7 and the second starts at 8; that one ends at
  // the size, 15, so start becomes 16 and the loop stops.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    // A pair without "=" is compared whole, since equals is npos; it yields an empty string, while
    // a missing parameter yields nullopt.
    if (pair.substr(0, equals) == name) {
      return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

struct FakeCodemagicApi::State {
  struct Failure {
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  struct Artefact {
    std::string bytes;
    int pieces = 1;
  };

  mutable std::mutex mutex;
  // Signals both ways: to the test that a request is held, and to storage that it may go on.
  std::condition_variable changed;
  std::vector<Json> apps;
  std::vector<Json> builds;  // oldest first
  std::map<std::string, std::string> logs;
  std::map<std::string, Artefact> artefacts;
  std::vector<Failure> failures;
  std::vector<FakeHttpRequest> requests;
  std::string apiBase;
  std::string storageBase;
  // Apps and builds share this counter, so an app created first is "app-1" and the build after it
  // "build-2".
  int nextId = 1;
  // hold is what the test asks for; held is storage's report that a request is now waiting.
  bool hold = false;
  bool held = false;

  FakeHttpReply api(const FakeHttpRequest& request) {
    std::lock_guard lock(mutex);
    // Recorded before any check, so refused requests show up in requests() too.
    requests.push_back(request);
    const std::string path = pathOf(request.target);
    // Set failures come before the token check and the routes, so they also answer requests
    // without a token. When a method and path were added twice, the first entry wins.
    for (const Failure& failure : failures) {
      if (failure.method == request.method && failure.path == path) {
        return FakeHttpReply::answer(failure.status, failure.body);
      }
    }
    if (request.header("x-auth-token") != kToken) {
      return jsonAnswer(403, Json{{"message", "Invalid token"}});
    }
    if (request.method == "GET" && path == "/apps") {
      return jsonAnswer(200, Json{{"applications", apps}});
    }
    if (request.method == "GET" && path.starts_with("/apps/")) {
      const std::string id = path.substr(6);
      for (const Json& app : apps) {
        if (app["_id"] == id) return jsonAnswer(200, Json{{"application", app}});
      }
      return jsonAnswer(404, Json{{"error", "Application not found"}});
    }
    if (request.method == "POST" && (path == "/apps" || path == "/apps/new")) {
      const Json body = Json::parse(request.body, nullptr, false);
      const std::string repository = body.is_object() ? body.value("repositoryUrl", "") : "";
      std::string name = repository.substr(repository.find_last_of('/') + 1);
      if (name.ends_with(".git")) name.resize(name.size() - 4);
      Json app{{"_id", "app-" + std::to_string(nextId++)},
               {"appName", name},
               {"repository", Json{{"htmlUrl", repository}}}};
      apps.push_back(app);
      return jsonAnswer(200, Json{{"_id", app["_id"]}, {"appName", name}});
    }
    if (request.method == "GET" && path == "/builds") {
      const std::string appId = queryValue(request.target, "appId").value_or("");
      const size_t skip = std::stoul(queryValue(request.target, "skip").value_or("0"));
      std::vector<Json> ofApp;
      // builds is kept oldest first, so walking it backwards puts the newest on the first page.
      for (auto build = builds.rbegin(); build != builds.rend(); ++build) {
        if ((*build)["appId"] == appId) ofApp.push_back(*build);
      }
      Json page = Json::array();
      for (size_t i = skip; i < ofApp.size() && i < skip + kPageSize; ++i) page.push_back(ofApp[i]);
      Json answer{{"builds", page}};
      // With 65 builds, skip 0 and 30 name a next page, and skip 60 returns the last five without
      // one. Exactly 30 builds give no link, as 30 < 30 is false, so the link never leads to an
      // empty page.
      if (skip + kPageSize < ofApp.size()) {
        answer["nextPageUrl"] =
            apiBase + "/builds?appId=" + appId + "&skip=" + std::to_string(skip + kPageSize);
      }
      return jsonAnswer(200, answer);
    }
    if (request.method == "POST" && path == "/builds") {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object()) return jsonAnswer(400, Json{{"error", "bad body"}});
      const std::string id = "build-" + std::to_string(nextId++);
      // The index counts the builds of all apps together, starting at 1.
      Json build{{"_id", id},
                 {"appId", body.value("appId", "")},
                 {"fileWorkflowId", body.value("workflowId", "")},
                 {"status", "queued"},
                 {"index", static_cast<int64_t>(builds.size() + 1)}};
      if (body.contains("branch")) build["branch"] = body["branch"];
      if (body.contains("tag")) build["tag"] = body["tag"];
      builds.push_back(build);
      return jsonAnswer(200, Json{{"buildId", id}});
    }
    if (request.method == "POST" && path.starts_with("/builds/") && path.ends_with("/cancel")) {
      // 8 is the length of "/builds/" and 7 that of "/cancel": "/builds/build-2/cancel" has 22
      // characters, which leaves 7 for "build-2".
      const std::string id = path.substr(8, path.size() - 8 - 7);
      for (Json& build : builds) {
        if (build["_id"] == id) {
          build["status"] = "canceled";
          return jsonAnswer(200, Json::object());
        }
      }
      return jsonAnswer(404, Json{{"error", "Build not found"}});
    }
    if (request.method == "GET" && path.starts_with("/builds/")) {
      const std::string id = path.substr(8);
      for (const Json& build : builds) {
        if (build["_id"] == id) return jsonAnswer(200, Json{{"build", build}});
      }
      return jsonAnswer(404, Json{{"error", "Build not found"}});
    }
    if (request.method == "GET" && path.starts_with("/logs/")) {
      // An unknown log, like an unknown artefact below, falls through to the 404 at the end.
      auto log = logs.find(path.substr(6));
      if (log != logs.end()) return FakeHttpReply::answer(200, log->second);
    }
    if (request.method == "GET" && path.starts_with("/artefacts/")) {
      const std::string name = path.substr(11);
      if (artefacts.contains(name)) {
        return FakeHttpReply::answer(302, "", {"Location: " + storageBase + "/blob/" + name});
      }
    }
    return jsonAnswer(404, Json{{"error", "no such path"}});
  }

  FakeHttpReply storage(const FakeHttpRequest& request) {
    std::unique_lock lock(mutex);
    if (hold) {
      // held is set before the notify, so the woken test finds it true. The wait gives the mutex
      // back, which keeps the API and the test's calls working meanwhile. It does block the
      // storage server's only thread, so further storage requests queue behind this one.
      held = true;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold; });
      held = false;
    }
    const std::string path = pathOf(request.target);
    auto artefact = artefacts.find(path.substr(6));
    if (!path.starts_with("/blob/") || artefact == artefacts.end()) {
      return FakeHttpReply::answer(404, "");
    }
    // Storage hosts have no business with the Codemagic token.
    if (!request.header("x-auth-token").empty()) {
      return FakeHttpReply::answer(400, "token sent to storage");
    }
    const std::string& bytes = artefact->second.bytes;
    // Zero or a negative count means one piece, which also keeps the division below from dividing
    // by zero.
    const size_t pieces = static_cast<size_t>(std::max(1, artefact->second.pieces));
    // Rounded up, so the pieces never exceed the count asked for: 10 bytes in 3 pieces give 4, 4
    // and 2. Small contents may come in fewer, as 4 bytes in 3 give 2 and 2. Empty bytes send the
    // head alone.
    const size_t size = (bytes.size() + pieces - 1) / pieces;
    FakeHttpReply reply;
    // The head goes out first with the full length, so a client knows the total before the first
    // bytes arrive.
    reply.pieces.push_back({std::chrono::milliseconds(0),
                            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                                "\r\nContent-Type: application/octet-stream\r\n"
                                "Connection: close\r\n\r\n"});
    for (size_t offset = 0; offset < bytes.size(); offset += size) {
      // Short pauses make a long download of a small file.
      reply.pieces.push_back(
          {std::chrono::milliseconds(pieces > 1 ? 10 : 0), bytes.substr(offset, size)});
    }
    return reply;
  }
};

// The handlers hold their own reference to the State. The ports are known only once both servers
// run, so the base URLs are filled in last, under the lock because the server threads are already
// live.
FakeCodemagicApi::FakeCodemagicApi() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  storage_ = std::make_unique<FakeHttpServer>(
      [state](const FakeHttpRequest& request) { return state->storage(request); });
  api_ = std::make_unique<FakeHttpServer>(
      [state](const FakeHttpRequest& request) { return state->api(request); });
  std::lock_guard lock(state_->mutex);
  state_->apiBase = api_->url("");
  state_->storageBase = storage_->url("", "localhost");
}

FakeCodemagicApi::~FakeCodemagicApi() {
  // Must come first: a held request keeps the storage thread waiting, and the server's destructor
  // joins that thread, so without the release it would hang.
  releaseStorage();
  api_.reset();
  storage_.reset();
}

std::string FakeCodemagicApi::baseUrl() const { return api_->url(""); }

void FakeCodemagicApi::addApp(Json app) {
  std::lock_guard lock(state_->mutex);
  state_->apps.push_back(std::move(app));
}

void FakeCodemagicApi::addBuild(Json build) {
  std::lock_guard lock(state_->mutex);
  state_->builds.push_back(std::move(build));
}

std::string FakeCodemagicApi::addLog(const std::string& name, std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->logs[name] = std::move(text);
  return state_->apiBase + "/logs/" + name;
}

std::string FakeCodemagicApi::addArtefact(const std::string& name, std::string bytes, int pieces) {
  std::lock_guard lock(state_->mutex);
  state_->artefacts[name] = State::Artefact{std::move(bytes), pieces};
  return state_->apiBase + "/artefacts/" + name;
}

void FakeCodemagicApi::failWith(std::string method, std::string path, int status,
                                std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->failures.push_back({std::move(method), std::move(path), status, std::move(body)});
}

void FakeCodemagicApi::holdStorage() {
  std::lock_guard lock(state_->mutex);
  state_->hold = true;
}

bool FakeCodemagicApi::awaitHeldStorage() {
  std::unique_lock lock(state_->mutex);
  // wait_for() returns the condition's value, so a request that is already held gives true at once
  // and a timeout gives false.
  return state_->changed.wait_for(lock, std::chrono::seconds(30), [this] { return state_->held; });
}

void FakeCodemagicApi::releaseStorage() {
  std::lock_guard lock(state_->mutex);
  state_->hold = false;
  state_->changed.notify_all();
}

std::vector<FakeHttpRequest> FakeCodemagicApi::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<FakeHttpRequest> FakeCodemagicApi::storageRequests() const {
  // The server records a request before the handler can hold it back, so a held download is
  // already in this list.
  return storage_->requests();
}

// Searches from the newest request back. A matching request whose body is not JSON gives a
// discarded value, not null.
Json FakeCodemagicApi::lastBody(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  for (auto request = state_->requests.rbegin(); request != state_->requests.rend(); ++request) {
    if (request->method == method && pathOf(request->target) == path) {
      return Json::parse(request->body, nullptr, false);
    }
  }
  return nullptr;
}

}  // namespace anvilo::test
