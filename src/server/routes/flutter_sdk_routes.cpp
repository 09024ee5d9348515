/*
 * Three read routes answer with toolchain data as JSON. Each handler is a coroutine that asks
 * BackendState and waits for the result; the two project routes look the project up first, so an
 * unknown id ends there. What is kept between requests lives in the state, and the handlers only
 * decide when to drop it.
 */
#include "server/routes/flutter_sdk_routes.h"

#include <optional>
#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/android_sdk.h"
#include "models/flutter_release.h"
#include "models/flutter_update.h"
#include "server/api_router.h"
#include "server/routes/core_lookups.h"
#include "state/backend_state.h"

namespace anvilo {

namespace {

using Answer = RouteAnswer;

bool refreshAsked(const ApiRequest& request) {
  const std::string* refresh = request.query.find("refresh");
  return refresh != nullptr && *refresh == "1";
}

Answer flutterReleases(BackendState& state, ApiRequest request) {
  // Must come before the wait below, which would otherwise answer with the kept list.
  if (refreshAsked(request)) state.dropFlutterReleaseList();
  const std::vector<FlutterRelease> releases = co_await state.flutterReleaseList();
  Json list = Json::array();
  for (const FlutterRelease& release : releases) list.push_back(release.toJson());
  co_return list;
}

Answer flutterUpdatePlan(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.param("id"));
  const std::optional<FlutterUpdatePlan> plan = co_await state.flutterUpdatePlan(project.id);
  // A default Json is null, so "plan" is present in the answer even when there is no plan.
  co_return Json{{"plan", plan ? plan->toJson() : Json()}};
}

Answer androidSdk(BackendState& state, ApiRequest request) {
  const Project project = projectOr404(state, request.param("id"));
  // Read anew every time: the user edits these files while the dialog is open.
  state.dropAndroidSdkStatus(project.id);
  // The status was dropped just above, so this call cannot answer from an earlier request's
  // result.
  const AndroidSdkStatus status = co_await state.androidSdkStatus(project.id);
  co_return status.toJson();
}

}  // namespace

void registerFlutterSdkRoutes(ApiRouter& router, BackendState& state) {
  router.get("/toolchain/flutter-releases", over(state, flutterReleases));
  router.get("/toolchain/projects/:id/flutter-update-plan", over(state, flutterUpdatePlan));
  router.get("/toolchain/projects/:id/android-sdk", over(state, androidSdk));
}

}  // namespace anvilo
