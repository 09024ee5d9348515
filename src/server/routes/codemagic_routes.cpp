/*
 * Serves the cloud-build screens: access token, apps, builds, a project's codemagic.yaml, the
 * GitHub webhook and artefact downloads. A typical handler parses the request, takes its own copy
 * of the service, awaits one or more calls and turns the outcome into JSON. Failures reported by
 * the service travel inside the answer as an error, while malformed requests and refused paths are
 * thrown as API exceptions. File work on the yaml goes to the blocking pool, and the hub is told
 * which data to reload after a change. The handlers share one object, held by the registered
 * closures, that also records the downloads in progress.
 */
#include "server/routes/codemagic_routes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/file_io.h"
#include "core/json_utils.h"
#include "core/on_pool.h"
#include "core/shell.h"
#include "models/codemagic.h"
#include "models/codemagic_yaml.h"
#include "models/project.h"
#include "server/api_router.h"
#include "server/event_hub.h"
#include "server/routes/core_lookups.h"
#include "server/routes/project_settings_routes.h"
#include "services/codemagic/codemagic_service.h"
#include "services/codemagic/github_webhook_service.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Answer = RouteAnswer;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenKey = "codemagic/token";
// Raised with "/" and the project id after line fixes, and bare after an automatic-build plan,
// whose body names a file and no project.
constexpr std::string_view kYamlKey = "codemagic/yaml";
constexpr std::string_view kDownloadTopic = "codemagic.download";
constexpr std::chrono::milliseconds kProgressInterval{100};

// What the handlers share: the container, the hub and the targets of the
// downloads still running (so two never write into one partial file).
struct CodemagicRoutes {
  // Held by reference, so the container and the hub must outlive the routes and any download still
  // running.
  BackendState& state;
  EventHub& hub;
  // Holds normalised target paths; an entry stays from the start of a download until the handler's
  // coroutine frame goes away.
  std::set<std::string, std::less<>> downloading;

  // A copy: an operation that waits keeps the service it began with.
  CodemagicService service() const { return state.codemagicService(); }

  // Made with the settings of this moment: their shell mode and their extra
  // PATH folders, where a gh installed beside the other tools is found.
  GithubWebhookService webhooks() const {
    const AppSettings& settings = state.currentSettings();
    StringMap environment;
    if (!settings.extraPath.empty()) {
      const StringMap merged = mergeEnv(settings.extraPath, inheritableEnvironment());
      // Only PATH is taken from the merged environment; the other variables are not handed on.
      // Without extra folders the map stays empty.
      if (const std::string* path = merged.find("PATH")) environment.set("PATH", *path);
    }
    return GithubWebhookService(settings.shellMode, state.origins(), std::move(environment));
  }
};

using Shared = std::shared_ptr<CodemagicRoutes>;
using Handler = Answer (*)(CodemagicRoutes&, ApiRequest);

// The whole project record of the body; 400 without one.
Project bodyProject(const ApiRequest& request) {
  const std::optional<Json> record = request.optional<JsonObject>("project");
  if (!record) throw ApiException::badRequest("Feld „project\" fehlt.");
  Project project = Project::fromJson(*record);
  // Checked here once, so the handlers that take a project from the body need no path check of
  // their own.
  requireNoNulInPath(project.path, "project");
  return project;
}

// Unlike bodyProject, this refuses nothing itself when the member is missing. The callers check
// what they rely on, such as the plan's path or the artefact's target file.
template <typename Record>
Record bodyRecord(const ApiRequest& request, std::string_view name) {
  return Record::fromJson(asJsonMap(jsonAt(request.json(), name)));
}

// Only the success value is converted here, through the record's own toJson; the error form comes
// from codemagicResultToJson and is therefore the same for all the envelopes.
template <typename T>
Json envelope(const CodemagicService::Res<T>& result) {
  return codemagicResultToJson(result, [](const T& value) { return value.toJson(); });
}

template <typename T>
Json listEnvelope(const CodemagicService::Res<std::vector<T>>& result) {
  return codemagicResultToJson(result, [](const std::vector<T>& values) {
    // Created as an array before the loop, so an empty result is written as [] and not as null.
    Json list = Json::array();
    for (const T& value : values) list.push_back(value.toJson());
    return list;
  });
}

