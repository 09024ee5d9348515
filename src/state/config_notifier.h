#pragma once

#include <string_view>

#include "core/notifier.h"
#include "data/config_repository.h"
#include "models/config_state.h"

namespace anvilo {

// The configuration as the screens see it. Every change shows in the state at
// once and is then written; a refused or failed write leaves the change in the
// state and sets the save error message. Each change also hands the write's
// outcome back, so that the caller can report a failed save (ok when there was
// nothing to change, and so nothing to write).
class ConfigNotifier : public Notifier<ConfigState> {
 public:
  using SaveResult = Result<Unit, JsonStoreError>;

  explicit ConfigNotifier(ConfigRepository& repository);

  // Also the reload after the user repaired the file.
  void load();
  SaveResult upsertProject(const Project& project);
  SaveResult deleteProject(std::string_view id);
  // Replaces the preset of the same id in place, or appends it. An unknown
  // project changes nothing.
  SaveResult upsertPreset(std::string_view projectId, const BuildPreset& preset);
  SaveResult deletePreset(std::string_view projectId, std::string_view presetId);
  SaveResult setArtifactRoot(std::string root);
  // An old index outside the list changes nothing; the new one is clamped.
  SaveResult reorderProjects(int64_t oldIndex, int64_t newIndex);
  void clearSaveError();

 private:
  SaveResult persist(AppConfig config);

  ConfigRepository& repository_;
};

}  // namespace anvilo
