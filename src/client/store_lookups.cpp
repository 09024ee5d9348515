/*
 * Reads the backend's answer about the stores into a map by store. That map is then joined with
 * the local upload records into one last upload per store. A store that the answer lacks adds
 * nothing to the join, so its entry can come from the records alone.
 */
#include "client/store_lookups.h"

#include <utility>

#include "api/api.h"

namespace anvilo::client {
namespace {

QCoro::Task<StoreLookups> lookupsOf(QCoro::Task<Json> request) {
  Json answer = co_await std::move(request);
  co_return storeLookupsFrom(answer);
}

}  // namespace

StoreLookups storeLookupsFrom(const Json& answer) {
  StoreLookups lookups;
  // An answer of another type, null included, gives an empty map and not a failure.
  if (!answer.is_object()) return lookups;
  for (const auto& [key, value] : answer.items()) {
    if (std::optional<StoreTarget> store = enumFromWire<StoreTarget>(key)) {
      lookups[*store] = StoreLookup::fromJson(asJsonMap(value));
    }
  }
  return lookups;
}

QCoro::Task<StoreLookups> fetchStoreLookups(ApiClient& api, const std::string& projectId,
                                            bool again) {
  StringMap query;
  if (again) query.set("refresh", "1");
  return lookupsOf(
      api.getMap("/projects/" + encodeUriComponent(projectId) + "/store-lookup", std::move(query)));
}

LastUploads mergeLastUploads(const std::vector<UploadRecord>& records, const std::string& projectId,
                             const StoreLookups& lookups) {
  std::map<StoreTarget, StoreBuildInfo> storeInfo;
  for (const auto& [store, lookup] : lookups) {
    // A lookup without info is left out, so for that store lastUploadsOf gets the records only.
    if (lookup.info) storeInfo.emplace(store, *lookup.info);
  }
  LastUploads uploads;
  for (LastUpload& upload : lastUploadsOf(records, projectId, storeInfo)) {
    // Copied before the upload is moved from, so the key never depends on a moved-from object.
    StoreTarget store = upload.store;
    uploads.emplace(store, std::move(upload));
  }
  return uploads;
}

}  // namespace anvilo::client