Json textEnvelope(const CodemagicService::Res<std::string>& result) {
  return codemagicResultToJson(result, [](const std::string& text) { return Json(text); });
}

Json pathEnvelope(const CodemagicService::Res<fs::path>& result) {
  return codemagicResultToJson(result, [](const fs::path& file) { return Json(file.string()); });
}

// Gives a failure found by a route itself the same shape as one reported by the service, so a
// client needs only one way of reading errors.
Json codemagicFailure(std::string message) {
  return Json{{"error", CodemagicError{CodemagicErrorKind::invalid, std::move(message)}.toJson()}};
}

// Token ---------------------------------------------------------------------

Answer tokenStatus(CodemagicRoutes& routes, ApiRequest) {
  const CodemagicService service = routes.service();
  const CodemagicToken token = co_await service.tokenStore().read();
  // Only the source of the token goes into the answer; the token itself stays on the server.
  co_return Json{{"source", std::string(wire(token.source))}};
}

Answer tokenWrite(CodemagicRoutes& routes, ApiRequest request) {
  std::string token = request.field<std::string>("token");
  const CodemagicService service = routes.service();
  // An asio awaitable starts suspended: this call only sets the work up, and it runs at the
  // co_await below. The service is a named local so that it is still there while the work runs.
  // The other handlers that keep an awaitable in a local follow the same order.
  asio::awaitable<std::optional<std::string>> writing =
      service.tokenStore().write(std::move(token));
  const std::optional<std::string> failure = co_await std::move(writing);
  // Raised before the failure is looked at, so clients read the token's source again after a
  // failed write as well.
  routes.hub.invalidate(kTokenKey);
  if (failure) co_return Json{{"error", *failure}};
  co_return Json::object();
}

Answer tokenDelete(CodemagicRoutes& routes, ApiRequest) {
  const CodemagicService service = routes.service();
  co_await service.tokenStore().remove();
  // Follows the removal, so a client that reloads at once does not find the old token still in
  // place.
  routes.hub.invalidate(kTokenKey);
  co_return std::nullopt;
}

// Apps ----------------------------------------------------------------------

Answer listApps(CodemagicRoutes& routes, ApiRequest) {
  const CodemagicService service = routes.service();
  const CodemagicService::Res<std::vector<CodemagicApp>> apps = co_await service.listApps();
  co_return listEnvelope(apps);
}

Answer createApp(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  std::optional<std::string> repositoryUrl = request.optional<std::string>("repositoryUrl");
  std::optional<std::string> sshKeyPath = request.optionalPath("sshKeyPath");
  std::optional<std::string> passphrase = request.optional<std::string>("sshPassphrase");
  std::optional<std::string> teamId = request.optional<std::string>("teamId");
  const CodemagicService service = routes.service();
  // A request from another machine may only hand over keys under "~/.ssh".
  asio::awaitable<CodemagicService::Res<CodemagicApp>> creating =
      service.createApp(std::move(project), std::move(repositoryUrl), std::move(sshKeyPath),
                        std::move(passphrase), std::move(teamId), request.remote);
  const CodemagicService::Res<CodemagicApp> app = co_await std::move(creating);
  co_return envelope(app);
}

Answer suggestApps(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  std::vector<CodemagicApp> apps;
  // The client sends along the app list it already holds, so this handler does not ask the service
  // for one.
  for (const Json& app : jsonObjectList(jsonAt(request.json(), "apps"))) {
    apps.push_back(CodemagicApp::fromJson(app));
  }
  const CodemagicService service = routes.service();
  asio::awaitable<std::vector<CodemagicApp>> suggesting =
      service.suggestApps(std::move(project), std::move(apps));
  const std::vector<CodemagicApp> suggested = co_await std::move(suggesting);
  // A bare list without an envelope, because suggesting yields a plain vector and has no error
  // form.
  Json list = Json::array();
  for (const CodemagicApp& app : suggested) list.push_back(app.toJson());
  co_return list;
}

Answer linkedApp(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  const CodemagicService service = routes.service();
  asio::awaitable<CodemagicService::Res<CodemagicApp>> reading = service.app(std::move(project));
  const CodemagicService::Res<CodemagicApp> app = co_await std::move(reading);
  co_return envelope(app);
}

