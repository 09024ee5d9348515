/*
 * Answers four POST routes about the settings file in a project folder and the secrets a project
 * needs. Each handler reads what it needs from the request into values of its own and then waits
 * for work that runs elsewhere: the file handlers hand a self-contained lambda to the blocking
 * pool, while the requirement check awaits the checker's coroutine. Failures of the file work are
 * turned into API errors inside the lambda, so the handlers themselves hold no error handling.
 * They share no state but the backend container.
 */
#include "server/routes/project_settings_routes.h"

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/json_utils.h"
#include "core/on_pool.h"
#include "models/project.h"
#include "models/project_settings.h"
#include "server/api_router.h"
#include "server/routes/core_lookups.h"
#include "services/project_settings_file.h"
#include "services/secret_requirements.h"
#include "state/backend_state.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using Answer = asio::awaitable<std::optional<Json>>;

// Uses the text of the error code, not what(), which can also carry the operation and the paths
// involved.
ApiException ioError(const fs::filesystem_error& error) {
  return ApiException(500, error.code().message(), "io");
}

// The path is joined from the folder and the fixed file name whether or not the file exists:
// "/work/app" gives "/work/app/anvilo.json" in both cases, and only "exists" tells them apart.
Answer info(BackendState& state, ApiRequest request) {
  std::string folder = request.pathField("path");
  const ProjectSettingsFileIo io = state.projectSettingsFile();
  auto work = [folder = std::move(folder), io] {
    const std::string file =
        (fs::path(folder) / std::string(ProjectSettingsFileIo::kFileName)).string();
    return Json{{"path", file}, {"exists", io.existsIn(folder)}};
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer read(BackendState& state, ApiRequest request) {
  std::string folder = request.pathField("path");
  const ProjectSettingsFileIo io = state.projectSettingsFile();
  auto work = [folder = std::move(folder), io] {
    try {
      // An empty result is no failure: it becomes a JSON null under "export". Only the two
      // exception types caught below are translated; others leave the lambda unchanged.
      const std::optional<ProjectSettingsExport> file = io.read(folder);
      return Json{{"export", file ? file->toJson() : Json()}};
    } catch (const ProjectFileFormatError& error) {
      throw ApiException(422, error.what(), "format");
    } catch (const fs::filesystem_error& error) {
      throw ioError(error);
    }
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer write(BackendState& state, ApiRequest request) {
  const Project project = Project::fromJson(request.field<JsonObject>("project"));
  // Checked before any work is queued, as a relative folder would be resolved against the
  // backend's working directory.
  requireAbsoluteProjectFolder(project);
  std::vector<OmittedValue> omitted;
  for (std::string& path : jsonStringList(jsonAt(request.json(), "omit"))) {
    omitted.push_back(OmittedValue{std::move(path)});
  }
  const ProjectSettingsFileIo io = state.projectSettingsFile();
  auto work = [project, omitted = std::move(omitted), io] {
    try {
      return Json{{"path", io.write(project, omitted)}};
    } catch (const fs::filesystem_error& error) {
      throw ioError(error);
    }
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer secretRequirements(BackendState& state, ApiRequest request) {
  const std::optional<Json> record = request.optional<JsonObject>("project");
  if (!record) throw ApiException(400, "Feld „project\" fehlt.", "bad_request");
  Project project = Project::fromJson(*record);
  std::vector<OmittedValue> omitted;
  for (std::string& path : jsonStringList(jsonAt(request.json(), "omitted"))) {
    omitted.push_back(OmittedValue{std::move(path)});
  }
  // A named local keeps the checker in this frame until the awaited check below has finished.
  const SecretRequirementsChecker checker = state.secretRequirementsChecker();
  // Made outside the co_await: g++ 12 may destroy the moved arguments twice.
  asio::awaitable<std::vector<SecretRequirement>> checking =
      checker.check(std::move(project), std::move(omitted));
  const std::vector<SecretRequirement> requirements = co_await std::move(checking);
  // Starts as an array so that a project without requirements answers [] and not null.
  Json answer = Json::array();
  for (const SecretRequirement& requirement : requirements) {
    answer.push_back(requirement.toJson());
  }
  co_return answer;
}

}  // namespace

void registerProjectSettingsRoutes(ApiRouter& router, BackendState& state) {
  BackendState* container = &state;
  using Handler = Answer (*)(BackendState&, ApiRequest);
  // Both lambdas copy the pointer and the function pointer, so the stored handlers keep nothing of
  // this function's stack.
  auto over = [container](Handler handler) -> ApiHandler {
    return [container, handler](ApiRequest request) {
      return handler(*container, std::move(request));
    };
  };
  router.post("/project-settings/info", over(info));
  router.post("/project-settings/write", over(write));
  router.post("/project-settings/read", over(read));
  router.post("/secret-requirements", over(secretRequirements));
}

}  // namespace anvilo
