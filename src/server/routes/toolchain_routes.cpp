/*
 * Answers what a folder or project looks like to the detector, lists the application's own paths,
 * and registers the whole toolchain group including the routes of its neighbours. The detecting
 * handlers share one pattern: read the body on the event loop, move a detector and the input into
 * a closure, run it on the blocking executor and return the Json it built. An input that names no
 * folder travels as an empty optional and leads to an empty answer, not an error.
 */
#include "server/routes/toolchain_routes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_utils.h"
#include "core/on_pool.h"
#include "core/shell.h"
#include "core/text_paths.h"
#include "models/build_preset.h"
#include "models/detected_project.h"
#include "models/project.h"
#include "server/api_router.h"
#include "server/routes/cleanup_routes.h"
#include "server/routes/core_lookups.h"
#include "server/routes/download_routes.h"
#include "server/routes/flutter_sdk_routes.h"
#include "server/routes/system_cleanup_routes.h"
#include "server/routes/toolchain_check_routes.h"
#include "services/project_detector.h"
#include "state/backend_state.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

using Answer = RouteAnswer;

// The folder the body's "path" names, as the file routes read it; a NUL byte
// is refused.
std::optional<fs::path> folderOf(const ApiRequest& request) {
  // Called in the closures' capture lists, so the body is read, and a bad field raised, before
  // anything is posted to the pool.
  return normaliseDownloadPath(request.pathField("path"));
}

// Starting from an array makes an empty vector come out as [] and not as null.
Json jsonOfTexts(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// The handlers copy the detector into the pool's work, so nothing of the
// state is touched away from the event loop.

Answer detect(BackendState& state, ApiRequest request) {
  auto work = [detector = state.projectDetector(), folder = folderOf(request)] {
    // Without a folder the default detection still goes through suggestPresets below, so both
    // fields are present in the answer either way.
    const DetectedProject detected = folder ? detector.detect(*folder) : DetectedProject{};
    Json suggestions = Json::array();
    for (const BuildPreset& preset : detector.suggestPresets(detected)) {
      suggestions.push_back(preset.toJson());
    }
    // The Json is put together on the pool as well, which leaves the loop only the finished value
    // to pass on.
    return Json{{"detected", detected.toJson()}, {"suggestions", std::move(suggestions)}};
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer entryPoints(BackendState& state, ApiRequest request) {
  auto work = [detector = state.projectDetector(), folder = folderOf(request)] {
    // A missing folder skips the detector and gives the same [] as a folder without entry points.
    return folder ? jsonOfTexts(detector.detectEntryPoints(*folder)) : Json::array();
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer buildScripts(BackendState& state, ApiRequest request) {
  auto work = [detector = state.projectDetector(), folder = folderOf(request)] {
    return folder ? jsonOfTexts(detector.detectBuildScripts(*folder)) : Json::array();
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer fvmVersion(BackendState& state, ApiRequest request) {
  auto work = [detector = state.projectDetector(), folder = folderOf(request)] {
    const std::optional<std::string> version =
        folder ? detector.readFvmVersion(*folder) : std::nullopt;
    // The key is always sent: a version text such as "3.24.0" is passed on as it is, and no
    // version becomes an explicit null.
    return Json{{"version", version ? Json(*version) : Json()}};
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

Answer usesFvm(BackendState& state, ApiRequest request) {
  // The project comes from the request and not from the configuration, so one that has not been
  // saved can be tested too. It is parsed here on the loop and then moved into the work, which
  // owns it.
  Project project =
      Project::fromJson(request.optional<JsonObject>("project").value_or(Json::object()));
  auto work = [detector = state.projectDetector(), project = std::move(project)] {
    return Json{{"usesFvm", detector.usesFvm(project)}};
  };
  co_return co_await onPool(state.blockingExecutor(), std::move(work));
}

// The application's files and folders and the shell of child processes, as
// texts; nothing is looked up on disk.
Answer appPaths(BackendState& state, ApiRequest) {
  // The reference is used up without a wait in between; co_return alone makes this a coroutine, so
  // it fits the same registration as the others.
  const AppPaths& paths = state.paths();
  co_return Json{{"supportDir", paths.supportDir().string()},
                 {"configFile", paths.configFile().string()},
                 {"runsFile", paths.runsFile().string()},
                 {"settingsFile", paths.settingsFile().string()},
                 {"uploadsFile", paths.uploadsFile().string()},
                 {"logsDir", paths.logsDir().string()},
                 {"tmpDir", paths.tmpDir().string()},
                 {"home", expandTilde("~")},
                 {"shell", defaultShellPath()}};
}

}  // namespace

// The order of these calls decides which pattern is tried first, so a new route that overlaps an
// existing one has to be placed with care.
void registerToolchainRoutes(ApiRouter& router, BackendState& state, EventHub& hub) {
  registerToolchainCheckRoutes(router, state);
  router.get("/toolchain/paths", over(state, appPaths));
  registerFlutterSdkRoutes(router, state);
  router.post("/toolchain/detect", over(state, detect));
  router.post("/toolchain/entry-points", over(state, entryPoints));
  router.post("/toolchain/build-scripts", over(state, buildScripts));
  router.post("/toolchain/fvm-version", over(state, fvmVersion));
  router.post("/toolchain/uses-fvm", over(state, usesFvm));
  // Only the two clean-up groups receive the hub; the routes above answer their caller without
  // being handed a way to publish events.
  registerCleanupRoutes(router, state, hub);
  registerSystemCleanupRoutes(router, state, hub);
}

}  // namespace anvilo