Answer defaultBranch(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  const CodemagicService service = routes.service();
  asio::awaitable<std::optional<std::string>> reading = service.defaultBranch(std::move(project));
  const std::optional<std::string> branch = co_await std::move(reading);
  // A branch that could not be determined is not an error here: the member is then null.
  co_return Json{{"branch", jsonOrNull(branch)}};
}

// Builds --------------------------------------------------------------------

Answer projectBuilds(CodemagicRoutes& routes, ApiRequest request) {
  std::optional<Project> project = routes.state.projectById(request.param("id"));
  // An unknown project is answered in the error envelope, not with a 404 as in the route for line
  // fixes.
  if (!project) co_return codemagicFailure("Projekt fehlt.");
  const CodemagicService service = routes.service();
  asio::awaitable<CodemagicService::Res<std::vector<CodemagicBuild>>> reading =
      service.recentBuilds(std::move(*project), 25, std::nullopt, std::nullopt);
  const CodemagicService::Res<std::vector<CodemagicBuild>> builds = co_await std::move(reading);
  co_return listEnvelope(builds);
}

Answer checkStart(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  std::string workflowId = request.field<std::string>("workflowId");
  std::optional<std::string> branch = request.optional<std::string>("branch");
  std::optional<std::string> tag = request.optional<std::string>("tag");
  const CodemagicService service = routes.service();
  asio::awaitable<StartBuildCheck> checking = service.checkStart(
      std::move(project), std::move(branch), std::move(tag), std::move(workflowId));
  const StartBuildCheck check = co_await std::move(checking);
  co_return check.toJson();
}

Answer startBuild(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  std::string workflowId = request.field<std::string>("workflowId");
  std::optional<std::string> branch = request.optional<std::string>("branch");
  std::optional<std::string> tag = request.optional<std::string>("tag");
  StringMap variables = jsonStringMap(jsonAt(request.json(), "variables"));
  // Built before the project is moved into the service call, after which its id could no longer be
  // relied on. For the project id "p1" the key is "codemagic/builds/p1".
  const std::string key = "codemagic/builds/" + project.id;
  const CodemagicService service = routes.service();
  asio::awaitable<CodemagicService::Res<std::string>> starting =
      service.startBuild(std::move(project), std::move(branch), std::move(tag),
                         std::move(variables), std::move(workflowId));
  const CodemagicService::Res<std::string> started = co_await std::move(starting);
  // Raised without looking at the outcome, so the build list is read again after a failed start
  // too.
  routes.hub.invalidate(key);
  co_return textEnvelope(started);
}

Answer build(CodemagicRoutes& routes, ApiRequest request) {
  std::string id = request.param("id");
  const CodemagicService service = routes.service();
  asio::awaitable<CodemagicService::Res<CodemagicBuild>> reading = service.build(std::move(id));
  const CodemagicService::Res<CodemagicBuild> found = co_await std::move(reading);
  co_return envelope(found);
}

Answer failureLog(CodemagicRoutes& routes, ApiRequest request) {
  std::string id = request.param("id");
  const CodemagicService service = routes.service();
  // The log call takes a whole build record, not an id, so the build is fetched first and a
  // failure of that step ends the request with its own error.
  asio::awaitable<CodemagicService::Res<CodemagicBuild>> reading = service.build(std::move(id));
  CodemagicService::Res<CodemagicBuild> found = co_await std::move(reading);
  if (found.isErr()) co_return Json{{"error", found.error().toJson()}};
  // The value is moved out only after the error check, since a result that holds an error has no
  // value to give.
  CodemagicBuild failed = std::move(found).value();
  asio::awaitable<CodemagicService::Res<std::string>> logging =
      service.failureLog(std::move(failed), 300);
  const CodemagicService::Res<std::string> log = co_await std::move(logging);
  co_return textEnvelope(log);
}

Answer cancel(CodemagicRoutes& routes, ApiRequest request) {
  std::string id = request.param("id");
  const CodemagicService service = routes.service();
  asio::awaitable<CodemagicService::Res<Unit>> cancelling = service.cancel(std::move(id));
  const CodemagicService::Res<Unit> cancelled = co_await std::move(cancelling);
  // A successful cancel carries no data, so its value is written as JSON null.
  co_return codemagicResultToJson(cancelled, [](const Unit&) { return Json(); });
}

