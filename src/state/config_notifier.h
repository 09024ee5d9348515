#pragma once

#include <string_view>

#include "core/notifier.h"
#include "data/config_repository.h"
#include "models/config_state.h"

namespace anvilo {

// The configuration as the screens see it. Every change shows in the state at
// once and is then written; a refused or failed write leaves the change in the
// state and sets the save error message.
class ConfigNotifier : public Notifier<ConfigState> {
 public:
  explicit ConfigNotifier(ConfigRepository& repository);

  // Also the reload after the user repaired the file.
  void load();
  void upsertProject(const Project& project);
  void deleteProject(std::string_view id);
  // Replaces the preset of the same id in place, or appends it.
  void upsertPreset(std::string_view projectId, const BuildPreset& preset);
  void deletePreset(std::string_view projectId, std::string_view presetId);
  void setArtifactRoot(std::string root);
  void reorderProjects(int64_t oldIndex, int64_t newIndex);
  void clearSaveError();

 private:
  void persist(AppConfig config);

  ConfigRepository& repository_;
};

}  // namespace anvilo
