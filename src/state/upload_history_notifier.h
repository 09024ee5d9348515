#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier.h"
#include "data/upload_history_repository.h"
#include "models/build_run.h"
#include "models/project.h"
#include "models/settings.h"
#include "models/upload_record.h"
#include "services/git_service.h"
#include "state/runs_notifier.h"
#include "state/save_sequencer.h"

namespace anvilo {

// What an upload run needs to become an upload record once it succeeded; known
// only while the run is queued or running.
struct PendingUpload {
  std::string channel;
  std::optional<std::string> releaseNotes;
  StoreTarget store = StoreTarget::googlePlay;

  bool operator==(const PendingUpload&) const = default;
};

// The successful store uploads, newest first, at most ten per project and
// store, kept in "uploads.json". A finished upload run becomes a record and,
// when the settings ask for it, a git tag on the uploaded commit.
class UploadHistoryNotifier : public Notifier<std::vector<UploadRecord>> {
 public:
  using SettingsAccess = std::function<AppSettings()>;
  using ProjectLookup = std::function<std::optional<Project>(std::string_view projectId)>;
  // The git service of the moment (it follows the settings' shell mode).
  using GitAccess = std::function<GitService()>;

  // With a blocking executor the file is written there (SaveSequencer), else
  // at once on the caller's thread.
  UploadHistoryNotifier(
      UploadHistoryRepository& repository, RunsNotifier& runs, SettingsAccess settings,
      ProjectLookup projectById, GitAccess git,
      std::optional<boost::asio::any_io_executor> blockingExecutor = std::nullopt);
  ~UploadHistoryNotifier();
  UploadHistoryNotifier(const UploadHistoryNotifier&) = delete;
  UploadHistoryNotifier& operator=(const UploadHistoryNotifier&) = delete;

  void load();

  // Puts the record in front, prunes and writes the history. A failed write is
  // not reported; the history stays in memory for the next save.
  void record(UploadRecord record);

  // Noted when an upload job is queued. The release notes are kept trimmed,
  // and none when blank.
  void addPendingUpload(std::string runId, PendingUpload pending);
  const std::map<std::string, PendingUpload, std::less<>>& pendingUploads() const {
    return pending_;
  }

  // Records a successful upload run that has a pending entry and tags its
  // commit; a failed tag becomes a warning of the upload run. Any finished
  // run ends its pending entry.
  boost::asio::awaitable<void> onRunFinished(BuildRun run);

 private:
  struct TagOutcome {
    std::string message;
    bool ok = false;
    std::string tagName;
  };

  boost::asio::awaitable<std::optional<TagOutcome>> tag(UploadRecord record);

  UploadHistoryRepository& repository_;
  RunsNotifier& runs_;
  SettingsAccess settings_;
  ProjectLookup projectById_;
  GitAccess git_;
  SaveSequencer saver_;
  std::map<std::string, PendingUpload, std::less<>> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace anvilo