// codemagic.yaml ------------------------------------------------------------

Answer yamlReport(CodemagicRoutes& routes, ApiRequest request) {
  std::optional<Project> project = routes.state.projectById(request.param("id"));
  // An unknown project gets the same answer as one for which the inspection yields nothing: a null
  // report.
  if (!project) co_return Json{{"report", nullptr}};
  const CodemagicService service = routes.service();
  asio::awaitable<std::optional<CodemagicYamlReport>> inspecting =
      service.yamlService().inspect(std::move(*project), routes.state.blockingExecutor());
  const std::optional<CodemagicYamlReport> report = co_await std::move(inspecting);
  co_return Json{{"report", report ? report->toJson() : Json()}};
}

// The fixes applied to the file as it is now, written back in place of it.
Json applyFixesToFile(const CodemagicYamlService& yaml, const fs::path& file,
                      const std::vector<YamlFix>& fixes) {
  // Failures to read, apply or write all become a normal answer with "ok" false and a message, so
  // the handler has no exception of these kinds to translate.
  const auto unwritable = [](const std::string& reason) {
    return Json{{"ok", false}, {"message", "Nicht schreibbar: " + reason}};
  };
  std::string source;
  try {
    // Reading fails in two ways, by error code for an I/O error and by exception for a file over
    // the size limit; both end in the same kind of message.
    if (std::error_code failed = readProjectFile(file, source)) return unwritable(failed.message());
  } catch (const FileTooLargeError& error) {
    return unwritable(error.what());
  }
  std::string fixed;
  try {
    // The fixes are applied to the text in memory, and the file is written only when this
    // succeeds, so a conflict leaves it as it was.
    fixed = yaml.applyFixes(source, fixes);
  } catch (const YamlFixConflict& conflict) {
    return Json{{"ok", false}, {"message", conflict.what()}};
  }
  if (std::error_code failed = writeCodemagicYaml(file, fixed)) return unwritable(failed.message());
  // The number in the message is that of the fixes: three of them give "3 Zeile(n) in
  // codemagic.yaml geändert".
  return Json{
      {"ok", true},
      {"message", std::to_string(fixes.size()) + " Zeile(n) in " + file.filename().string() +
                      " geändert. Codemagic liest die Datei aus dem Repository – erst "
                      "nach Commit und Push wirkt die Änderung."}};
}

Answer yamlFixes(CodemagicRoutes& routes, ApiRequest request) {
  const std::string id = request.param("id");
  const std::string key = std::string(kYamlKey) + "/" + id;
  // Raised whatever happens below: the file may have changed even when
  // something failed after the write.
  struct Invalidate {
    EventHub& hub;
    // A reference to the local above, which must be declared before the guard: locals are
    // destroyed in reverse order, so the key is still there when the destructor uses it.
    const std::string& key;
    ~Invalidate() { hub.invalidate(key); }
  } invalidate{routes.hub, key};

  std::optional<Project> project = routes.state.projectById(id);
  if (!project) throw ApiException::notFound("Projekt " + id + " nicht gefunden.");
  std::vector<YamlFix> fixes;
  for (const Json& fix : jsonObjectList(jsonAt(request.json(), "fixes"))) {
    fixes.push_back(YamlFix::fromJson(fix));
  }
  const CodemagicService service = routes.service();
  asio::awaitable<std::optional<CodemagicYamlReport>> inspecting =
      service.yamlService().inspect(std::move(*project), routes.state.blockingExecutor());
  const std::optional<CodemagicYamlReport> report = co_await std::move(inspecting);
  // The file to write comes from an inspection made just now and not from the body, so the request
  // decides on the fixes but not on the place they go to.
  if (!report || !report->path || report->path->empty()) {
    throw ApiException::notFound("Keine codemagic.yaml gefunden.");
  }
  // The closure owns copies of the yaml service, the path and the fixes, because it runs on a pool
  // thread, away from the data of the event loop.
  auto work = [yaml = service.yamlService(), file = fs::path(*report->path),
               fixes = std::move(fixes)] { return applyFixesToFile(yaml, file, fixes); };
  co_return co_await onPool(routes.state.blockingExecutor(), std::move(work));
}

