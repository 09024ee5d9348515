#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/artifact.h"
#include "models/checklist_item.h"
#include "models/enums.h"

namespace anvilo {

// The history entry of one run of any kind (build, clean, upload, repair),
// from queued to finished, with its artifacts and checklist.
struct BuildRun {
  std::string id;
  std::string projectId;
  std::string presetId;  // empty for runs without a preset
  TimePoint startedAt{};
  std::optional<TimePoint> finishedAt;
  RunStatus status = RunStatus::failed;
  std::optional<int64_t> exitCode;
  std::string commandLine;  // the command or commands shown for the run
  std::optional<std::string> projectName;
  std::optional<std::string> presetName;
  BuildPlatform platform = BuildPlatform::other;
  CommandMode commandMode = CommandMode::flutter;
  std::optional<std::string> versionName;
  std::optional<int64_t> buildNumber;
  std::optional<std::string> gitBranch;
  std::optional<std::string> gitCommit;
  bool gitDirty = false;
  std::optional<std::string> logPath;
  std::vector<Artifact> artifacts;
  std::vector<ChecklistItem> checklist;
  std::string notes;
  std::vector<std::string> warnings;
  std::vector<std::string> errorSummary;
  std::optional<std::string> artifactDir;  // the run's folder under the artifact root
  RunKind kind = RunKind::build;
  // The run this one follows from: the build an upload uploads, the build an
  // automatic clean follows.
  std::optional<std::string> relatedRunId;

  static BuildRun fromJson(const Json& json);
  Json toJson() const;

  // Finish minus start; nothing while the run has not finished.
  std::optional<std::chrono::milliseconds> duration() const;
  // "1.4.0+17", "–+17", "1.4.0" or "–".
  std::string versionLabel() const;
  size_t checklistTotal() const { return checklist.size(); }
  size_t checklistDone() const;
  // A successful build whose checklist still has open items.
  bool hasOpenChecklist() const;

  bool operator==(const BuildRun&) const = default;
};

}  // namespace anvilo
