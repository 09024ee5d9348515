#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "core/json_utils.h"
#include "core/result.h"
#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "models/project.h"
#include "models/token_source.h"

namespace anvilo::client {

// What a Codemagic operation of the backend yields: its value, or the
// service's failure (no token, no link, HTTP, network, invalid answer) as the
// route's envelope carried it.
template <typename T>
using CodemagicResult = Result<T, CodemagicError>;

// The envelope {"ok": value} / {"error": {...}} of an answer decoded with
// `decode` (called with the value under "ok", null when missing). A
// non-object answer reads as {}; an unknown kind reads as invalid, a missing
// message as "Unbekannter Fehler".
template <typename T, typename Decode>
CodemagicResult<T> decodeCodemagicResult(const Json& answer, Decode decode) {
  const Json map = answer.is_object() ? answer : Json::object();
  return codemagicResultFromJson<T>(map, decode);
}

// The items of a list value as objects (the route's list envelopes): a
// value that is no list gives none, an item that is no object reads as {}.
template <typename T>
std::vector<T> decodeCodemagicList(const Json& value) {
  std::vector<T> items;
  if (!value.is_array()) return items;
  for (const Json& item : value) items.push_back(T::fromJson(item.is_object() ? item : Json{}));
  return items;
}

// Where an artefact of a build lands in the artifact root, and whether a file
// is there already.
struct ArtefactTarget {
  bool exists = false;
  std::string path;  // "" when the answer names none

  bool operator==(const ArtefactTarget&) const = default;
};

// The outcome of an edit of a codemagic.yaml or of a commit and push: whether
// it worked and the backend's German message ("" when it gave none).
struct CodemagicOutcome {
  bool ok = false;
  std::string message;

  bool operator==(const CodemagicOutcome&) const = default;
};

// An auto-build plan that the file has overtaken (the file appeared, or the
// line to edit changed) since it was made; the message is the backend's.
class AutoBuildConflict : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called with the bytes received so far and the total when the backend knows
// it.
using DownloadProgress = std::function<void(int64_t received, std::optional<int64_t> total)>;

// The screens' way to the Codemagic routes: one typed call per route. Ids in
// paths are percent-encoded; "project" is always the whole project record,
// which may be unsaved. Failures of the service come back as error results
// and never throw; failures of the request itself (HTTP errors, an offline
// backend) reach the caller as ApiException. Holds only the client, which
// outlives it. UI thread only.
class CodemagicApi {
 public:
  explicit CodemagicApi(ApiClient& api) : api_(api) {}