// 400 unless the path is a configured project's codemagic.yaml: a plan or a
// commit from a body must not write or push any other file. A link there is
// refused too: its target would be read, and its content committed, in the
// file's stead.
asio::awaitable<void> requireProjectYaml(const CodemagicRoutes& routes,
                                         const CodemagicService& service, std::string path) {
  std::error_code ignored;
  // symlink_status describes the link itself, where status would follow it to its target. A path
  // that does not exist is no link either and goes on to the check below.
  if (fs::is_symlink(fs::symlink_status(path, ignored))) {
    throw ApiException::badRequest("„" + path +
                                   "\" ist ein symbolischer Link, keine codemagic.yaml.");
  }
  // Copied out of the configuration, which may be replaced while the check is suspended.
  std::vector<Project> projects = routes.state.currentConfig().projects;
  asio::awaitable<std::optional<std::string>> checking =
      service.yamlTargetRefusal(std::move(path), std::move(projects));
  const std::optional<std::string> refusal = co_await std::move(checking);
  // No text means that the path was accepted; otherwise the text is the reason and becomes the
  // message of the 400.
  if (refusal) throw ApiException::badRequest(*refusal);
}

Answer planAutoBuild(CodemagicRoutes& routes, ApiRequest request) {
  Project project = bodyProject(request);
  std::string branch = request.field<std::string>("branch");
  std::optional<std::string> workflowId = request.optional<std::string>("workflowId");
  const CodemagicService service = routes.service();
  asio::awaitable<AutoBuildPlan> planning =
      service.planAutoBuild(std::move(project), std::move(branch), std::move(workflowId));
  // The plan goes to the client and comes back in the body of the apply request. Nothing of it is
  // kept here in between, which is why the apply checks path and fit again.
  const AutoBuildPlan plan = co_await std::move(planning);
  co_return plan.toJson();
}

// Whether the trigger of the plan can still go into the file as it is now: a
// plan applied a second time would find its line unchanged and insert a
// second "triggering" block. An unreadable file is left to the apply.
bool triggerStillFits(const CodemagicYamlService& yaml, const AutoBuildPlan& plan) {
  // Without a fix or a workflow there is no trigger to insert, so there is nothing that could be
  // inserted twice.
  if (!plan.fix || !plan.workflowId) return true;
  std::string source;
  try {
    if (readProjectFile(plan.path, source)) return true;
  } catch (const FileTooLargeError&) {
    return true;
  }
  // Asks for a new trigger fix against the present text and looks only at whether there is one;
  // the fix itself is thrown away, so the branch given here does not reach the file.
  return yaml.triggeringFix(source, *plan.workflowId, "main").has_value();
}

Answer applyAutoBuild(CodemagicRoutes& routes, ApiRequest request) {
  AutoBuildPlan plan = bodyRecord<AutoBuildPlan>(request, "plan");
  requireNoNulInPath(plan.path, "plan");
  const CodemagicService service = routes.service();
  // A plan that writes nothing needs no target.
  if (plan.create || plan.fix) {
    // A copy, because the plan is still needed whole for the fit check and the apply.
    std::string path = plan.path;
    co_await requireProjectYaml(routes, service, std::move(path));
  }
  // The plan is captured by copy: the original is moved into the apply further down, and its
  // workflow id is needed for the message if the check fails.
  auto fits = [yaml = service.yamlService(), plan] { return triggerStillFits(yaml, plan); };
  // A false result means that the plan has a workflow id, since triggerStillFits returns true
  // without one; the message may therefore dereference it.
  if (!co_await onPool(routes.state.blockingExecutor(), std::move(fits))) {
    throw ApiException::conflict("„" + *plan.workflowId +
                                 "\" lässt sich so nicht mehr ergänzen – die codemagic.yaml hat "
                                 "sich geändert. Bitte neu prüfen.");
  }
  try {
    asio::awaitable<void> applying = service.applyAutoBuild(std::move(plan));
    co_await std::move(applying);
  } catch (const ApiException&) {
    throw;
  } catch (const YamlFixConflict& conflict) {
    throw ApiException::conflict(conflict.what());
  } catch (const std::exception& error) {
    throw ApiException(500, error.what(), "io");
  }
  // Reached only after a successful apply; each failure above has left the handler by exception.
  routes.hub.invalidate(kYamlKey);
  co_return std::nullopt;
}

