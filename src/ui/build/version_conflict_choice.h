#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/upload_record.h"

namespace anvilo {

// How the user goes on when the store already holds the build number about to
// be built.
enum class VersionConflictChoice { buildAnyway, bumpBuildNumber, bumpVersion };

// What the user picked in the version conflict dialog, ready for the build
// form.
struct VersionConflictResult {
  // The build number to use.
  int64_t buildNumber = 0;
  VersionConflictChoice choice = VersionConflictChoice::bumpBuildNumber;
  // The version name to use; none keeps the version the form holds.
  std::optional<std::string> versionName;
  // The dialog's write-back checkbox when it was closed.
  bool writeBackToPubspec = false;

  bool operator==(const VersionConflictResult&) const = default;
};

// The look of a choice's button, from least to most prominent.
enum class VersionConflictButtonKind { text, outlined, filled };

// One way out of a conflict as the dialog offers it.
struct VersionConflictOption {
  VersionConflictChoice choice = VersionConflictChoice::bumpBuildNumber;
  std::string label;
  VersionConflictButtonKind kind = VersionConflictButtonKind::text;

  bool operator==(const VersionConflictOption&) const = default;
};

// What `choice` yields for `conflict`, carrying `writeBack`:
//   buildAnyway      the conflict's own version name and build number;
//   bumpBuildNumber  its version name and the next free build number;
//   bumpVersion      the suggested version and the next free build number
//                    (a conflict without suggestion gives none as version,
//                    that is: the form keeps its own).
VersionConflictResult resolveVersionConflict(const VersionConflict& conflict,
                                             VersionConflictChoice choice, bool writeBack);

// The choices a conflict offers, in the order of their buttons (after
// "Abbrechen", which yields nothing): "Trotzdem bauen"; "Auf " and the
// suggested version with the next free build number, only when the conflict
// has a suggestion; "Auf " and the conflict's version with the next free
// build number, the default way. Versions as formatVersion writes them.
std::vector<VersionConflictOption> versionConflictOptions(const VersionConflict& conflict);

}  // namespace anvilo
