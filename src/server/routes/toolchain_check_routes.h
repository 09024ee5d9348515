#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;

// The routes of the toolchain check, in this order:
//
//   GET "/toolchain/report" [?refresh=1]: the kept ToolchainReport;
//   POST "/toolchain/gradle-daemons/stop" {"projectPath"?}: {"output"}; a
//     "projectPath" must name a configured project's folder (compared by
//     real path), else 400 „<path> ist kein Projektordner.";
//   GET "/toolchain/projects/:id/flutter-executable": {"executable":
//     "fvm flutter" or "flutter"};
//   GET "/toolchain/projects/:id/toolchain" [?refresh=1]: {"toolchain":
//     ProjectToolchain or null, "findings": [CompatFinding]} without the JDK;
//   GET "/toolchain/projects/:id/environment" [?refresh=1]: {"environment":
//     ToolchainEnvironment or null, "findings": [CompatFinding]} with it;
//   POST "/toolchain/apply-edits" {"edits": [MigrationEdit]}: {"changed":
//     [path]}, after every edit's file has passed the guard (400 „<filePath>
//     liegt außerhalb der Projektordner – nicht geändert." for the first that
//     does not; nothing is written then).
//
// Only "refresh" equal to "1" computes a kept result anew. An id that names
// no project is 404 „Projekt <id> gibt es nicht.", before anything else.
// File work runs on the blocking pool. The state container and the router
// must outlive the routes' use.
void registerToolchainCheckRoutes(ApiRouter& router, BackendState& state);

}  // namespace anvilo
