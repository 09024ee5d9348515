/*
 * Turns requests about the build queue, the project analysis and new builds into calls on the
 * state container, and renders the command text that a start dialog shows. Each handler is a
 * coroutine that reads its parameters and body members, resolves ids of projects, presets or runs
 * through the shared lookups, and hands the result to the queue, the analysis or the build
 * starter. Lookups and checks come before the hand-over, so a request that fails one of them
 * leaves nothing enqueued. The preview works from the request alone, reads only the project folder
 * and shares its script builder with the handlers' state.
 */
#include "server/routes/build_routes.h"

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/command_builder.h"
#include "core/script_env.h"
#include "core/secret_keys.h"
#include "core/shell.h"
#include "core/shell_quote.h"
#include "core/spawn.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "models/artifact.h"
#include "models/command_step.h"
#include "server/api_router.h"
#include "server/routes/core_lookups.h"
#include "services/build_queue.h"
#include "services/build_starter.h"
#include "services/web_build.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Answer = RouteAnswer;

// An empty optional becomes JSON null, so the "run" member stays in the answer even when no run
// was made.
Json runOrNull(const std::optional<BuildRun>& run) { return run ? run->toJson() : Json(); }

// A body member as text: nothing gives the empty text, a number or truth value
// its text form, a list or object its JSON text.
std::string textOf(const Json& value) {
  if (value.is_null()) return {};
  // Taken out before the general case, because dumping a string as JSON would put quote marks
  // around it.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return jsonScalarText(value);
  return dumpJson(value);
}

// ---- queue -------------------------------------------------------------------

Answer listQueue(BackendState& state, ApiRequest) { co_return queueJson(state.buildQueue()); }

Answer cancelAll(BackendState& state, ApiRequest) {
  state.buildQueue().cancelAll();
  // An empty answer: the command has no data to report back.
  co_return std::nullopt;
}

Answer cancelWaiting(BackendState& state, ApiRequest) {
  state.buildQueue().cancelWaiting();
  co_return std::nullopt;
}

Answer cancelRun(BackendState& state, ApiRequest request) {
  // The id goes to the queue as it stands, without a run lookup, so this handler makes no 404 of
  // its own for an unknown run.
  state.buildQueue().cancel(request.param("runId"));
  co_return std::nullopt;
}

Answer moveRun(BackendState& state, ApiRequest request) {
  const std::string runId = request.param("runId");
  state.buildQueue().moveQueued(runId, request.field<int>("delta"));
  co_return std::nullopt;
}

// ---- analysis ----------------------------------------------------------------

Answer listAnalysis(BackendState& state, ApiRequest) {
  co_return analysisJson(state.analysis().value());
}

Answer startAnalysis(BackendState& state, ApiRequest request) {
  // Looked up before the work is detached, so an unknown project still fails this request; after
  // the spawn the answer no longer waits for the analysis.
  Project project = projectOr404(state, request.param("projectId"));
  const bool force = request.optional<bool>("force").value_or(false);
  // The result reaches the screens as an "analysis" event; the request does
  // not wait for a run that may take minutes.
  const std::string what = "Analyse von " + project.id;
  // The label in `what` has to be complete before this line, since the project, and its id with
  // it, is moved away here.
  spawnLogged(state.executor(), state.analysis().analyze(std::move(project), force), what);
  co_return std::nullopt;
}

Answer dropAnalysis(BackendState& state, ApiRequest request) {
  state.analysis().invalidateProject(request.param("projectId"));
  co_return std::nullopt;
}

// ---- builds ------------------------------------------------------------------

Answer preview(BackendState& state, ApiRequest request) {
  const Json body = request.json();
  // Request and git context come from the body, not from the stored configuration, so the text
  // follows what the client sent even where that differs from the saved project.
  const BuildRequest build = BuildRequest::fromJson(asJsonMap(jsonAt(body, "request")));
  const GitContext git = GitContext::fromJson(asJsonMap(jsonAt(body, "git")));
  co_return Json{{"text", commandPreview(build, git, state.scriptRunner())}};
}

