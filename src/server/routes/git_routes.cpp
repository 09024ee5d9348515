/*
 * Each route turns a POST body into one GitService call and the result into JSON. A handler reads
 * its fields first, then takes its own GitService, waits for the call and converts what comes
 * back. Fields that are missing or mistyped therefore fail before git is asked. Results with a
 * `toJson` go out as they are, while optional ones are spelled out here, mostly as a key holding
 * null.
 */
#include "server/routes/git_routes.h"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_utils.h"
#include "server/api_router.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Answer = asio::awaitable<std::optional<Json>>;

fs::path folderOf(const ApiRequest& request) { return request.pathField("path"); }

// Starts from an explicit array: a default Json is null and would stay null for an empty vector,
// where clients expect [].
Json jsonOfTexts(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// The string elements of the list; anything else is dropped.
std::vector<std::string> textsOf(const std::optional<Json>& list) {
  std::vector<std::string> texts;
  // A missing list and a list without texts both end as an empty vector; ["a.txt", 3] ends as just
  // "a.txt".
  if (!list) return texts;
  for (const Json& element : *list) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace

void registerGitRoutes(ApiRouter& router, BackendState& state) {
  // The handlers run long after this function has returned, so each captures a copy of this
  // pointer. The capture lives in the closure, not in the coroutine's frame, and the handlers use
  // it only before their first co_await.
  BackendState* container = &state;

  // The request is taken by value, so it belongs to the coroutine's frame and outlasts the
  // caller's own object.
  router.post("/git/read", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    // A local of the coroutine, so the service is still alive when the handler resumes after the
    // wait.
    const GitService git = container->gitService();
    const GitContext context = co_await git.read(folder);
    co_return context.toJson();
  });

  router.post("/git/branches", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    const GitService git = container->gitService();
    const std::vector<std::string> branches = co_await git.localBranches(folder);
    co_return jsonOfTexts(branches);
  });

  router.post("/git/changes", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    const GitService git = container->gitService();
    const std::vector<GitChange> changes = co_await git.changes(folder);
    Json list = Json::array();
    for (const GitChange& change : changes) list.push_back(change.toJson());
    co_return list;
  });

  router.post("/git/sync-status", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    // Off unless asked for, so a plain status request passes false and leaves fetching to the
    // clients that want it.
    const bool fetch = request.optional<bool>("fetch").value_or(false);
    const GitService git = container->gitService();
    const GitSyncStatus status = co_await git.syncStatus(folder, fetch);
    co_return status.toJson();
  });

  router.post("/git/pull", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    const GitService git = container->gitService();
    const GitSyncResult result = co_await git.pull(folder);
    co_return result.toJson();
  });

  router.post("/git/push", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    const GitService git = container->gitService();
    const GitSyncResult result = co_await git.push(folder);
    co_return result.toJson();
  });

  router.post("/git/commit", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    // Elements that are not texts are dropped without an error, so the service may receive fewer
    // paths than the client sent.
    std::vector<std::string> paths = textsOf(request.optional<JsonList>("paths"));
    std::string message = request.field<std::string>("message");
    // Unlike "fetch" above, this is on by default: a client that wants only the commit has to send
    // false.
    const bool push = request.optional<bool>("push").value_or(true);
    const GitService git = container->gitService();
    const GitSyncResult result =
        co_await git.commitAndPush(folder, std::move(paths), std::move(message), push);
    co_return result.toJson();
  });

  router.post("/git/checkout", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    std::string branch = request.field<std::string>("branch");
    const GitService git = container->gitService();
    const CheckoutResult result = co_await git.checkout(folder, std::move(branch));
    co_return result.toJson();
  });

  router.post("/git/remote-status", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    std::string branch = request.field<std::string>("branch");
    const GitService git = container->gitService();
    const std::optional<GitRemoteStatus> status =
        co_await git.remoteStatus(folder, std::move(branch));
    // No status is answered as {} without either key, unlike the routes below, which keep their
    // key and set it to null.
    if (!status) co_return Json::object();
    co_return Json{{"onRemote", status->onRemote}, {"ahead", status->ahead}};
  });

  router.post("/git/commits-since", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    std::string commit = request.field<std::string>("commit");
    std::string ref = request.optional<std::string>("ref").value_or("HEAD");
    const GitService git = container->gitService();
    const std::optional<int64_t> count =
        co_await git.commitsSince(folder, std::move(commit), std::move(ref));
    // The key starts as null and is replaced only by a real count, so a client can tell 0 commits
    // from no count at all.
    Json answer{{"count", nullptr}};
    if (count) answer["count"] = *count;
    co_return answer;
  });

  router.post("/git/commits-between", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    // Stays empty when absent and is handed on that way; only the end of the range falls back to
    // "HEAD".
    std::optional<std::string> from = request.optional<std::string>("from");
    std::string to = request.optional<std::string>("to").value_or("HEAD");
    const int64_t max = request.optional<int64_t>("max").value_or(50);
    const GitService git = container->gitService();
    const std::vector<std::string> commits =
        co_await git.commitsBetween(folder, std::move(from), std::move(to), max);
    co_return jsonOfTexts(commits);
  });

  router.post("/git/remote-url", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    const GitService git = container->gitService();
    const std::optional<std::string> url = co_await git.remoteUrl(folder);
    // Having no URL is a normal answer here, {"url": null}, and not a failed request.
    Json answer{{"url", nullptr}};
    if (url) answer["url"] = *url;
    co_return answer;
  });

  router.post("/git/repo-root", [container](ApiRequest request) -> Answer {
    const fs::path folder = folderOf(request);
    const GitService git = container->gitService();
    const std::optional<std::string> root = co_await git.repoRoot(folder);
    Json answer{{"root", nullptr}};
    if (root) answer["root"] = *root;
    co_return answer;
  });
}

}  // namespace anvilo