  // GET "/codemagic/apps": the account's apps; a value that is no list gives
  // none.
  QCoro::Task<CodemagicResult<std::vector<CodemagicApp>>> listApps() const;
  // POST "/codemagic/suggest-apps" {"project", "apps"}: the apps whose
  // repository matches the project's, best first (a plain list).
  QCoro::Task<std::vector<CodemagicApp>> suggestApps(Project project,
                                                     std::vector<CodemagicApp> apps) const;
  // POST "/codemagic/app" {"project"}: the linked app.
  QCoro::Task<CodemagicResult<CodemagicApp>> app(Project project) const;
  // POST "/codemagic/apps" {"project", "repositoryUrl", "teamId", and
  // "sshKeyPath" and "sshPassphrase" only when given}; "repositoryUrl" and
  // "teamId" are null when absent.
  QCoro::Task<CodemagicResult<CodemagicApp>> createApp(
      Project project, std::optional<std::string> repositoryUrl,
      std::optional<std::string> sshKeyPath = std::nullopt,
      std::optional<std::string> sshPassphrase = std::nullopt,
      std::optional<std::string> teamId = std::nullopt) const;
  // POST "/codemagic/default-branch" {"project"}: the "branch" text, or none.
  QCoro::Task<std::optional<std::string>> defaultBranch(Project project) const;
  // POST "/codemagic/check-start" {"project", "workflowId", and "branch" and
  // "tag" only when given}.
  QCoro::Task<StartBuildCheck> checkStart(Project project, std::optional<std::string> branch,
                                          std::optional<std::string> tag,
                                          std::string workflowId) const;
  // POST "/codemagic/builds" {"project", "workflowId", "branch" and "tag" only
  // when given, "variables"}: the new build's id ("" when the value is no
  // text).
  QCoro::Task<CodemagicResult<std::string>> startBuild(Project project,
                                                       std::optional<std::string> branch,
                                                       std::optional<std::string> tag,
                                                       StringMap variables,
                                                       std::string workflowId) const;
  // GET "/codemagic/projects/<projectId>/builds": the project's recent builds,
  // newest first; a value that is no list gives none.
  QCoro::Task<CodemagicResult<std::vector<CodemagicBuild>>> recentBuilds(
      std::string projectId) const;
  // GET "/codemagic/builds/<buildId>".
  QCoro::Task<CodemagicResult<CodemagicBuild>> build(std::string buildId) const;
  // GET "/codemagic/builds/<buildId>/failure-log": the failed steps' log
  // tails ("" when the value is no text).
  QCoro::Task<CodemagicResult<std::string>> failureLog(std::string buildId) const;
  // POST "/codemagic/builds/<buildId>/cancel" with {}.
  QCoro::Task<CodemagicResult<Unit>> cancel(std::string buildId) const;
  // POST "/codemagic/artefacts/target" {"project", "build", "artefact"}.
  QCoro::Task<ArtefactTarget> artefactTarget(CodemagicArtefact artefact, CodemagicBuild build,
                                             Project project) const;
  // POST "/codemagic/artefacts/download" {"id", "project", "build",
  // "artefact"} under a new random id; every "codemagic.download" event of
  // that id calls `onProgress` (on this thread) until the answer is in,
  // also when the request fails. The written file's path.
  QCoro::Task<CodemagicResult<std::string>> downloadArtefact(CodemagicArtefact artefact,
                                                             CodemagicBuild build,
                                                             DownloadProgress onProgress,
                                                             Project project) const;
  // GET "/codemagic/projects/<projectId>/yaml": the project's codemagic.yaml
  // report, none when it has no file (or the project is unknown).
  QCoro::Task<std::optional<CodemagicYamlReport>> yamlReport(std::string projectId) const;
  // POST "/codemagic/projects/<projectId>/yaml/fixes" {"fixes"}.
  QCoro::Task<CodemagicOutcome> applyYamlFixes(std::string projectId,
                                               std::vector<YamlFix> fixes) const;
  // POST "/codemagic/auto-build/plan" {"project", "branch", "workflowId" only
  // when given}.
  QCoro::Task<AutoBuildPlan> planAutoBuild(Project project, std::string branch,
                                           std::optional<std::string> workflowId) const;
  // POST "/codemagic/auto-build/apply" {"plan"}. A plan the file has
  // overtaken (409 "conflict") throws AutoBuildConflict with the backend's
  // message; other failures pass as ApiException.
  QCoro::Task<void> applyAutoBuild(AutoBuildPlan plan) const;
  // POST "/codemagic/commit-yaml" {"path", "message"}: commits the one file
  // and pushes it.
  QCoro::Task<CodemagicOutcome> commitAndPushFile(std::string path, std::string message) const;

 private:
  ApiClient& api_;
};

// The Codemagic token as the backend keeps it: its source, storing and
// removing it. The token itself never comes back. Holds only the client.
class CodemagicTokenApi {
 public:
  explicit CodemagicTokenApi(ApiClient& api) : api_(api) {}

  // GET "/codemagic/token": where the token comes from; an unknown or missing
  // "source" reads as none.
  QCoro::Task<TokenSource> source() const;
  // PUT "/codemagic/token" {"token"} (the backend trims it): the backend's
  // error text, none when the keychain took it.
  QCoro::Task<std::optional<std::string>> write(std::string token) const;
  // DELETE "/codemagic/token" ("delete" is taken by the language).
  QCoro::Task<void> remove() const;

 private:
  ApiClient& api_;
};

// What registering the webhook did: `created` a hook was added now, `ok` the
// repository has it now, `message` says so in German ("" when none came).
struct GithubWebhookOutcome {
  bool created = false;
  std::string message;
  bool ok = false;

  bool operator==(const GithubWebhookOutcome&) const = default;
};

// The Codemagic webhook in a GitHub repository, registered by the backend
// through the user's own gh login. Holds only the client.
class GithubWebhookApi {
 public:
  explicit GithubWebhookApi(ApiClient& api) : api_(api) {}

  // GET "/codemagic/github/available": gh is installed and logged in.
  QCoro::Task<bool> available() const;
  // POST "/codemagic/github/webhook" {"owner", "name", "url"}.
  QCoro::Task<GithubWebhookOutcome> ensure(std::string owner, std::string name,
                                           std::string url) const;

 private:
  ApiClient& api_;
};

}  // namespace anvilo::client
