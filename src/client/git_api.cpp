/*
 * Turns each git operation into one POST and reads the answer into a record, a list or an
 * optional. Operations answered by an object go through call(), which adds the "/git/" prefix;
 * changes() and localBranches() expect a bare list and use ApiClient::post directly. Both ways
 * build their body with bodyWithPath().
 */
#include "client/git_api.h"

#include <utility>

namespace anvilo::client {

namespace {

// {"path": path} followed by the entries of `fields`, in their order: the
// backend reads keys by name, but logs and tests see the folder first.
Json bodyWithPath(std::string path, Json fields) {
  Json body = Json::object();
  // Set before the loop so that the folder leads: "/p" with {"fetch": true} gives {"path": "/p",
  // "fetch": true}. A "path" among `fields` would replace this value.
  body["path"] = std::move(path);
  for (auto& [key, value] : fields.items()) body[key] = std::move(value);
  return body;
}

}  // namespace

GitApi::GitApi(ApiClient& api) : api_(api) {}

// Not a coroutine itself: it builds address and body at once and hands on the task of postMap,
// which the calling method awaits.
QCoro::Task<Json> GitApi::call(std::string operation, std::string path, Json fields) {
  return api_.postMap("/git/" + operation, bodyWithPath(std::move(path), std::move(fields)));
}

QCoro::Task<GitSyncStatus> GitApi::syncStatus(std::string path, bool fetch) {
  QCoro::Task<Json> request = call("sync-status", std::move(path), Json{{"fetch", fetch}});
  Json answer = co_await std::move(request);
  co_return GitSyncStatus::fromJson(answer);
}

QCoro::Task<GitContext> GitApi::read(std::string path) {
  QCoro::Task<Json> request = call("read", std::move(path));
  Json answer = co_await std::move(request);
  co_return GitContext::fromJson(answer);
}

QCoro::Task<std::vector<GitChange>> GitApi::changes(std::string path) {
  QCoro::Task<Json> request =
      api_.post("/git/changes", bodyWithPath(std::move(path), Json::object()));
  Json answer = co_await std::move(request);
  std::vector<GitChange> changes;
  for (const Json& item : asJsonList(answer)) changes.push_back(GitChange::fromJson(item));
  co_return changes;
}

QCoro::Task<GitSyncResult> GitApi::commitAndPush(std::string message,
                                                 std::vector<std::string> paths, std::string path,
                                                 bool push) {
  Json fields = Json::object();
  // An empty list is still sent, as []; nothing is checked here, since the backend answers a
  // refusal with a result of its own.
  fields["paths"] = std::move(paths);
  fields["message"] = std::move(message);
  fields["push"] = push;
  QCoro::Task<Json> request = call("commit", std::move(path), std::move(fields));
  Json answer = co_await std::move(request);
  co_return GitSyncResult::fromJson(answer);
}

QCoro::Task<GitSyncResult> GitApi::push(std::string path) {
  QCoro::Task<Json> request = call("push", std::move(path));
  Json answer = co_await std::move(request);
  co_return GitSyncResult::fromJson(answer);
}

QCoro::Task<GitSyncResult> GitApi::pull(std::string path) {
  QCoro::Task<Json> request = call("pull", std::move(path));
  Json answer = co_await std::move(request);
  co_return GitSyncResult::fromJson(answer);
}

QCoro::Task<std::vector<std::string>> GitApi::localBranches(std::string path) {
  QCoro::Task<Json> request =
      api_.post("/git/branches", bodyWithPath(std::move(path), Json::object()));
  Json answer = co_await std::move(request);
  co_return jsonStringList(answer);
}

QCoro::Task<std::optional<std::string>> GitApi::remoteUrl(std::string path) {
  QCoro::Task<Json> request = call("remote-url", std::move(path));
  Json answer = co_await std::move(request);
  const Json& url = jsonAt(answer, "url");
  // Tested by type, so null gives nothing, while an empty string is still text and is returned as
  // such.
  if (!url.is_string()) co_return std::nullopt;
  co_return url.get<std::string>();
}

QCoro::Task<std::optional<int64_t>> GitApi::commitsSince(std::string path, std::string commit,
                                                         std::string ref) {
  Json fields = Json::object();
  fields["commit"] = std::move(commit);
  fields["ref"] = std::move(ref);
  QCoro::Task<Json> request = call("commits-since", std::move(path), std::move(fields));
  Json answer = co_await std::move(request);
  const Json& count = jsonAt(answer, "count");
  // Keeps "none" apart from "not counted": {"count": 0} yields 0, {"count": null} yields nullopt.
  if (!count.is_number()) co_return std::nullopt;
  co_return jsonInt(count);
}

}  // namespace anvilo::client