Answer commitYaml(CodemagicRoutes& routes, ApiRequest request) {
  std::string path = request.pathField("path");
  std::string message = request.field<std::string>("message");
  const CodemagicService service = routes.service();
  // The check consumes its argument, so it gets a copy and the original goes to the commit. It has
  // to finish before the commit is set up, since it is what limits the file that can be pushed.
  std::string checked = path;
  co_await requireProjectYaml(routes, service, std::move(checked));
  asio::awaitable<GitMessageResult> committing =
      service.gitService().commitAndPushFile(fs::path(path), std::move(message));
  const GitMessageResult result = co_await std::move(committing);
  // A commit or push that did not work is still a normal answer, with "ok" false and the message
  // of the git service.
  co_return Json{{"ok", result.ok}, {"message", result.message}};
}

// GitHub webhook ------------------------------------------------------------

Answer githubAvailable(CodemagicRoutes& routes, ApiRequest) {
  const GithubWebhookService webhooks = routes.webhooks();
  const bool available = co_await webhooks.available();
  co_return Json{{"available", available}};
}

Answer githubWebhook(CodemagicRoutes& routes, ApiRequest request) {
  std::string owner = request.field<std::string>("owner");
  std::string name = request.field<std::string>("name");
  std::string url = request.field<std::string>("url");
  const GithubWebhookService webhooks = routes.webhooks();
  // The service refuses, before any command, an owner, name or address that
  // would steer gh's API path or send the repository's pushes elsewhere (400).
  asio::awaitable<GithubWebhookResult> ensuring =
      webhooks.ensure(std::move(owner), std::move(name), std::move(url));
  const GithubWebhookResult result = co_await std::move(ensuring);
  co_return result.toJson();
}

// Artefacts -----------------------------------------------------------------

struct ArtefactRequest {
  CodemagicArtefact artefact;
  fs::path file;
};

// The artefact's local file from the body's records; 400 when the ids or
// the name would lead out of the artifact root.
ArtefactRequest artefactTarget(const CodemagicRoutes& routes, const ApiRequest& request) {
  // Both artefact routes compute the file here, so the path shown by the target route is the one
  // the download writes for the same records.
  const Project project = bodyProject(request);
  const CodemagicBuild build = bodyRecord<CodemagicBuild>(request, "build");
  CodemagicArtefact artefact = bodyRecord<CodemagicArtefact>(request, "artefact");
  const fs::path root = routes.state.currentConfig().artifactRoot;
  CodemagicService::Res<fs::path> file =
      CodemagicService::checkedArtefactFile(artefact, root, build, project);
  if (file.isErr()) throw ApiException::badRequest(file.error().message);
  return ArtefactRequest{std::move(artefact), std::move(file).value()};
}

Answer artefactTargetInfo(CodemagicRoutes& routes, ApiRequest request) {
  const ArtefactRequest target = artefactTarget(routes, request);
  std::error_code ignored;
  // The link itself is looked at, so a symbolic link whose target is gone still counts as
  // existing.
  const bool exists = fs::exists(fs::symlink_status(target.file, ignored));
  co_return Json{{"path", target.file.string()}, {"exists", exists}};
}

// Reports a download's progress at most every 100 ms; the first chunk always.
struct ProgressReporter {
  EventHub& hub;
  std::string id;
  // The clock's zero point stands for "nothing reported yet" and lets the first chunk through.
  Clock::time_point last{};

  void report(int64_t received, std::optional<int64_t> total) {
    const Clock::time_point now = Clock::now();
    // Chunks inside the interval are dropped, not queued: with chunks at 0, 40, 90 and 120 ms,
    // events go out at 0 and 120. The last chunk gets no special treatment, so the end of a
    // download shows in the answer of the request and not in an event.
    if (last != Clock::time_point{} && now - last < kProgressInterval) return;
    last = now;
    hub.publish(std::string(kDownloadTopic),
                Json{{"id", id}, {"received", received}, {"total", jsonOrNull(total)}});
  }
};

