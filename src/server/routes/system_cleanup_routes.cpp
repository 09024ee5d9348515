#include "server/routes/system_cleanup_routes.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "core/json_utils.h"
#include "models/system_cleanup.h"
#include "server/api_router.h"
#include "server/event_hub.h"
#include "server/routes/core_lookups.h"
#include "services/build_queue.h"
#include "services/maintenance/system_cleanup_service.h"
#include "state/backend_state.h"

namespace anvilo {

namespace {

constexpr std::string_view kInvalidationKey = "cleanup/system";

RouteAnswer systemScan(BackendState& state, ApiRequest request) {
  const std::string* refresh = request.query.find("refresh");
  if (refresh && *refresh == "1") state.dropSystemScan();
  const std::vector<SystemCleanItem> items = co_await state.systemScan();
  co_return toJson(items);
}

RouteAnswer deleteSystemItems(BackendState& state, EventHub& hub, ApiRequest request) {
  BuildQueue& queue = state.buildQueue();
  if (!queue.entries().empty()) {
    throw ApiException(409, "In der Warteschlange läuft etwas.", "conflict");
  }
  const std::vector<std::string> idList = jsonStringList(jsonAt(request.json(), "ids"));
  const std::set<std::string> ids(idList.begin(), idList.end());
  // Only a finished scan counts: ids can only come from what one reported.
  std::vector<SystemCleanItem> chosen;
  if (const std::vector<SystemCleanItem>* scan = state.finishedSystemScan()) {
    for (const SystemCleanItem& item : *scan) {
      if (ids.count(item.id) != 0) chosen.push_back(item);
    }
  }
  if (chosen.size() != ids.size()) {
    throw ApiException(409, "Die Suche ist veraltet – bitte neu suchen.", "conflict");
  }

  // A build started now would lose the NDK or Gradle version being deleted
  // under it; what is enqueued meanwhile starts when the hold goes.
  BuildQueue::StartHold hold = queue.holdStarts();
  const SystemCleanupService service = state.systemCleanupService();
  std::vector<std::string> errors;
  try {
    errors = co_await service.deleteItems(std::move(chosen));
  } catch (...) {
    // Part of it may be gone: the kept scan is out of date either way.
    state.dropSystemScan();
    hub.invalidate(kInvalidationKey);
    throw;
  }
  state.dropSystemScan();
  hub.invalidate(kInvalidationKey);
  hold.release();

  Json lines = Json::array();
  for (const std::string& line : errors) lines.push_back(line);
  co_return Json{{"errors", std::move(lines)}};
}

}  // namespace

void registerSystemCleanupRoutes(ApiRouter& router, BackendState& state, EventHub& hub) {
  router.get("/cleanup/system", over(state, systemScan));
  router.post("/cleanup/system/delete", [&state, &hub](ApiRequest request) {
    return deleteSystemItems(state, hub, std::move(request));
  });
}

}  // namespace anvilo
