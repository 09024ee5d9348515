// The MCP tools that drive Codemagic cloud builds and read, check and write a
// project's codemagic.yaml. They never commit or push.

#include "mcp/anvilo_tools_codemagic.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "mcp/anvilo_tools_internal.h"
#include "services/autofix/project_files.h"
#include "services/codemagic/codemagic_service.h"
#include "services/codemagic/codemagic_yaml_service.h"

namespace anvilo::mcp_tools {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Sent by the two tools that change the file. They touch only the local copy, while Codemagic
// builds what has been pushed, so the change has no effect on a build until then.
constexpr std::string_view kNext = "Committen und pushen, dann codemagic_start_build.";

// Makes the list for the error text of startBuild: "ios" and "android" give "ios, android", and no
// ids give an empty string.
std::string joinedIds(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

std::vector<std::string> workflowIds(const CodemagicYamlReport& report) {
  std::vector<std::string> ids;
  for (const CodemagicWorkflow& workflow : report.workflows) ids.push_back(workflow.id);
  return ids;
}

// Starts from an explicit array, so no findings appear as [] and not as null.
Json findingsJson(const std::vector<YamlFinding>& findings) {
  Json list = Json::array();
  for (const YamlFinding& finding : findings) list.push_back(finding.toJson());
  return list;
}

// The value of a Codemagic call; its failure ends the tool with the German
// message the service gave.
template <typename T>
T unwrap(Result<T, CodemagicError> result) {
  // The error has to be ruled out before value() is taken. The result is passed by value so that
  // its content can be moved out; callers move theirs in and must not use it afterwards.
  if (result.isErr()) throw McpToolError(result.error().message);
  return std::move(result).value();
}

// The report of the project's codemagic.yaml; the tool fails without a file.
asio::awaitable<CodemagicYamlReport> report(const CodemagicService& service,
                                            asio::any_io_executor pool, Project project) {
  // Name and path are copied first because the project is moved into inspect, and the error text
  // below still needs them.
  const std::string name = project.name;
  const std::string path = project.path;
  asio::awaitable<std::optional<CodemagicYamlReport>> inspecting =
      service.yamlService().inspect(std::move(project), std::move(pool));
  std::optional<CodemagicYamlReport> found = co_await std::move(inspecting);
  // A report without a path is treated like no report. Whoever gets a report from here can
  // therefore dereference its path without a test, as getConfig, writeConfig and applyFixes do.
  if (!found || !found->path) {
    throw McpToolError("Keine codemagic.yaml für „" + name + "\" gefunden (gesucht ab " + path +
                       " bis zur Repository-Wurzel).");
  }
  co_return std::move(*found);
}

// The build as codemagic_get_build answers it: the summary, each top-level
// step with the commands of its failed sub-steps, the failed steps by name
// and the artefacts.
Json buildDetail(const CodemagicBuild& build, const ServiceOrigins& origins) {
  // Adds to the summary object instead of building a new one. Keys for failures and artefacts are
  // set only when there is something to list, whereas "steps" is present even when empty.
  Json detail = build.toSummaryJson(origins);
  Json steps = Json::array();
  for (const CodemagicBuildAction& action : build.buildActions) {
    Json step{{"name", action.name}};
    if (action.status) step["status"] = *action.status;
    Json failed = Json::array();
    for (const CodemagicBuildAction& sub : action.subactions) {
      // A failed sub-step without a command is listed under its name, so it does not vanish from
      // the answer.
      if (sub.isFailed()) failed.push_back(sub.command.value_or(sub.name));
    }
    if (!failed.empty()) step["failedCommands"] = std::move(failed);
    steps.push_back(std::move(step));
  }
  detail["steps"] = std::move(steps);
  // Taken from the build itself, because the loop above looks for failures among the sub-steps
  // only.
  const std::vector<CodemagicBuildAction> failedActions = build.failedActions();
  if (!failedActions.empty()) {
    Json names = Json::array();
    for (const CodemagicBuildAction& action : failedActions) names.push_back(action.name);
    detail["failedSteps"] = std::move(names);
  }
  if (!build.artefacts.empty()) {
    Json artefacts = Json::array();
    for (const CodemagicArtefact& artefact : build.artefacts) {
      Json entry{{"name", artefact.name}};
      if (artefact.size) entry["size"] = *artefact.size;
      artefacts.push_back(std::move(entry));
    }
    detail["artefacts"] = std::move(artefacts);
  }
  return detail;
}

// The folder a codemagic.yaml belongs to: the repository that holds it (the
// nearest folder above it with ".git"), else its own folder.
fs::path owningRoot(const fs::path& file) {
  const fs::path own = file.parent_path();
  // Climbs one folder at a time. With /w/.git present, /w/app/codemagic.yaml gives /w; with no
  // .git on the way up it gives /w/app. The root is its own parent, which is what ends the loop.
  for (fs::path folder = own;; folder = folder.parent_path()) {
    // The overload with an error code does not throw, so a folder that cannot be examined counts
    // as having no ".git" and the climb goes on. The test accepts a file of that name as well as a
    // folder.
    std::error_code ignored;
    if (fs::exists(folder / ".git", ignored)) return folder;
    if (folder == folder.parent_path()) return own;
  }
}

// Replaces the located codemagic.yaml whole through the atomic writer, so a
// failure leaves the old text as it was and the file keeps its permission
// bits. A link is treated as the toolchain edits treat one: the write goes to
// its real target, which must be a regular file inside the real path of the
// repository holding the link; the link itself stays. Blocking.
void replaceYaml(const fs::path& file, std::string_view content) {
  std::error_code error;
  // Both paths are resolved to their real form before they are compared; otherwise a link inside
  // the repository would pass although its target lies elsewhere. canonical needs an existing
  // path, so a missing file ends in the same refusal.
  const fs::path realRoot = fs::canonical(owningRoot(file), error);
  const fs::path real = error ? fs::path() : fs::canonical(file, error);
  // The error is tested first, so pathWithin never gets the empty path of a failed step. For a
  // repository at /r, a link to /r/ci/build.yaml is accepted and one to /other/build.yaml is
  // refused.
  if (error || !pathWithin(realRoot, real)) {
    throw McpToolError(file.string() +
                       " zeigt auf eine Datei außerhalb des Repositorys – nicht geändert.");
  }
  // symlink_status does not follow a link, so the test concerns the resolved path itself. If the
  // status cannot be read, the type is not a regular file either, and the write is refused.
  if (!fs::is_regular_file(fs::symlink_status(real, error))) {
    throw McpToolError(file.string() + " ist keine Datei – nicht geändert.");
  }
  // Writes to the resolved target and not to the link's own path. A failed write is a
  // runtime_error, while the refusals above are McpToolErrors.
  if (const std::error_code failed = writeCodemagicYaml(real, content)) {
    throw std::runtime_error("Nicht schreibbar: " + file.string() + " (" + failed.message() + ")");
  }
}

// The file's text now, the fixes applied, written back. Blocking.
void applyFixesToFile(const CodemagicYamlService& yaml, const fs::path& file,
                      const std::vector<YamlFix>& fixes) {
  std::string source;
  // Reads the file again instead of taking the text from the report, so the fixes are applied to
  // what is on disk when the job runs. If the read fails, the function ends before anything is
  // written.
  if (const std::error_code failed = readProjectFile(file, source)) {
    throw std::runtime_error("Nicht lesbar: " + file.string() + " (" + failed.message() + ")");
  }
  replaceYaml(file, yaml.applyFixes(source, fixes));
}

// Where the file work runs: the blocking pool, else (tests without one) the
// tool's own loop.
asio::awaitable<asio::any_io_executor> filePool(const ToolContext& context) {
  // Callers get an executor in either case and need no second code path. Without a pool the file
  // work occupies the loop itself.
  if (context.inputs().blocking) co_return *context.inputs().blocking;
  co_return co_await asio::this_coro::executor;
}

asio::awaitable<void> pauseOnLoop(std::chrono::milliseconds interval) {
  // The timer lives in this coroutine's frame until the wait is over. Only the calling coroutine
  // is suspended, not the thread.
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  co_await timer.async_wait(asio::use_awaitable);
}

Json projectProp() { return prop("string", "id oder Name des Projekts"); }
Json buildIdProp() { return prop("string", "ID des Builds"); }

// The tools share the context and the options; each handler is a plain
// function returning the coroutine, so no lambda is itself a coroutine.
struct Tools {
  // Both members are shared pointers to const data: copying Tools into each handler and each
  // coroutine is cheap, and a call in progress keeps them alive.
  std::shared_ptr<const ToolContext> context;
  std::shared_ptr<const CodemagicToolOptions> options;
};

// Resolves the project, asks Codemagic for its recent builds with the optional filters and answers
// with their summaries in the order received.
asio::awaitable<std::string> listBuilds(Tools tools, Json arguments) {
  asio::awaitable<Project> resolving = tools.context->project(arguments);
  Project project = co_await std::move(resolving);
  const int limit = static_cast<int>(integerIn(arguments, "limit", 10, 1, 50));
  std::optional<std::string> branch = optionalText(arguments, "branch");
  std::optional<std::string> workflow = optionalText(arguments, "workflow");
  // A copy and not a reference: the application makes the service anew when the settings change,
  // which can happen while this coroutine waits.
  const CodemagicService service = tools.context->codemagic();
  asio::awaitable<CodemagicService::Res<std::vector<CodemagicBuild>>> listing =
      service.recentBuilds(std::move(project), limit, std::move(branch), std::move(workflow));
  CodemagicService::Res<std::vector<CodemagicBuild>> listed = co_await std::move(listing);
  const std::vector<CodemagicBuild> builds = unwrap(std::move(listed));
  Json list = Json::array();
  for (const CodemagicBuild& build : builds) {
    list.push_back(build.toSummaryJson(tools.context->origins()));
  }
  co_return json(list);
}

// Takes the context by reference, so the caller has to keep it alive until the result is there;
// the handlers do so through the Tools in their own frame. The service is fetched on each call, so
// a long wait picks up a changed one at its next look.
asio::awaitable<CodemagicBuild> fetchBuild(const ToolContext& context, std::string id) {
  const CodemagicService service = context.codemagic();
  asio::awaitable<CodemagicService::Res<CodemagicBuild>> fetching = service.build(std::move(id));
  CodemagicService::Res<CodemagicBuild> fetched = co_await std::move(fetching);
  co_return unwrap(std::move(fetched));
}

asio::awaitable<std::string> getBuild(Tools tools, Json arguments) {
  std::string id = requiredText(arguments, "build_id");
  asio::awaitable<CodemagicBuild> fetching = fetchBuild(*tools.context, std::move(id));
  const CodemagicBuild build = co_await std::move(fetching);
  co_return json(buildDetail(build, tools.context->origins()));
}

// Fetches the build first, because both log calls work on the build and not on its id. With a step
// the log of that step is read, without one the failure log.
asio::awaitable<std::string> getBuildLog(Tools tools, Json arguments) {
  std::string id = requiredText(arguments, "build_id");
  asio::awaitable<CodemagicBuild> fetching = fetchBuild(*tools.context, std::move(id));
  CodemagicBuild build = co_await std::move(fetching);
  const int limit = static_cast<int>(integerIn(arguments, "max_lines", 300, 20, 3000));
  std::optional<std::string> step = optionalText(arguments, "step");
  const CodemagicService service = tools.context->codemagic();
  // Both branches move the build, but the conditional evaluates only one of them, so it is moved
  // once. The build must not be used after this statement.
  asio::awaitable<CodemagicService::Res<std::string>> reading =
      step ? service.stepLog(std::move(build), std::move(*step), limit)
           : service.failureLog(std::move(build), limit);
  CodemagicService::Res<std::string> log = co_await std::move(reading);
  co_return unwrap(std::move(log));
}

// Each value of the object as text: a string as it is, anything else in its
// JSON form (1 becomes "1").
StringMap variablesOf(const Json& arguments) {
  StringMap variables;
  // Kept in a local variable because items() refers to the object it iterates over; it must not be
  // called on a temporary in the loop header.
  const Json given = jsonAt(arguments, "variables");
  // A missing value or one that is not an object means no variables and is not reported as an
  // error.
  if (!given.is_object()) return variables;
  for (const auto& [key, value] : given.items()) {
    // dump() would put quotation marks around a string, hence the separate case. Of the other
    // values, true becomes "true" and null becomes "null".
    variables.set(key, value.is_string() ? value.get<std::string>() : value.dump());
  }
  return variables;
}

// Settles what to build in three steps, namely the branch or tag, the workflow and the check by
// checkStart, and only then starts the build. A failure in any step throws before anything has
// been started. The answer names the values that were chosen, so the caller sees which defaults
// applied.
asio::awaitable<std::string> startBuild(Tools tools, Json arguments) {
  const ToolContext& context = *tools.context;
  asio::awaitable<Project> resolving = context.project(arguments);
  Project project = co_await std::move(resolving);
  const CodemagicService service = context.codemagic();
  std::optional<std::string> tag = optionalText(arguments, "tag");
  std::optional<std::string> branch = optionalText(arguments, "branch");
  // The default branch is looked up only when neither was given. A tag alone leaves the branch
  // empty, and if both are given, both are passed on.
  if (!tag && !branch) {
    asio::awaitable<std::optional<std::string>> reading = service.defaultBranch(project);
    branch = co_await std::move(reading);
  }

  std::optional<std::string> workflow = optionalText(arguments, "workflow");
  // The second choice after the argument is the project's preset workflow. A blank preset counts
  // as none, and surrounding spaces are removed: " ios " becomes "ios".
  if (!workflow && project.codemagic && project.codemagic->defaultWorkflowId &&
      !isBlank(*project.codemagic->defaultWorkflowId)) {
    workflow = std::string(trim(*project.codemagic->defaultWorkflowId));
  }
  // The last choice is the codemagic.yaml, and only if it leaves no doubt. The project is passed
  // as a copy because it is still needed below.
  if (!workflow) {
    asio::awaitable<asio::any_io_executor> choosing = filePool(context);
    asio::any_io_executor pool = co_await std::move(choosing);
    asio::awaitable<std::optional<CodemagicYamlReport>> inspecting =
        service.yamlService().inspect(project, std::move(pool));
    const std::optional<CodemagicYamlReport> found = co_await std::move(inspecting);
    // Exactly one workflow is taken as the answer. With "ios" and "android" the tool ends and
    // names both; with no file or no workflows the list in the message is empty.
    if (!found || found->workflows.size() != 1) {
      const std::vector<std::string> ids = found ? workflowIds(*found) : std::vector<std::string>{};
      throw McpToolError("Welcher Workflow? Vorhanden: " + joinedIds(ids));
    }
    workflow = found->workflows.front().id;
  }

  // From here on the workflow is set on every path, which the dereferences below depend on.
  asio::awaitable<StartBuildCheck> checking = service.checkStart(project, branch, tag, *workflow);
  const StartBuildCheck check = co_await std::move(checking);
  // A blocker ends the tool before the start; warnings do not stop it and travel with the answer
  // instead.
  if (check.blocker) throw McpToolError(*check.blocker);

  StringMap variables = variablesOf(arguments);
  asio::awaitable<CodemagicService::Res<std::string>> starting =
      service.startBuild(project, branch, tag, std::move(variables), *workflow);
  CodemagicService::Res<std::string> started = co_await std::move(starting);
  const std::string id = unwrap(std::move(started));

  Json answer{{"buildId", id}, {"workflow", *workflow}};
  if (branch) answer["branch"] = *branch;
  if (tag) answer["tag"] = *tag;
  // startBuild succeeds only for a linked project.
  const std::string appId = project.codemagic ? project.codemagic->appId : std::string();
  // For app "a1" and build "b2" the address is the web origin followed by "/app/a1/build/b2".
  answer["url"] = context.origins().codemagicWeb + "/app/" + appId + "/build/" + id;
  if (!check.warnings.empty()) answer["warnings"] = check.warnings;
  co_return json(answer);
}

// Fetches the build until it is no longer active or the time is up, then answers like getBuild. A
// failed fetch throws out of the loop and ends the wait at once; it is not tried again.
asio::awaitable<std::string> waitForBuild(Tools tools, Json arguments) {
  const std::string id = requiredText(arguments, "build_id");
  const int64_t limit = integerIn(arguments, "timeout_seconds", 600, 1, 3600);
  const CodemagicToolOptions& options = *tools.options;
  // Clock and pause can both be replaced through the options, which lets the loop run without real
  // time passing. The reference stays valid because the tools parameter in this frame owns the
  // options.
  const auto now = [&options] {
    return options.now ? options.now() : std::chrono::steady_clock::now();
  };
  const auto deadline = now() + std::chrono::seconds(limit);
  CodemagicBuild build;
  while (true) {
    // A new copy for each round, since fetchBuild takes the id over and the next round needs it
    // again.
    std::string buildId = id;
    asio::awaitable<CodemagicBuild> fetching = fetchBuild(*tools.context, std::move(buildId));
    build = co_await std::move(fetching);
    // Tested after the fetch and before the pause, so there is at least one look. With a limit of
    // 10 seconds and a pause of 4, the looks come at about 0, 4, 8 and 12 seconds: the result can
    // arrive up to one pause, plus the time of the fetch, after the limit.
    if (!isActive(build.status) || now() >= deadline) break;
    asio::awaitable<void> pausing =
        options.pause ? options.pause(options.pollInterval) : pauseOnLoop(options.pollInterval);
    co_await std::move(pausing);
  }
  Json detail = buildDetail(build, tools.context->origins());
  // Only a build that is still active gets the note, so one that finishes right at the deadline is
  // reported as an ordinary result.
  if (isActive(build.status)) detail["note"] = "Läuft noch – Zeitlimit erreicht.";
  co_return json(detail);
}

asio::awaitable<std::string> cancelBuild(Tools tools, Json arguments) {
  std::string id = requiredText(arguments, "build_id");
  const CodemagicService service = tools.context->codemagic();
  asio::awaitable<CodemagicService::Res<Unit>> cancelling = service.cancel(std::move(id));
  CodemagicService::Res<Unit> cancelled = co_await std::move(cancelling);
  // Called for its exception alone; the Unit it returns carries nothing. The answer below says
  // that the cancellation was requested, not that the build has ended.
  unwrap(std::move(cancelled));
  co_return "Abbruch angefordert.";
}

// The project and its codemagic.yaml report, for the tools that need the file.
struct Located {
  Project project;
  // Comes from report(), so its path is set.
  CodemagicYamlReport report;
  // The executor the inspection used, passed along so that later writes run in the same place
  // without choosing again.
  asio::any_io_executor pool;
};

// The common first step of the tools that need an existing file: it throws if the project has no
// codemagic.yaml. Both parameters are references, so the caller's frame must hold them until the
// coroutine has finished; the handlers own theirs.
asio::awaitable<Located> locateYaml(const ToolContext& context, const Json& arguments) {
  asio::awaitable<Project> resolving = context.project(arguments);
  Project project = co_await std::move(resolving);
  asio::awaitable<asio::any_io_executor> choosing = filePool(context);
  asio::any_io_executor pool = co_await std::move(choosing);
  const CodemagicService service = context.codemagic();
  // Project and pool are copied into the call because both are handed out again below.
  asio::awaitable<CodemagicYamlReport> reporting = report(service, pool, project);
  CodemagicYamlReport found = co_await std::move(reporting);
  co_return Located{std::move(project), std::move(found), std::move(pool)};
}

// Returns the source text held by the report, so content, workflows and findings belong to the
// same reading of the file.
asio::awaitable<std::string> getConfig(Tools tools, Json arguments) {
  asio::awaitable<Located> locating = locateYaml(*tools.context, arguments);
  const Located located = co_await std::move(locating);
  Json workflows = Json::array();
  for (const CodemagicWorkflow& workflow : located.report.workflows) {
    workflows.push_back(workflow.toJson());
  }
  co_return json(Json{{"path", *located.report.path},
                      {"workflows", std::move(workflows)},
                      {"findings", findingsJson(located.report.findings)},
                      {"content", located.report.source}});
}

asio::awaitable<std::string> validateConfig(Tools tools, Json arguments) {
  const ToolContext& context = *tools.context;
  std::optional<std::string> content = optionalText(arguments, "content");
  CodemagicYamlReport checked;
  // Without a draft the file has to exist, and its report is used as it is. With a draft a missing
  // file is no obstacle, so a configuration can be checked before there is one.
  if (!content) {
    asio::awaitable<Located> locating = locateYaml(context, arguments);
    Located located = co_await std::move(locating);
    checked = std::move(located.report);
  } else {
    asio::awaitable<Project> resolving = context.project(arguments);
    Project project = co_await std::move(resolving);
    asio::awaitable<asio::any_io_executor> choosing = filePool(context);
    const asio::any_io_executor pool = co_await std::move(choosing);
    // The draft is checked as the project's file would be, and written nowhere.
    auto work = [yaml = context.codemagic().yamlService(), project = std::move(project),
                 draft = std::move(*content)] {
      const std::optional<std::string> linkPath =
          project.codemagic ? project.codemagic->yamlPath : std::nullopt;
      const std::optional<fs::path> file = yaml.locate(fs::path(project.path), linkPath);
      // Only the path of the located file is used, not its content. If there is no file, the draft
      // is analysed without a path.
      const std::optional<std::string> path =
          file ? std::optional<std::string>(file->string()) : std::nullopt;
      return yaml.analyze(draft, yaml.expectedFlutterVersion(project), path);
    };
    checked = co_await onPool(pool, std::move(work));
  }
  // "valid" depends on errors alone, so a valid file can still come with findings.
  co_return json(Json{{"valid", !checked.hasErrors()},
                      {"workflows", workflowIds(checked)},
                      {"findings", findingsJson(checked.findings)}});
}

// Checks the new content and replaces the file only if the check finds no errors. The report from
// locateYaml serves to find the path; its findings concern the old text and are not used.
asio::awaitable<std::string> writeConfig(Tools tools, Json arguments) {
  // The file must exist before the content counts: this tool never creates one.
  asio::awaitable<Located> locating = locateYaml(*tools.context, arguments);
  Located located = co_await std::move(locating);
  std::string content = requiredRawText(arguments, "content");
  const std::string path = *located.report.path;
  // Analysis and write form one job, so exactly the text that was analysed is written.
  auto work = [yaml = tools.context->codemagic().yamlService(),
               project = std::move(located.project), path, content = std::move(content)] {
    CodemagicYamlReport analysis =
        yaml.analyze(content, yaml.expectedFlutterVersion(project), path);
    std::vector<YamlFinding> errors;
    for (const YamlFinding& finding : analysis.findings) {
      if (finding.severity == IssueSeverity::error) errors.push_back(finding);
    }
    // Has to stand before replaceYaml: the exception leaves the job with the old file untouched.
    // Findings below the level of an error do not stop the write and come back as
    // remainingFindings.
    if (!errors.empty()) {
      throw McpToolError("Nicht geschrieben – der Inhalt hat Fehler:\n" +
                         json(findingsJson(errors)));
    }
    replaceYaml(fs::path(path), content);
    return analysis;
  };
  const CodemagicYamlReport analysis = co_await onPool(located.pool, std::move(work));
  co_return json(Json{
      {"written", path}, {"remainingFindings", findingsJson(analysis.findings)}, {"next", kNext}});
}

// Applies every fix the report offers to the file in one write and answers with the list of
// changes.
asio::awaitable<std::string> applyFixes(Tools tools, Json arguments) {
  asio::awaitable<Located> locating = locateYaml(*tools.context, arguments);
  const Located located = co_await std::move(locating);
  std::vector<YamlFix> fixes = located.report.allFixes();
  // Nothing is written in this case, and the answer is a plain sentence instead of JSON.
  if (fixes.empty()) co_return "Nichts automatisch zu korrigieren.";
  Json changes = Json::array();
  // The list for the answer must be made before the fixes are moved into the job below.
  for (const YamlFix& fix : fixes) changes.push_back(fix.toJson());
  const std::string path = *located.report.path;
  // Captures copies of the service and the path, because the work runs outside this coroutine.
  auto work = [yaml = tools.context->codemagic().yamlService(), path, fixes = std::move(fixes)] {
    applyFixesToFile(yaml, fs::path(path), fixes);
  };
  co_await onPool(located.pool, std::move(work));
  co_return json(Json{{"written", path}, {"changes", std::move(changes)}, {"next", kNext}});
}

using ToolBody = asio::awaitable<std::string> (*)(Tools, Json);

McpTool tool(const Tools& tools, std::string name, std::string description, Json inputSchema,
             bool readOnly, ToolBody body) {
  McpTool made;
  made.name = std::move(name);
  made.description = std::move(description);
  made.inputSchema = std::move(inputSchema);
  made.readOnlyHint = readOnly;
  // The handler stores its own Tools and a plain function pointer. Each call copies Tools into the
  // coroutine's parameters, so a running call no longer depends on the handler.
  made.handler = [tools, body](Json arguments) { return body(tools, std::move(arguments)); };
  return made;
}

}  // namespace

// Context and options are put into one Tools value that every handler copies. The flag before the
// handler is false for the four tools that start or cancel a build or change the file, and true
// for the others. Defaults and maxima in the texts repeat the numbers passed to integerIn, so they
// have to be changed in both places.
std::vector<McpTool> codemagicTools(std::shared_ptr<const ToolContext> context,
                                    CodemagicToolOptions options) {
  const Tools tools{std::move(context),
                    std::make_shared<const CodemagicToolOptions>(std::move(options))};
  Json variables = prop("object", "Umgebungsvariablen nur für diesen Build");
  // Declares every value as a string for the caller; variablesOf still converts numbers and
  // booleans that arrive anyway.
  variables["additionalProperties"] = Json{{"type", "string"}};
  return {
      tool(tools, "codemagic_list_builds",
           "Die letzten Codemagic-Builds eines Projekts, neueste zuerst, optional gefiltert nach "
           "Branch und Workflow.",
           schema(Json{{"project", projectProp()},
                       {"branch", prop("string", "nur Builds dieses Branches")},
                       {"workflow", prop("string", "nur Builds dieses Workflows (YAML-Schlüssel)")},
                       {"limit", prop("integer", "höchstens so viele (Standard 10, max. 50)")}},
                  {"project"}),
           true, listBuilds),
      tool(tools, "codemagic_get_build",
           "Status, Schritte und Artefakte eines Codemagic-Builds. Bei einem gescheiterten Build "
           "stehen die gescheiterten Schritte in failedSteps.",
           schema(Json{{"build_id", buildIdProp()}}, {"build_id"}), true, getBuild),
      tool(tools, "codemagic_get_build_log",
           "Log eines Codemagic-Builds als Klartext. Ohne step: die gescheiterten Schritte. "
           "Gekürzt auf die letzten max_lines Zeilen pro Schritt – der Fehler steht fast immer am "
           "Ende.",
           schema(
               Json{{"build_id", buildIdProp()},
                    {"step", prop("string", "Name oder ID eines Schritts (optional)")},
                    {"max_lines", prop("integer", "Zeilen pro Schritt (Standard 300, max. 3000)")}},
               {"build_id"}),
           true, getBuildLog),
      tool(tools, "codemagic_start_build",
           "Startet einen Codemagic-Build auf einem Branch oder Tag. Ohne workflow gilt der in der "
           "Anvilo voreingestellte bzw. der einzige Workflow; ohne branch und tag der gekoppelte "
           "bzw. aktuell ausgecheckte Branch. Codemagic baut den Stand im Remote – vorher pushen.",
           schema(Json{{"project", projectProp()},
                       {"workflow", prop("string", "Workflow-Schlüssel aus der codemagic.yaml")},
                       {"branch", prop("string", "Branch")},
                       {"tag", prop("string", "Tag (statt Branch)")},
                       {"variables", variables}},
                  {"project"}),
           false, startBuild),
      tool(tools, "codemagic_wait_for_build",
           "Wartet, bis ein Codemagic-Build fertig ist (oder timeout_seconds vergangen sind), und "
           "liefert dann denselben Inhalt wie codemagic_get_build.",
           schema(Json{{"build_id", buildIdProp()},
                       {"timeout_seconds",
                        prop("integer", "höchstens so lange warten (Standard 600)")}},
                  {"build_id"}),
           true, waitForBuild),
      tool(tools, "codemagic_cancel_build", "Bricht einen laufenden Codemagic-Build ab.",
           schema(Json{{"build_id", buildIdProp()}}, {"build_id"}), false, cancelBuild),
      tool(tools, "codemagic_get_config",
           "Inhalt und Pfad der codemagic.yaml eines Projekts samt Workflows und Befunden der "
           "Prüfung. Zeilennummern in den Befunden sind 1-basiert.",
           schema(Json{{"project", projectProp()}}, {"project"}), true, getConfig),
      tool(tools, "codemagic_validate_config",
           "Prüft eine codemagic.yaml: ohne content die Datei im Projekt, mit content einen "
           "Entwurf, ohne ihn zu schreiben. Ersetzt nicht die Prüfung durch Codemagic, fängt aber "
           "Syntax- und Strukturfehler und Veraltetes vorher ab.",
           schema(Json{{"project", projectProp()},
                       {"content", prop("string", "zu prüfender YAML-Text (optional)")}},
                  {"project"}),
           true, validateConfig),
      tool(tools, "codemagic_write_config",
           "Schreibt die codemagic.yaml eines Projekts. Verweigert Inhalte mit Fehlern (Syntax, "
           "Struktur). Committet und pusht nicht.",
           schema(Json{{"project", projectProp()},
                       {"content", prop("string", "vollständiger neuer Inhalt")}},
                  {"project", "content"}),
           false, writeConfig),
      tool(tools, "codemagic_apply_fixes",
           "Wendet alle automatischen Korrekturen der Prüfung auf die codemagic.yaml an (veraltete "
           "Befehle, FCI_*-Variablen, Flutter-Version wie lokal). Committet und pusht nicht.",
           schema(Json{{"project", projectProp()}}, {"project"}), false, applyFixes),
  };
}

// The form anviloTools uses; the other overload takes the poll interval, clock and pause from its
// caller.
std::vector<McpTool> codemagicTools(std::shared_ptr<const ToolContext> context) {
  return codemagicTools(std::move(context), CodemagicToolOptions{});
}

}  // namespace anvilo::mcp_tools
