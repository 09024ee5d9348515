#pragma once

#include <string>

#include "core/script_env.h"
#include "models/build_request.h"
#include "models/git.h"

namespace anvilo {

class ApiRouter;
class BackendState;

// The queue, analysis and build-start part of the core routes, 14 routes in
// this order: GET "/queue", POST "/queue/cancel-all", "/queue/cancel-waiting",
// "/queue/:runId/cancel", "/queue/:runId/move"; GET "/analysis", POST and
// DELETE "/analysis/:projectId"; POST "/builds/preview", "/builds",
// "/builds/preset", "/builds/clean", "/builds/commands", "/builds/upload".
// Every start goes through the state's build starter. Registered by
// registerCoreRoutes at its place in the table; the state container must
// outlive the routes' use.
void registerBuildRoutes(ApiRouter& router, BackendState& state);

// The command a build of the request will run, as the start dialog shows it
// (nothing is run): the custom script's path behind the default shell, or the
// inline script with its placeholders filled from `git` and stand-ins for the
// folders; in the flutter mode the pre-steps, the build line (the project's
// web build script when it has one) and the web build's commit. Looks at the
// project folder (".fvmrc", the web build script) and nothing else. `scripts`
// is the builder the build itself uses, so the inline script's first line names
// the shell the build will run it with.
std::string commandPreview(const BuildRequest& request, const GitContext& git,
                           const ScriptEnvBuilder& scripts);

}  // namespace anvilo