Answer startBuild(BackendState& state, ApiRequest request) {
  BuildRequest build = BuildRequest::fromJson(request.json());
  // The client chooses the run id on this route, so an empty one is refused: the run could not be
  // addressed later, for example by the cancel route.
  if (build.runId.empty()) throw ApiException::badRequest("runId fehlt.");
  // System calls that take C strings would end the path at a NUL byte and so reach another folder
  // than the one named.
  requireNoNulInPath(build.project.path, "project.path");
  co_return state.buildStarter().start(std::move(build)).toJson();
}

Answer startPreset(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.field<std::string>("projectId"));
  const BuildPreset preset = presetOr404(project, request.field<std::string>("presetId"));
  // The optional members are passed on unset when the body lacks them, which leaves name, number
  // and run id to the starter; the two switches below count as false instead.
  const std::optional<std::string> runId = request.optional<std::string>("runId");
  const std::optional<std::string> buildName = request.optional<std::string>("buildName");
  const std::optional<int64_t> buildNumber = request.optional<int64_t>("buildNumber");
  const bool clean = request.optional<bool>("clean").value_or(false);
  const bool uploadAfter = request.optional<bool>("uploadAfter").value_or(false);
  PresetStart started = co_await state.buildStarter().enqueuePreset(
      project, preset, buildName, buildNumber, runId, clean, uploadAfter);
  // Both members are present in each answer, null where the starter left the value unset, so a
  // client can tell a run from a skipped start without probing for keys.
  co_return Json{{"run", runOrNull(started.run)}, {"skipped", jsonOrNull(started.skipped)}};
}

Answer startClean(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.field<std::string>("projectId"));
  const Json body = request.json();
  const Json& keys = jsonAt(body, "targetKeys");
  // A null list is let through, while a text or an object gets a 400, so a malformed request is
  // not mistaken for one that names no targets.
  if (!keys.is_null() && !keys.is_array()) {
    throw ApiException::badRequest("Feld „targetKeys\" muss eine Liste sein.");
  }
  const std::vector<std::string> texts = jsonStringList(keys);
  // The set drops duplicates: the keys "web", "apk", "web" leave the two targets "apk" and "web".
  const std::set<std::string> targets(texts.begin(), texts.end());
  co_return Json{{"run", runOrNull(state.buildStarter().enqueueClean(project, targets))}};
}

Answer startCommands(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.field<std::string>("projectId"));
  const Json body = request.json();
  std::vector<CommandStep> steps;
  // The whole list is checked before anything is enqueued, so one blank command refuses all the
  // steps and none of them runs. A blank label is let through.
  for (const Json& element : asJsonList(jsonAt(body, "commands"))) {
    CommandStep step{textOf(jsonAt(element, "label")), textOf(jsonAt(element, "command"))};
    // A step without a command would run an empty shell and report success.
    if (isBlank(step.command)) throw ApiException::badRequest("Keine Befehle.");
    steps.push_back(std::move(step));
  }
  if (steps.empty()) throw ApiException::badRequest("Keine Befehle.");
  std::string label = request.field<std::string>("label");
  std::string presetName = request.field<std::string>("presetName");
  co_return state.buildStarter()
      .enqueueCommands(std::move(steps), std::move(label), std::move(presetName), project)
      .toJson();
}

Answer startUpload(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.field<std::string>("projectId"));
  const Json body = request.json();
  const std::optional<std::string> sourceRunId = request.optional<std::string>("sourceRunId");
  const Artifact artifact = Artifact::fromJson(asJsonMap(jsonAt(body, "artifact")));
  std::optional<BuildRun> sourceRun;
  // An empty id counts as no source run, but an id that names no run ends in a 404 rather than in
  // an upload that silently lacks its source.
  if (sourceRunId && !sourceRunId->empty()) sourceRun = runOr404(state, *sourceRunId);
  const bool automatic = request.optional<bool>("automatic").value_or(false);
  std::optional<std::string> releaseNotes = request.optional<std::string>("releaseNotes");
  const std::optional<int64_t> buildNumber = request.optional<int64_t>("buildNumber");
  std::optional<BuildRun> run = state.buildStarter().enqueueUpload(
      artifact, project, sourceRun, automatic, buildNumber, std::move(releaseNotes));
  co_return Json{{"run", runOrNull(run)}};
}

}  // namespace

