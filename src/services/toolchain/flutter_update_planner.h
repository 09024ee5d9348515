#pragma once

#include <optional>
#include <vector>

#include "models/flutter_release.h"
#include "models/flutter_update.h"
#include "models/toolchain.h"
#include "services/toolchain/toolchain_compat.h"

namespace anvilo {

// Plans the Flutter updates of a project that pins its version with fvm: the
// newest hotfix of its own release line and the newest release of a newer
// line, each with the line edits that move the pins and with the Android
// toolchain (plugin, Gradle, Kotlin) that the target line needs raised, from
// the table of FlutterAndroidRequirements. Where a raise can be written
// safely its edit comes along; a wrapper with a checksum is left alone.
// Keeps no state and reads no files; every edit guards itself by its line.
class FlutterUpdatePlanner {
 public:
  explicit FlutterUpdatePlanner(ToolchainCompat compat = {}) : compat_(compat) {}

  // The plan from the project's pins and the release list (newest first);
  // none when neither ".fvmrc" nor ".fvm/fvm_config.json" pins a version. A
  // pin that is no plain version (a channel, a commit) gives a plan with a
  // note and no updates.
  std::optional<FlutterUpdatePlan> plan(const ProjectToolchain& toolchain,
                                        const std::vector<FlutterRelease>& releases) const;

 private:
  FlutterUpdate update(const ProjectToolchain& toolchain, const std::string& current,
                       const FlutterRelease& target, FlutterUpdateKind kind) const;
  void androidGaps(const ProjectToolchain& toolchain, const FlutterAndroidRequirements& row,
                   FlutterUpdate& update) const;

  ToolchainCompat compat_;
};

}  // namespace anvilo
