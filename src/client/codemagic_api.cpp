/*
 * Turns typed calls into requests to the backend's Codemagic routes and decodes the JSON answers
 * into models. The request goes out through the ApiClient reference, the coroutine waits for the
 * answer, and the helpers at the top decode it. Answers in the ok/error envelope pass through
 * decodeCodemagicResult, while flat ones have their fields read directly, a missing or wrongly
 * typed flag or text becoming false, "" or none. Parameters are taken by value so that they live
 * in the coroutine's frame while it is suspended. No method reads a member after its co_await, and
 * the calls share no state beyond the client.
 */
#include "client/codemagic_api.h"

#include <memory>
#include <utility>

#include "api/api.h"
#include "core/uri_encoding.h"
#include "core/uuid.h"

namespace anvilo::client {
namespace {

// Only the id is encoded; `rest` is appended as it stands, so its slashes keep separating
// segments. The id "a/b" with "/cancel" gives "/codemagic/builds/a%2Fb/cancel".
std::string buildPath(const std::string& buildId, std::string_view rest = {}) {
  return "/codemagic/builds/" + encodeUriComponent(buildId) + std::string(rest);
}

// `rest` has no default here, since the project routes used below all carry a suffix.
std::string projectPath(const std::string& projectId, std::string_view rest) {
  return "/codemagic/projects/" + encodeUriComponent(projectId) + std::string(rest);
}

// The type is tested first because get<std::string>() throws on any other type, null included.
std::string textOr(const Json& value, std::string fallback = {}) {
  return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

Json appsJson(const std::vector<CodemagicApp>& apps) {
  // Starting from an array rather than a default Json keeps an empty `apps` as [] in the body; a
  // default Json would stay null.
  Json list = Json::array();
  for (const CodemagicApp& app : apps) list.push_back(app.toJson());
  return list;
}

// For flat answers, where "ok" is a flag; in the envelope the same key holds the value itself.
// Comparing with Json(true) accepts the boolean alone: 1, "true" or a missing key give false
// without throwing.
CodemagicOutcome outcomeOf(const Json& answer) {
  return CodemagicOutcome{.ok = jsonAt(answer, "ok") == Json(true),
                          .message = textOr(jsonAt(answer, "message"))};
}

// Tests presence, not content: nullopt leaves the key out of the body, while an engaged "" is sent
// as "".
void putWhenGiven(Json& body, std::string_view key, const std::optional<std::string>& value) {
  if (value) body[std::string(key)] = *value;
}

// Anything but an object is replaced by {} before fromJson sees it, so {"ok": null} yields an app
// built from an empty object instead of a type error.
CodemagicApp appOf(const Json& value) {
  return CodemagicApp::fromJson(value.is_object() ? value : Json::object());
}

CodemagicBuild buildOf(const Json& value) {
  return CodemagicBuild::fromJson(value.is_object() ? value : Json::object());
}

}  // namespace

// --- CodemagicApi -----------------------------------------------------------

QCoro::Task<CodemagicResult<std::vector<CodemagicApp>>> CodemagicApi::listApps() const {
  QCoro::Task<Json> request = api_.get("/codemagic/apps");
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<std::vector<CodemagicApp>>(
      answer, [](const Json& value) { return decodeCodemagicList<CodemagicApp>(value); });
}

QCoro::Task<std::vector<CodemagicApp>> CodemagicApi::suggestApps(
    Project project, std::vector<CodemagicApp> apps) const {
  Json body = {{"project", project.toJson()}, {"apps", appsJson(apps)}};
  QCoro::Task<Json> request = api_.post("/codemagic/suggest-apps", std::move(body));
  const Json answer = co_await std::move(request);
  // This route has no envelope: an answer that is no list gives an empty vector, which the caller
  // cannot tell from "nothing matched".
  co_return decodeCodemagicList<CodemagicApp>(answer);
}

QCoro::Task<CodemagicResult<CodemagicApp>> CodemagicApi::app(Project project) const {
  // The outer braces hold a list of one pair, which the JSON library reads as an object. With one
  // level of braces fewer the body would be the array ["project", {...}].
  Json body = {{"project", project.toJson()}};
  QCoro::Task<Json> request = api_.post("/codemagic/app", std::move(body));
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<CodemagicApp>(answer, appOf);
}

QCoro::Task<CodemagicResult<CodemagicApp>> CodemagicApi::createApp(
    Project project, std::optional<std::string> repositoryUrl,
    std::optional<std::string> sshKeyPath, std::optional<std::string> sshPassphrase,
    std::optional<std::string> teamId) const {
  Json body = {{"project", project.toJson()},
               {"repositoryUrl", jsonOrNull(repositoryUrl)},
               {"teamId", jsonOrNull(teamId)}};
  putWhenGiven(body, "sshKeyPath", sshKeyPath);
  putWhenGiven(body, "sshPassphrase", sshPassphrase);
  QCoro::Task<Json> request = api_.post("/codemagic/apps", std::move(body));
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<CodemagicApp>(answer, appOf);
}

QCoro::Task<std::optional<std::string>> CodemagicApi::defaultBranch(Project project) const {
  Json body = {{"project", project.toJson()}};
  QCoro::Task<Json> request = api_.postMap("/codemagic/default-branch", std::move(body));
  const Json answer = co_await std::move(request);
  const Json& branch = jsonAt(answer, "branch");
  // An empty text still counts as a branch: {"branch": ""} returns an engaged "", while {"branch":
  // null} and {} return none.
  if (!branch.is_string()) co_return std::nullopt;
  co_return branch.get<std::string>();
}

// `branch` and `tag` are not checked against each other: with both given both are sent, with
// neither the body holds just the project and the workflow.
QCoro::Task<StartBuildCheck> CodemagicApi::checkStart(Project project,
                                                      std::optional<std::string> branch,
                                                      std::optional<std::string> tag,
                                                      std::string workflowId) const {
  Json body = {{"project", project.toJson()}, {"workflowId", std::move(workflowId)}};
  putWhenGiven(body, "branch", branch);
  putWhenGiven(body, "tag", tag);
  QCoro::Task<Json> request = api_.postMap("/codemagic/check-start", std::move(body));
  const Json answer = co_await std::move(request);
  co_return StartBuildCheck::fromJson(answer);
}

QCoro::Task<CodemagicResult<std::string>> CodemagicApi::startBuild(
    Project project, std::optional<std::string> branch, std::optional<std::string> tag,
    StringMap variables, std::string workflowId) const {
  Json body = {{"project", project.toJson()}, {"workflowId", std::move(workflowId)}};
  putWhenGiven(body, "branch", branch);
  putWhenGiven(body, "tag", tag);
  // Set without a condition, unlike the two keys above, so "variables" is in the body even when
  // the map is empty.
  body["variables"] = toJson(variables);
  QCoro::Task<Json> request = api_.post("/codemagic/builds", std::move(body));
  const Json answer = co_await std::move(request);
  // A value that is no text gives a successful result holding "", so success alone does not prove
  // that there is an id.
  co_return decodeCodemagicResult<std::string>(answer,
                                               [](const Json& value) { return textOr(value); });
}

QCoro::Task<CodemagicResult<std::vector<CodemagicBuild>>> CodemagicApi::recentBuilds(
    std::string projectId) const {
  QCoro::Task<Json> request = api_.get(projectPath(projectId, "/builds"));
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<std::vector<CodemagicBuild>>(
      answer, [](const Json& value) { return decodeCodemagicList<CodemagicBuild>(value); });
}

QCoro::Task<CodemagicResult<CodemagicBuild>> CodemagicApi::build(std::string buildId) const {
  QCoro::Task<Json> request = api_.get(buildPath(buildId));
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<CodemagicBuild>(answer, buildOf);
}

QCoro::Task<CodemagicResult<std::string>> CodemagicApi::failureLog(std::string buildId) const {
  QCoro::Task<Json> request = api_.get(buildPath(buildId, "/failure-log"));
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<std::string>(answer,
                                               [](const Json& value) { return textOr(value); });
}

QCoro::Task<CodemagicResult<Unit>> CodemagicApi::cancel(std::string buildId) const {
  QCoro::Task<Json> request = api_.post(buildPath(buildId, "/cancel"), Json::object());
  const Json answer = co_await std::move(request);
  // The decoder drops whatever stands under "ok"; the caller learns only whether the envelope
  // carried an error.
  co_return decodeCodemagicResult<Unit>(answer, [](const Json&) { return Unit{}; });
}

QCoro::Task<ArtefactTarget> CodemagicApi::artefactTarget(CodemagicArtefact artefact,
                                                         CodemagicBuild build,
                                                         Project project) const {
  Json body = {
      {"project", project.toJson()}, {"build", build.toJson()}, {"artefact", artefact.toJson()}};
  QCoro::Task<Json> request = api_.postMap("/codemagic/artefacts/target", std::move(body));
  const Json answer = co_await std::move(request);
  // The two fields are read independently: {"path": "x/app.apk"} gives exists = false together
  // with that path.
  co_return ArtefactTarget{.exists = jsonAt(answer, "exists") == Json(true),
                           .path = textOr(jsonAt(answer, "path"))};
}

QCoro::Task<CodemagicResult<std::string>> CodemagicApi::downloadArtefact(
    CodemagicArtefact artefact, CodemagicBuild build, DownloadProgress onProgress,
    Project project) const {
  // The id is made on this side because the event handler must know it before the backend has
  // answered anything.
  const std::string id = newUuidV4();
  // Subscribed before the request goes out: the first chunk's event may
  // arrive before its answer, and the events of other downloads pass by.
  auto progress = std::make_shared<DownloadProgress>(std::move(onProgress));
  // The handler owns its id and a share of the callback, so copies of it call the same
  // DownloadProgress object. `events` has to stay a named local: dropping the returned
  // subscription would end it before the first chunk.
  EventSubscription events = api_.on("codemagic.download", [id, progress](const Json& data) {
    const Json& eventId = jsonAt(data, "id");
    // The order matters: get_ref throws on a value that is no string, so the type test comes
    // first. An empty callback is skipped because calling an empty std::function throws.
    if (!eventId.is_string() || eventId.get_ref<const std::string&>() != id || !*progress) return;
    // A missing "received" counts as 0, but a missing "total" stays nullopt: an event with
    // "received" 4096 and no total calls the callback with (4096, nullopt).
    const int64_t received = jsonInt(jsonAt(data, "received")).value_or(0);
    (*progress)(received, jsonInt(jsonAt(data, "total")));
  });
  Json body = {{"id", id},
               {"project", project.toJson()},
               {"build", build.toJson()},
               {"artefact", artefact.toJson()}};
  QCoro::Task<Json> request = api_.post("/codemagic/artefacts/download", std::move(body));
  // The subscription ends with this frame, whether the request answered or
  // threw.
  const Json answer = co_await std::move(request);
  co_return decodeCodemagicResult<std::string>(answer,
                                               [](const Json& value) { return textOr(value); });
}

QCoro::Task<std::optional<CodemagicYamlReport>> CodemagicApi::yamlReport(
    std::string projectId) const {
  QCoro::Task<Json> request = api_.getMap(projectPath(projectId, "/yaml"));
  const Json answer = co_await std::move(request);
  const Json& report = jsonAt(answer, "report");
  // {"report": null} and a missing key both mean none, while {"report": {}} is still decoded into
  // a report.
  if (!report.is_object()) co_return std::nullopt;
  co_return CodemagicYamlReport::fromJson(report);
}

QCoro::Task<CodemagicOutcome> CodemagicApi::applyYamlFixes(std::string projectId,
                                                           std::vector<YamlFix> fixes) const {
  // An empty `fixes` is not short-cut: the request goes out with an empty list.
  Json list = Json::array();
  for (const YamlFix& fix : fixes) list.push_back(fix.toJson());
  Json body = {{"fixes", std::move(list)}};
  QCoro::Task<Json> request = api_.postMap(projectPath(projectId, "/yaml/fixes"), std::move(body));
  const Json answer = co_await std::move(request);
  co_return outcomeOf(answer);
}

QCoro::Task<AutoBuildPlan> CodemagicApi::planAutoBuild(
    Project project, std::string branch, std::optional<std::string> workflowId) const {
  Json body = {{"project", project.toJson()}, {"branch", std::move(branch)}};
  putWhenGiven(body, "workflowId", workflowId);
  QCoro::Task<Json> request = api_.postMap("/codemagic/auto-build/plan", std::move(body));
  const Json answer = co_await std::move(request);
  co_return AutoBuildPlan::fromJson(answer);
}

QCoro::Task<void> CodemagicApi::applyAutoBuild(AutoBuildPlan plan) const {
  Json body = {{"plan", plan.toJson()}};
  QCoro::Task<Json> request = api_.post("/codemagic/auto-build/apply", std::move(body));
  // The task hands over its failure when awaited, so the co_await has to stand inside the try. The
  // answer is not read; returning without an exception is the success.
  try {
    co_await std::move(request);
  } catch (const ApiException& error) {
    // Only this code is translated. AutoBuildConflict does not derive from ApiException, so a
    // caller that catches ApiException alone misses it.
    if (error.code() == "conflict") throw AutoBuildConflict(error.message());
    // A bare throw passes on the original exception object, with its code and message intact.
    throw;
  }
}

QCoro::Task<CodemagicOutcome> CodemagicApi::commitAndPushFile(std::string path,
                                                              std::string message) const {
  Json body = {{"path", std::move(path)}, {"message", std::move(message)}};
  QCoro::Task<Json> request = api_.postMap("/codemagic/commit-yaml", std::move(body));
  const Json answer = co_await std::move(request);
  co_return outcomeOf(answer);
}

// --- CodemagicTokenApi ------------------------------------------------------

QCoro::Task<TokenSource> CodemagicTokenApi::source() const {
  QCoro::Task<Json> request = api_.getMap("/codemagic/token");
  const Json answer = co_await std::move(request);
  co_return enumFromJson<TokenSource>(jsonAt(answer, "source"));
}

QCoro::Task<std::optional<std::string>> CodemagicTokenApi::write(std::string token) const {
  Json body = {{"token", std::move(token)}};
  QCoro::Task<Json> request = api_.put("/codemagic/token", std::move(body));
  const Json answer = co_await std::move(request);
  const Json& error = jsonAt(answer, "error");
  // The result is inverted against the usual reading: none means stored, a text means failure.
  // Even {"error": ""} returns an engaged value, so callers should test for presence, not for
  // emptiness.
  if (!error.is_string()) co_return std::nullopt;
  co_return error.get<std::string>();
}

QCoro::Task<void> CodemagicTokenApi::remove() const {
  QCoro::Task<Json> request = api_.del("/codemagic/token");
  // Awaited although no answer is used, so that the coroutine ends after the request and a failure
  // reaches the caller.
  co_await std::move(request);
}

// --- GithubWebhookApi -------------------------------------------------------

QCoro::Task<bool> GithubWebhookApi::available() const {
  QCoro::Task<Json> request = api_.getMap("/codemagic/github/available");
  const Json answer = co_await std::move(request);
  // Anything but a boolean true, a missing key included, reads as not available.
  co_return jsonAt(answer, "available") == Json(true);
}

QCoro::Task<GithubWebhookOutcome> GithubWebhookApi::ensure(std::string owner, std::string name,
                                                           std::string url) const {
  Json body = {{"owner", std::move(owner)}, {"name", std::move(name)}, {"url", std::move(url)}};
  QCoro::Task<Json> request = api_.postMap("/codemagic/github/webhook", std::move(body));
  const Json answer = co_await std::move(request);
  // `created` and `ok` are separate facts: created = false with ok = true is a repository that
  // already had the hook. The initialisers must keep the order in which the struct declares its
  // fields.
  co_return GithubWebhookOutcome{.created = jsonAt(answer, "created") == Json(true),
                                 .message = textOr(jsonAt(answer, "message")),
                                 .ok = jsonAt(answer, "ok") == Json(true)};
}

}  // namespace anvilo::client