std::string commandPreview(const BuildRequest& request, const GitContext& git,
                           const ScriptEnvBuilder& scripts) {
  const Project& project = request.project;
  const BuildPreset& preset = request.preset;
  if (preset.commandMode == CommandMode::custom) {
    // A script path wins over an inline command when both are set; a blank path falls through to
    // the inline command.
    if (preset.customScriptPath && !isBlank(*preset.customScriptPath)) {
      return defaultShellPath() + " " + project.path + "/" + *preset.customScriptPath;
    }
    const StringMap env = scripts.buildAvEnv("<Sammelordner>", git, request, "<Temp>",
                                             project.flutterVersion.has_value());
    // Placeholders are filled first and the shebang is ensured on the result, so that check sees
    // the first line as it stands after the filling. A preset without a command goes through the
    // same steps with an empty text.
    const std::string script =
        scripts.resolvePlaceholders(preset.customCommand.value_or(""), env).script;
    return scripts.ensureShebang(script);
  }

  // The tilde is expanded for the look-ups in the folder only; the script line below shows
  // project.path as it was written.
  const fs::path folder(expandTilde(project.path));
  std::error_code error;
  // Either sign is enough: a Flutter version set on the project, or a ".fvmrc" in its folder. With
  // the error_code overload an unreadable folder counts as having no such file instead of ending
  // the preview with an exception.
  const bool fvm = project.flutterVersion.has_value() || fs::exists(folder / ".fvmrc", error);
  std::string text;
  // Pre-steps stand ahead of the build line in the order of the request, one line each.
  for (PreStep step : request.preSteps) text += CommandBuilder::preStepCommand(step, fvm) + "\n";
  // The preview is shown, also to remote browsers: secret values stay masked,
  // as in every displayed command line.
  if (std::optional<std::string> script = WebBuild::scriptFor(folder, preset)) {
    std::string line = defaultShellPath() + " " + project.path + "/" + *script;
    for (const std::string& arg : WebBuild::scriptArgs(request.dartDefines)) {
      // Each argument is quoted by itself, so a value with a space, such as NAME=a b, remains one
      // argument in the shown line.
      line += " " + shQuote(arg);
    }
    text += maskSecrets(line, secretValuesOf(request));
  } else {
    text += CommandBuilder::prettyCommand(CommandBuilder::displayCommand(request, fvm));
  }
  // Both conditions are needed, because a project that commits its web build can also be built for
  // other platforms, which have no build/web to commit.
  if (project.commitWebBuild && preset.platform == BuildPlatform::web) {
    text += "\ngit add -A -- build/web && git commit -- build/web";
  }
  return text;
}

void registerBuildRoutes(ApiRouter& router, BackendState& state) {
  router.get("/queue", over(state, listQueue));
  router.post("/queue/cancel-all", over(state, cancelAll));
  router.post("/queue/cancel-waiting", over(state, cancelWaiting));
  // The fixed queue paths above have two segments and the ones with a run id have three, so
  // "cancel-all" cannot be taken for a run id.
  router.post("/queue/:runId/cancel", over(state, cancelRun));
  router.post("/queue/:runId/move", over(state, moveRun));
  router.get("/analysis", over(state, listAnalysis));
  router.post("/analysis/:projectId", over(state, startAnalysis));
  router.del("/analysis/:projectId", over(state, dropAnalysis));
  router.post("/builds/preview", over(state, preview));
  router.post("/builds", over(state, startBuild));
  router.post("/builds/preset", over(state, startPreset));
  router.post("/builds/clean", over(state, startClean));
  router.post("/builds/commands", over(state, startCommands));
  router.post("/builds/upload", over(state, startUpload));
}

}  // namespace anvilo
