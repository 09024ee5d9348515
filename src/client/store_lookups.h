#pragma once

#include <QCoroTask>
#include <map>
#include <string>

#include "client/api_client.h"
#include "models/upload_record.h"

namespace anvilo::client {

// What the stores report for one project, by store.
using StoreLookups = std::map<StoreTarget, StoreLookup>;
// The newest known upload of one project per store (from the local history or
// the store), in the stores' order; stores without one are absent.
using LastUploads = std::map<StoreTarget, LastUpload>;

// The lookups of an answer of "/projects/<id>/store-lookup": each entry whose
// key is a store's wire key, its value read as object; other keys are skipped.
StoreLookups storeLookupsFrom(const Json& answer);

// GET "/projects/<id>/store-lookup", with the query "refresh" = "1" when
// `again` (the backend then drops its kept lookup and asks the stores anew).
// Failures are thrown as ApiException.
QCoro::Task<StoreLookups> fetchStoreLookups(ApiClient& api, const std::string& projectId,
                                            bool again);

// Per store, LastUpload::merge of the newest record of the project in
// `records` and the lookup's store info.
LastUploads mergeLastUploads(const std::vector<UploadRecord>& records, const std::string& projectId,
                             const StoreLookups& lookups);

}  // namespace anvilo::client
