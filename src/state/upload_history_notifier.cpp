/*
 * Turns finished store uploads into history records and, if the settings ask for it, into git
 * tags. Details known only at queueing time wait in pending_ under the run id until
 * onRunFinished() takes them out and joins them with the run and its related build. The record is
 * stored before tagging starts, so a tag that fails or never ends costs no history. The tag's
 * outcome is then written back into the record or added as a warning to the upload run.
 */
#include "state/upload_history_notifier.h"

#include <chrono>
#include <filesystem>

#include "core/strings.h"
#include "core/text_paths.h"

namespace anvilo {

namespace asio = boost::asio;

UploadHistoryNotifier::UploadHistoryNotifier(UploadHistoryRepository& repository,
                                             RunsNotifier& runs, SettingsAccess settings,
                                             ProjectLookup projectById, GitAccess git,
                                             std::optional<asio::any_io_executor> blockingExecutor)
    : repository_(repository),
      runs_(runs),
      settings_(std::move(settings)),
      projectById_(std::move(projectById)),
      git_(std::move(git)),
      saver_(std::move(blockingExecutor)) {}

UploadHistoryNotifier::~UploadHistoryNotifier() { *alive_ = false; }

void UploadHistoryNotifier::load() { set(repository_.load().records); }

void UploadHistoryNotifier::record(UploadRecord record) {
  std::vector<UploadRecord> records;
  records.reserve(value().size() + 1);
  records.push_back(std::move(record));
  records.insert(records.end(), value().begin(), value().end());
  set(UploadHistoryRepository::prune(records));
  saver_.save(repository_.saveJob(value()));
}

void UploadHistoryNotifier::addPendingUpload(std::string runId, PendingUpload pending) {
  if (pending.releaseNotes) {
    std::string_view notes = trim(*pending.releaseNotes);
    if (notes.empty()) {
      pending.releaseNotes.reset();
    } else {
      pending.releaseNotes = std::string(notes);
    }
  }
  // A second entry for the same run id replaces the first.
  pending_[std::move(runId)] = std::move(pending);
}

asio::awaitable<void> UploadHistoryNotifier::onRunFinished(BuildRun run) {
  auto entry = pending_.find(run.id);
  // Without an entry the run was no store upload, or it was queued before
  // the application restarted.
  if (entry == pending_.end()) co_return;
  // Taken out before the status check and before any suspension, so a failed run also loses its
  // entry and a second call for the same run records nothing.
  PendingUpload pending = std::move(entry->second);
  pending_.erase(entry);
  if (run.status != RunStatus::success) co_return;

  // The commit and branch come from the build whose artifacts were uploaded, not from the upload
  // run. If that build is no longer in the list, the record has no commit and tag() skips it.
  SharedRun build = run.relatedRunId ? runs_.runById(*run.relatedRunId) : nullptr;

  UploadRecord upload;
  upload.projectId = run.projectId;
  upload.store = pending.store;
  upload.uploadedAt = run.finishedAt.value_or(std::chrono::system_clock::now());
  upload.versionName = run.versionName;
  upload.buildNumber = run.buildNumber;
  upload.channel = pending.channel;
  upload.runId = run.id;
  if (build != nullptr) {
    upload.gitCommit = build->gitCommit;
    upload.gitBranch = build->gitBranch;
  }
  upload.releaseNotes = pending.releaseNotes;
  record(upload);

  std::weak_ptr<bool> alive = alive_;
  std::optional<TagOutcome> tagged = co_await tag(upload);
  // The notifier may have been destroyed during the git call, so no member may be used before this
  // check.
  if (!tagged || alive.expired()) co_return;

  if (tagged->ok) {
    UploadRecord withTag = upload;
    withTag.tag = tagged->tagName;
    // Read again after the wait, because other uploads may have been recorded meanwhile; writing
    // back an earlier copy would lose them.
    std::vector<UploadRecord> records = value();
    for (UploadRecord& existing : records) {
      if (existing.runId == withTag.runId && existing.store == withTag.store) existing = withTag;
    }
    set(std::move(records));
    saver_.save(repository_.saveJob(value()));
  } else if (SharedRun current = runs_.runById(run.id)) {
    // Starts from the run as it is now in the list, not from the parameter, so that notes or ticks
    // added during tagging survive.
    BuildRun warned = *current;
    warned.warnings.push_back(tagged->message);
    runs_.upsert(std::move(warned));
  }
}

asio::awaitable<std::optional<UploadHistoryNotifier::TagOutcome>> UploadHistoryNotifier::tag(
    UploadRecord record) {
  const AppSettings settings = settings_();
  // No value means that no tag was attempted, which onRunFinished() passes over silently; a failed
  // attempt returns an outcome with ok false and leads to a warning.
  if (!settings.tagAfterUpload || !record.gitCommit) co_return std::nullopt;
  std::optional<Project> project = projectById_(record.projectId);
  if (!project) co_return std::nullopt;

  std::string tagName =
      GitService::uploadTagName(record.projectId, record.versionName, record.buildNumber);
  std::string message =
      project->name + " " + record.versionLabel() + " → " + std::string(label(record.store));
  if (record.releaseNotes) message += "\n\n" + *record.releaseNotes;

  // A local copy that lives in the coroutine frame during the call. After the await only locals
  // are used, so this coroutine can finish even if the notifier is gone.
  const GitService git = git_();
  std::filesystem::path folder = expandTilde(project->path);
  GitMessageResult result = co_await git.tagCommit(std::move(folder), tagName, *record.gitCommit,
                                                   std::move(message), settings.pushUploadTags);
  co_return TagOutcome{std::move(result.message), result.ok, std::move(tagName)};
}

}  // namespace anvilo
