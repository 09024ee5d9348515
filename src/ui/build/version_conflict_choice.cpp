/*
 * Holds the rules of a version conflict apart from any widget. versionConflictOptions lists the
 * ways out with label and look, and resolveVersionConflict turns the picked one into the version
 * and build number to use. Both read the same conflict fields, so a bump's label names what
 * picking it yields.
 */
#include "ui/build/version_conflict_choice.h"

namespace anvilo {

VersionConflictResult resolveVersionConflict(const VersionConflict& conflict,
                                             VersionConflictChoice choice, bool writeBack) {
  VersionConflictResult result;
  result.choice = choice;
  result.writeBackToPubspec = writeBack;
  // For version 1.4.0 with build 12, next build 13 and suggestion 1.4.1: buildAnyway gives 1.4.0
  // and 12, bumpBuildNumber 1.4.0 and 13, bumpVersion 1.4.1 and 13.
  switch (choice) {
    case VersionConflictChoice::buildAnyway:
      result.versionName = conflict.versionName;
      result.buildNumber = conflict.buildNumber;
      break;
    case VersionConflictChoice::bumpBuildNumber:
      result.versionName = conflict.versionName;
      result.buildNumber = conflict.nextBuildNumber;
      break;
    case VersionConflictChoice::bumpVersion:
      result.versionName = conflict.suggestedVersion;
      result.buildNumber = conflict.nextBuildNumber;
      break;
  }
  return result;
}

std::vector<VersionConflictOption> versionConflictOptions(const VersionConflict& conflict) {
  std::vector<VersionConflictOption> options;
  options.push_back(
      {VersionConflictChoice::buildAnyway, "Trotzdem bauen", VersionConflictButtonKind::text});
  // Without a suggestion two options remain, and the filled one is still the last.
  if (conflict.suggestedVersion) {
    options.push_back({VersionConflictChoice::bumpVersion,
                       "Auf " + formatVersion(conflict.suggestedVersion, conflict.nextBuildNumber),
                       VersionConflictButtonKind::outlined});
  }
  options.push_back({VersionConflictChoice::bumpBuildNumber,
                     "Auf " + formatVersion(conflict.versionName, conflict.nextBuildNumber),
                     VersionConflictButtonKind::filled});
  return options;
}

}  // namespace anvilo
