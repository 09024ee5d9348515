#pragma once

namespace anvilo {

class ApiRouter;
class BackendState;

// The routes of Flutter updates and Android SDK levels, in this order:
//
//   GET "/toolchain/flutter-releases" [?refresh=1]: [FlutterRelease], the
//     kept release list, newest first; "refresh" exactly "1" drops it (and
//     every update plan made from it) first, so it is downloaded again;
//   GET "/toolchain/projects/:id/flutter-update-plan": {"plan":
//     FlutterUpdatePlan or null}, the kept plan of the project;
//   GET "/toolchain/projects/:id/android-sdk": AndroidSdkStatus, the
//     project's files read anew on every request.
//
// An id that names no configured project fails with 404 „Projekt <id> gibt
// es nicht." before anything is computed. A failed download is kept like a
// result: the list and the plans answer 500 with its German text until the
// list is refreshed. The state container must outlive the routes' use.
void registerFlutterSdkRoutes(ApiRouter& router, BackendState& state);

}  // namespace anvilo
