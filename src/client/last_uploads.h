#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "client/async_family.h"
#include "client/family_entry.h"
#include "client/store_lookups.h"
#include "client/upload_history_notifier.h"

namespace anvilo::client {

// The last uploads of one project: the upload history merged with the
// project's store lookup, recomputed when either changes. It uses the
// lookup's latest value, also while a new lookup runs or after one failed, and
// the history alone while there has been none. Announces only real changes.
// Lives on the Qt main thread; `uploads` and `lookup` outlive it.
class LastUploadsEntry : public FamilyEntry {
 public:
  LastUploadsEntry(std::string projectId, UploadHistoryNotifier& uploads,
                   AsyncEntry<StoreLookups>& lookup, QObject* parent = nullptr);

  const LastUploads& value() const { return value_; }

  void recompute();

 private:
  LastUploads compute() const;

  std::string projectId_;
  UploadHistoryNotifier& uploads_;
  AsyncEntry<StoreLookups>& lookup_;
  LastUploads value_;
};

// The last uploads by project id, kept. Looking a project up also looks up
// its store lookup (which starts the request when it is the first).
class LastUploadsFamily {
 public:
  LastUploadsFamily(UploadHistoryNotifier& uploads, AsyncFamily<StoreLookups>& lookups)
      : uploads_(uploads), lookups_(lookups) {}
  LastUploadsFamily(const LastUploadsFamily&) = delete;
  LastUploadsFamily& operator=(const LastUploadsFamily&) = delete;

  LastUploadsEntry& of(const std::string& projectId);
  // Computes the project's entry again (nothing for one never looked up).
  void invalidate(const std::string& projectId);
  // Computes the project's entry again (making it when needed) and yields
  // its value.
  const LastUploads& refresh(const std::string& projectId);

  bool contains(const std::string& projectId) const { return entries_.contains(projectId); }
  size_t size() const { return entries_.size(); }

 private:
  UploadHistoryNotifier& uploads_;
  AsyncFamily<StoreLookups>& lookups_;
  std::map<std::string, std::unique_ptr<LastUploadsEntry>> entries_;
};

}  // namespace anvilo::client
