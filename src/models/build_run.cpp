/*
 * Converts the history entry of a run to and from JSON and derives further values from it. Both
 * directions use the same keys, and artifacts and checklist items are converted by their own
 * types. Duration, version label and checklist progress are computed from the fields on each call
 * and not stored, so they follow a change to the record at once.
 */
#include "models/build_run.h"

#include <algorithm>

#include "models/upload_record.h"

namespace anvilo {

BuildRun BuildRun::fromJson(const Json& json) {
  BuildRun r;
  r.id = jsonStringOr(jsonAt(json, "id"), "");
  r.projectId = jsonStringOr(jsonAt(json, "projectId"), "");
  r.presetId = jsonStringOr(jsonAt(json, "presetId"), "");
  // The start time is not optional in the struct, so when jsonDate gives nothing it becomes the
  // clock's epoch. The finish time stays empty instead, which duration() takes as not finished.
  r.startedAt = jsonDate(jsonAt(json, "startedAt")).value_or(TimePoint{});
  r.finishedAt = jsonDate(jsonAt(json, "finishedAt"));
  r.status = enumFromJson<RunStatus>(jsonAt(json, "status"));
  r.exitCode = jsonInt(jsonAt(json, "exitCode"));
  r.commandLine = jsonStringOr(jsonAt(json, "commandLine"), "");
  r.projectName = jsonString(jsonAt(json, "projectName"));
  r.presetName = jsonString(jsonAt(json, "presetName"));
  r.platform = enumFromJson<BuildPlatform>(jsonAt(json, "platform"));
  r.commandMode = enumFromJson<CommandMode>(jsonAt(json, "commandMode"));
  r.versionName = jsonString(jsonAt(json, "versionName"));
  r.buildNumber = jsonInt(jsonAt(json, "buildNumber"));
  r.gitBranch = jsonString(jsonAt(json, "gitBranch"));
  r.gitCommit = jsonString(jsonAt(json, "gitCommit"));
  r.gitDirty = jsonBool(jsonAt(json, "gitDirty"));
  r.logPath = jsonString(jsonAt(json, "logPath"));
  for (const Json& artifact : jsonObjectList(jsonAt(json, "artifacts"))) {
    r.artifacts.push_back(Artifact::fromJson(artifact));
  }
  for (const Json& item : jsonObjectList(jsonAt(json, "checklist"))) {
    r.checklist.push_back(ChecklistItem::fromJson(item));
  }
  r.notes = jsonStringOr(jsonAt(json, "notes"), "");
  r.warnings = jsonStringList(jsonAt(json, "warnings"));
  r.errorSummary = jsonStringList(jsonAt(json, "errorSummary"));
  r.artifactDir = jsonString(jsonAt(json, "artifactDir"));
  r.kind = enumFromJson<RunKind>(jsonAt(json, "kind"));
  r.relatedRunId = jsonString(jsonAt(json, "relatedRunId"));
  return r;
}

Json BuildRun::toJson() const {
  Json artifactList = Json::array();
  for (const Artifact& artifact : artifacts) artifactList.push_back(artifact.toJson());
  Json checklistList = Json::array();
  for (const ChecklistItem& item : checklist) checklistList.push_back(item.toJson());
  // Unset optionals, empty notes and the kind of a plain build are entered as null before pruning;
  // status, platform and command mode are entered whatever their value.
  return pruneJson(Json{
      {"id", id},
      {"projectId", projectId},
      {"presetId", presetId},
      {"projectName", jsonOrNull(projectName)},
      {"presetName", jsonOrNull(presetName)},
      {"platform", platform},
      {"commandMode", commandMode},
      {"startedAt", formatIsoDateTime(startedAt)},
      {"finishedAt", jsonOrNull(finishedAt)},
      {"status", status},
      {"exitCode", jsonOrNull(exitCode)},
      {"commandLine", commandLine},
      {"versionName", jsonOrNull(versionName)},
      {"buildNumber", jsonOrNull(buildNumber)},
      {"gitBranch", jsonOrNull(gitBranch)},
      {"gitCommit", jsonOrNull(gitCommit)},
      {"gitDirty", trueOrNull(gitDirty)},
      {"logPath", jsonOrNull(logPath)},
      {"artifactDir", jsonOrNull(artifactDir)},
      {"kind", kind == RunKind::build ? Json() : Json(kind)},
      {"relatedRunId", jsonOrNull(relatedRunId)},
      {"artifacts", artifactList},
      {"checklist", checklistList},
      {"notes", notes.empty() ? Json() : Json(notes)},
      {"warnings", warnings},
      {"errorSummary", errorSummary},
  });
}

std::optional<std::chrono::milliseconds> BuildRun::duration() const {
  if (!finishedAt) return std::nullopt;
  // The cast drops fractions of a millisecond. A start at 10:00:00.000 and a finish at
  // 10:02:03.500 give 123500 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(*finishedAt - startedAt);
}

std::string BuildRun::versionLabel() const { return formatVersion(versionName, buildNumber); }

size_t BuildRun::checklistDone() const {
  return static_cast<size_t>(std::count_if(checklist.begin(), checklist.end(),
                                           [](const auto& item) { return item.done; }));
}

bool BuildRun::hasOpenChecklist() const {
  // Runs of another kind do not count as open, nor does a build that failed or is still under way.
  // With three items and two of them done, 2 < 3 makes the checklist open; an empty checklist is
  // not.
  return kind == RunKind::build && status == RunStatus::success && !checklist.empty() &&
         checklistDone() < checklistTotal();
}

}  // namespace anvilo
