#pragma once

#include <QCoroTask>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "core/json_utils.h"
#include "models/git.h"

namespace anvilo::client {

// The git operations on a project folder, carried out by the backend: each one
// posts to "/git/<operation>" an object whose first entry is "path" (the
// folder) and reads the answer into the records of models/git. Stateless; the
// client must outlive it. Failures reach the caller as ApiException. UI
// thread only.
class GitApi {
 public:
  explicit GitApi(ApiClient& api);

  // The checked-out branch against its upstream; with `fetch` the backend
  // fetches first.
  QCoro::Task<GitSyncStatus> syncStatus(std::string path, bool fetch);
  // Branch, commit and dirtiness of the folder (the default context for a
  // folder that is no repository).
  QCoro::Task<GitContext> read(std::string path);
  // The working tree's changes, in git's order; an answer that is no list
  // gives none.
  QCoro::Task<std::vector<GitChange>> changes(std::string path);
  // Stages exactly `paths`, commits them with `message` and, with `push`,
  // pushes. Refusals (no files, no message) come back as a result that is
  // not ok, not as a failure.
  QCoro::Task<GitSyncResult> commitAndPush(std::string message, std::vector<std::string> paths,
                                           std::string path, bool push);
  QCoro::Task<GitSyncResult> push(std::string path);
  QCoro::Task<GitSyncResult> pull(std::string path);
  // The local branch names in the backend's order; items of the answer that
  // are no text are dropped, and an answer that is no list gives none.
  QCoro::Task<std::vector<std::string>> localBranches(std::string path);
  // The address of the remote "origin", or nothing.
  QCoro::Task<std::optional<std::string>> remoteUrl(std::string path);
  // How many commits `ref` has that `commit` has not; nothing when git could
  // not count (an unknown commit) or the answer carries no count.
  QCoro::Task<std::optional<int64_t>> commitsSince(std::string path, std::string commit,
                                                   std::string ref = "HEAD");

 private:
  // POST "/git/<operation>" with {"path", ...fields}; the answer as object.
  QCoro::Task<Json> call(std::string operation, std::string path, Json fields = Json::object());

  ApiClient& api_;
};

}  // namespace anvilo::client
