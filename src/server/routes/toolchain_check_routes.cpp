/*
 * Answers requests about the tool versions that projects rely on, stops Gradle daemons and applies
 * edits to files below permitted roots. The handlers are coroutines that take the request by
 * value, so it stays alive in the coroutine's frame across a wait, while the state is shared by
 * reference. Those that can refresh drop the kept result first and only then await it. Resolving
 * real paths and writing files go to the blocking executor, with copies of the data they need.
 */
#include "server/routes/toolchain_check_routes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/on_pool.h"
#include "core/shell.h"
#include "core/text_paths.h"
#include "models/toolchain.h"
#include "server/api_router.h"
#include "server/routes/core_lookups.h"
#include "services/toolchain/toolchain_edits.h"
#include "state/backend_state.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

using Answer = RouteAnswer;

// The comparison is exact: "refresh=true", an empty value and a missing parameter all leave the
// kept result in place.
bool refresh(const ApiRequest& request) {
  const std::string* value = request.query.find("refresh");
  return value != nullptr && *value == "1";
}

Answer report(BackendState& state, ApiRequest request) {
  if (refresh(request)) state.dropToolchainReport();
  const ToolchainReport found = co_await state.toolchainReport();
  co_return found.toJson();
}

// The real folder of the configured project that `given` names, compared by
// real path; nothing when it names none (or no folder at all).
std::optional<std::string> configuredFolder(const std::vector<Project>& projects,
                                            const std::string& given) {
  std::error_code error;
  // With an error code, a path that does not exist or cannot be resolved is reported here instead
  // of thrown, so it counts as naming no project.
  const fs::path wanted = fs::canonical(expandTilde(given), error);
  if (error) return std::nullopt;
  for (const Project& project : projects) {
    if (project.path.empty()) continue;
    // A project whose folder is gone sets the error and is passed over; the next successful call
    // clears it, so one missing folder does not hide later projects. If "/home/u/app" links to
    // "/data/app", either spelling matches and "/data/app" is returned.
    const fs::path folder = fs::canonical(expandTilde(project.path), error);
    if (!error && folder == wanted) return folder.string();
  }
  return std::nullopt;
}

Answer stopDaemons(BackendState& state, ApiRequest request) {
  std::optional<std::string> given = request.optionalPath("projectPath");
  std::optional<std::string> folder;
  // Without a path `folder` stays empty and reaches the service that way; only a path that was
  // sent has to name a project.
  if (given) {
    // Only a project's own gradlew runs: a folder named by the client could
    // hold any script under that name.
    auto work = [projects = state.currentConfig().projects, path = *given] {
      return configuredFolder(projects, path);
    };
    folder = co_await onPool(state.blockingExecutor(), std::move(work));
    if (!folder) throw ApiException::badRequest(*given + " ist kein Projektordner.");
  }
  const ToolchainService service = state.toolchainService();
  // Read after the folder test, so a setting changed during that wait already counts.
  const ShellMode mode = state.currentSettings().shellMode;
  std::string output = co_await service.stopGradleDaemons(std::move(folder), mode);
  co_return Json{{"output", std::move(output)}};
}

Answer flutterExecutable(BackendState& state, ApiRequest request) {
  Project project = projectOr404(state, request.param("id"));
  std::string executable = co_await state.flutterCommandFor(std::move(project));
  co_return Json{{"executable", std::move(executable)}};
}

Answer toolchain(BackendState& state, ApiRequest request) {
  const std::string id = request.param("id");
  Project project = projectOr404(state, id);
  // An unknown id has ended the request by now, so only a configured project's result is dropped.
  if (refresh(request)) state.dropProjectToolchain(id);
  std::string projectId = id;
  const std::optional<ProjectToolchain> found = co_await state.projectToolchain(projectId);
  // A missing toolchain is an ordinary answer with null, given before the flutter command is
  // looked up.
  if (!found) co_return Json{{"toolchain", nullptr}, {"findings", Json::array()}};
  // `project` is the copy taken before the wait, so the command belongs to the project as it was
  // looked up.
  const std::string flutter = co_await state.flutterCommandFor(std::move(project));
  const std::vector<CompatFinding> findings = state.toolchainCompat().evaluate(*found, flutter);
  co_return Json{{"toolchain", found->toJson()}, {"findings", toJsonList(findings)}};
}

Answer environment(BackendState& state, ApiRequest request) {
  const std::string id = request.param("id");
  Project project = projectOr404(state, id);
  // Only the environment is dropped by this call; the pins below are requested without a drop of
  // their own.
  if (refresh(request)) state.dropToolchainEnvironment(id);
  std::string environmentId = id;
  const std::optional<ToolchainEnvironment> found =
      co_await state.toolchainEnvironment(std::move(environmentId));
  std::string toolchainId = id;
  const std::optional<ProjectToolchain> pins =
      co_await state.projectToolchain(std::move(toolchainId));
  // The findings need both results, so an environment that was found is still answered as null
  // when the pins are missing.
  if (!found || !pins) co_return Json{{"environment", nullptr}, {"findings", Json::array()}};
  const std::string flutter = co_await state.flutterCommandFor(std::move(project));
  const std::vector<CompatFinding> findings =
      state.toolchainCompat().evaluate(*pins, flutter, found);
  co_return Json{{"environment", found->toJson()}, {"findings", toJsonList(findings)}};
}

// What the writer did: a refusal of the whole request, or the written files.
struct EditOutcome {
  // When this is set, `apply` was not called and `changed` is empty.
  std::optional<std::string> refusal;
  std::vector<std::string> changed;
};

Answer applyEdits(BackendState& state, ApiRequest request) {
  std::vector<MigrationEdit> edits = migrationEditsFromJson(jsonAt(request.json(), "edits"));
  // Runs over every edit before any work is posted, so a NUL byte in the last path also stops the
  // first edit.
  for (const MigrationEdit& edit : edits) requireNoNulInPath(edit.filePath, "edits");
  std::vector<fs::path> roots = ToolchainEdits::editableRoots(
      state.currentConfig().projects, currentEnvironment(), expandTilde("~"));
  // Every file is tested before the first is written, all on the pool: the
  // tests resolve links and the writes flush to the disk.
  auto work = [edits = std::move(edits), roots = std::move(roots)] {
    EditOutcome outcome;
    outcome.refusal = ToolchainEdits::refusal(edits, roots);
    // If the second of three edits is refused, the first is not written either.
    if (!outcome.refusal) outcome.changed = ToolchainEdits::apply(edits, roots);
    return outcome;
  };
  EditOutcome outcome = co_await onPool(state.blockingExecutor(), std::move(work));
  // The refusal travels back from the pool as a plain value and becomes the 400 answer only here.
  if (outcome.refusal) throw ApiException::badRequest(*outcome.refusal);
  Json changed = Json::array();
  for (const std::string& path : outcome.changed) changed.push_back(path);
  co_return Json{{"changed", std::move(changed)}};
}

}  // namespace

void registerToolchainCheckRoutes(ApiRouter& router, BackendState& state) {
  router.get("/toolchain/report", over(state, report));
  router.post("/toolchain/gradle-daemons/stop", over(state, stopDaemons));
  // The handlers read this segment with request.param("id"), so the name after the colon must stay
  // the same in both places.
  router.get("/toolchain/projects/:id/flutter-executable", over(state, flutterExecutable));
  router.get("/toolchain/projects/:id/toolchain", over(state, toolchain));
  router.get("/toolchain/projects/:id/environment", over(state, environment));
  router.post("/toolchain/apply-edits", over(state, applyEdits));
}

}  // namespace anvilo
