#pragma once

#include <QFrame>
#include <optional>
#include <vector>

#include "client/store_lookups.h"
#include "core/date_time.h"
#include "models/build_run.h"
#include "models/credential_expiry.h"
#include "models/project.h"
#include "models/upload_record.h"
#include "ui/overview/commit_counts.h"
#include "ui/theme/theme.h"

namespace anvilo {

// What one project's card on the overview is made of.
struct ProjectCardInput {
  Project project;
  // The project's credentials, in the expiry list's order.
  std::vector<CredentialExpiry> expiries;
  // Whether the expiry list is still on its way.
  bool expiriesLoading = false;
  client::LastUploads lastUploads;
  // The whole upload history (the card picks its project's newest per store).
  const std::vector<UploadRecord>* uploadHistory = nullptr;
  // The project's newest build run, if any.
  std::optional<BuildRun> lastBuild;
  TimePoint now{};
};

// One project on the overview: name and branch with the state of its signing
// credentials, one line per store that it uploads to or has uploaded to, and
// its last build. Made anew whenever its data changes; `counts` outlives it.
class ProjectCard : public QFrame {
  Q_OBJECT

 public:
  ProjectCard(const Theme& theme, const ProjectCardInput& input, CommitCounts& counts,
              QWidget* parent = nullptr);

  // The stores the card lists, in the fixed store order: those with an upload
  // mode for their platform and those that already have an upload.
  static std::vector<StoreTarget> listedStores(const Project& project,
                                               const client::LastUploads& uploads);
  // "Letzter Build: <preset> <version> · <status> · <start>".
  static QString lastBuildText(const BuildRun& run);
  // The dot colour of a run's status.
  static QColor statusColor(RunStatus status, const ColorScheme& colors);

 private:
  QWidget* headRow(const Theme& theme, const ProjectCardInput& input);
  QWidget* lastBuildLine(const Theme& theme, const BuildRun& run);
};

}  // namespace anvilo
