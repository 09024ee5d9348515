/*
 * Finds or makes a run's log buffer; of() asks lookup() first, so repeated calls for one run share
 * a buffer.
 */
#include "state/log_store.h"

#include <utility>

namespace anvilo {

std::shared_ptr<LogBuffer> LogStore::of(const std::string& runId) {
  if (auto existing = lookup(runId)) return existing;
  return registerBuffer(runId, std::make_shared<LogBuffer>(executor_));
}

std::shared_ptr<LogBuffer> LogStore::registerBuffer(const std::string& runId,
                                                    std::shared_ptr<LogBuffer> buffer) {
  // A replaced buffer lives on with its other holders; later lookups yield the new one.
  buffers_.insert_or_assign(runId, buffer);
  return buffer;
}

std::shared_ptr<LogBuffer> LogStore::lookup(std::string_view runId) const {
  auto entry = buffers_.find(runId);
  return entry == buffers_.end() ? nullptr : entry->second;
}

}  // namespace anvilo
