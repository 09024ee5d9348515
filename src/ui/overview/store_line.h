#pragma once

#include <QMetaObject>
#include <QWidget>
#include <optional>

#include "models/project.h"
#include "models/upload_record.h"
#include "ui/overview/commit_counts.h"
#include "ui/theme/theme.h"

class QLabel;

namespace anvilo {

class ElidedLabel;

// One store of a project on the overview: the store, the version that lies
// there, when it went up, and the details of the newest own upload (commit,
// tag, how many commits the project's branch gained since, whether the store
// itself said so). The commit count fills in when it arrives. UI thread only;
// `counts` outlives it.
class StoreLine : public QWidget {
  Q_OBJECT

 public:
  StoreLine(const Theme& theme, const Project& project, StoreTarget store,
            std::optional<LastUpload> upload, std::optional<UploadRecord> record,
            CommitCounts& counts, QWidget* parent = nullptr);

  // The date column: "<date> · <relative days>", "noch nie hochgeladen", or
  // empty for an upload without time.
  static QString dateText(const std::optional<LastUpload>& upload);
  // The details joined with " · "; `commits` is the count, none while unknown.
  static QString detailsText(const std::optional<LastUpload>& upload,
                             const std::optional<UploadRecord>& record,
                             std::optional<int64_t> commits);

 private:
  void showDetails();

  std::optional<LastUpload> upload_;
  std::optional<UploadRecord> record_;
  std::optional<CommitCounts::Key> key_;
  CommitCounts& counts_;
  ElidedLabel* details_ = nullptr;
};

}  // namespace anvilo
