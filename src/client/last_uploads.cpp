/*
 * Keeps one merged view of upload history and store lookups per project. A change in either source
 * leads to recompute(), which signals only when the merged value differs. LastUploadsFamily makes
 * entries on first request and owns them from then on.
 */
#include "client/last_uploads.h"

#include <utility>

namespace anvilo::client {

LastUploadsEntry::LastUploadsEntry(std::string projectId, UploadHistoryNotifier& uploads,
                                   AsyncEntry<StoreLookups>& lookup, QObject* parent)
    : FamilyEntry(parent), projectId_(std::move(projectId)), uploads_(uploads), lookup_(lookup) {
  connect(&uploads_, &UploadHistoryNotifier::changed, this, &LastUploadsEntry::recompute);
  connect(&lookup_, &FamilyEntry::changed, this, &LastUploadsEntry::recompute);
  // Assigned directly, without a signal: nobody can be connected to this entry yet.
  value_ = compute();
}

void LastUploadsEntry::recompute() {
  LastUploads uploads = compute();
  if (uploads == value_) return;
  // Stored before the signal, so that a slot reading the value sees the new one.
  value_ = std::move(uploads);
  emit changed();
}

LastUploads LastUploadsEntry::compute() const {
  static const StoreLookups kNone;
  const StoreLookups& lookups = lookup_.value() ? *lookup_.value() : kNone;
  return mergeLastUploads(uploads_.state(), projectId_, lookups);
}

LastUploadsEntry& LastUploadsFamily::of(const std::string& projectId) {
  auto found = entries_.find(projectId);
  if (found != entries_.end()) return *found->second;
  auto entry = std::make_unique<LastUploadsEntry>(projectId, uploads_, lookups_.of(projectId));
  // Taken before the pointer moves into the map; the entry itself stays where it is.
  LastUploadsEntry& made = *entry;
  entries_.emplace(projectId, std::move(entry));
  return made;
}

void LastUploadsFamily::invalidate(const std::string& projectId) {
  auto found = entries_.find(projectId);
  if (found != entries_.end()) found->second->recompute();
}

const LastUploads& LastUploadsFamily::refresh(const std::string& projectId) {
  LastUploadsEntry& entry = of(projectId);
  entry.recompute();
  return entry.value();
}

}  // namespace anvilo::client