Answer artefactDownload(CodemagicRoutes& routes, ApiRequest request) {
  std::string id = request.field<std::string>("id");
  ArtefactRequest target = artefactTarget(routes, request);
  // Normalising makes different spellings of one path meet in one key: "root/a/../b.ipa" and
  // "root/b.ipa" both give "root/b.ipa".
  const std::string key = target.file.lexically_normal().string();
  // There is no co_await between this test and the insertion, so no other request on the loop can
  // claim the same target in between.
  if (routes.downloading.contains(key)) throw ApiException::conflict("Wird schon geladen.");
  routes.downloading.insert(key);
  // Frees the target on return and on an exception alike. It is set up only after the conflict
  // check, so a refused second request does not remove the entry of the download that is running.
  struct Release {
    CodemagicRoutes& routes;
    const std::string& key;
    ~Release() { routes.downloading.erase(key); }
  } release{routes, key};

  // Shared, because a report handed to the loop may run after this coroutine has finished; the
  // callback and the pending reports keep the reporter alive.
  auto reporter = std::make_shared<ProgressReporter>(ProgressReporter{routes.hub, std::move(id)});
  // The hub lives on the loop; a chunk reported from elsewhere goes there first.
  CodemagicProgress onProgress = [reporter, loop = routes.state.executor()](
                                     int64_t received, std::optional<int64_t> total) {
    // dispatch runs the report at once when the caller is already on the loop and queues it
    // otherwise. The reporter's time stamp is thus touched on the loop only and needs no lock.
    asio::dispatch(loop, [reporter, received, total] { reporter->report(received, total); });
  };
  const CodemagicService service = routes.service();
  asio::awaitable<CodemagicService::Res<fs::path>> downloading = service.downloadArtefact(
      std::move(target.artefact), std::move(target.file), std::move(onProgress));
  const CodemagicService::Res<fs::path> written = co_await std::move(downloading);
  co_return pathEnvelope(written);
}

}  // namespace

void registerCodemagicRoutes(ApiRouter& router, BackendState& state, EventHub& hub) {
  const Shared routes = std::make_shared<CodemagicRoutes>(CodemagicRoutes{state, hub, {}});
  // Hides the helper of the same name used by other route tables: handlers here take the shared
  // object instead of the state container. Each closure holds its own shared pointer, so the
  // object lives as long as the last route.
  auto over = [routes](Handler handler) -> ApiHandler {
    // The handler gets a plain reference to the shared object, so the registered closure must stay
    // in place while a handler's coroutine is suspended.
    return [routes, handler](ApiRequest request) { return handler(*routes, std::move(request)); };
  };
  router.get("/codemagic/token", over(tokenStatus));
  router.put("/codemagic/token", over(tokenWrite));
  router.del("/codemagic/token", over(tokenDelete));
  router.get("/codemagic/apps", over(listApps));
  router.post("/codemagic/apps", over(createApp));
  router.post("/codemagic/suggest-apps", over(suggestApps));
  router.post("/codemagic/app", over(linkedApp));
  router.post("/codemagic/default-branch", over(defaultBranch));
  router.get("/codemagic/projects/:id/builds", over(projectBuilds));
  router.post("/codemagic/check-start", over(checkStart));
  router.post("/codemagic/builds", over(startBuild));
  router.get("/codemagic/builds/:id", over(build));
  router.get("/codemagic/builds/:id/failure-log", over(failureLog));
  router.post("/codemagic/builds/:id/cancel", over(cancel));
  router.get("/codemagic/projects/:id/yaml", over(yamlReport));
  router.post("/codemagic/projects/:id/yaml/fixes", over(yamlFixes));
  router.post("/codemagic/auto-build/plan", over(planAutoBuild));
  router.post("/codemagic/auto-build/apply", over(applyAutoBuild));
  router.post("/codemagic/commit-yaml", over(commitYaml));
  router.get("/codemagic/github/available", over(githubAvailable));
  router.post("/codemagic/github/webhook", over(githubWebhook));
  router.post("/codemagic/artefacts/target", over(artefactTargetInfo));
  router.post("/codemagic/artefacts/download", over(artefactDownload));
  // The project settings file and the secret check belong to the cloud-build
  // set-up and follow its routes.
  registerProjectSettingsRoutes(router, state);
}

}  // namespace anvilo
