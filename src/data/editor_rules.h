#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/build_preset.h"
#include "models/config_issue.h"
#include "models/project.h"

namespace anvilo {

// The rules the project and preset editors show while the user types, and that
// every build start runs once more on its preset. They judge records, not raw
// JSON; each finding's path is the key of the edited field ("id", "target", …),
// so an editor can put the text beside that field.
//
// The rules run in both execution contexts; only the way file and folder
// existence is learnt differs, so that is left to the subclasses: the backend
// asks the disk, the UI side answers from a cache filled over the API (and
// counts a path it has no answer for yet as existing).
class EditorRules {
 public:
  virtual ~EditorRules() = default;

  // Whether a file exists at the path (absolute, or starting with "~").
  virtual bool fileExists(std::string_view path) const = 0;
  // Whether a folder exists at the path.
  virtual bool directoryExists(std::string_view path) const = 0;

  // Findings for a preset of the project in `projectFolder`. `siblingPresets`
  // are the presets its id must not collide with; a sibling equal in value to
  // the preset is the preset itself and never collides.
  std::vector<ConfigIssue> validatePreset(const BuildPreset& preset, std::string_view projectFolder,
                                          const std::vector<BuildPreset>& siblingPresets) const;

  // Findings for a project being edited. `allProjects` are the configured
  // projects; `previousId` is the id the project had when the editor opened
  // (none for a new project), so keeping that id is no collision.
  std::vector<ConfigIssue> validateProject(const Project& project,
                                           const std::vector<Project>& allProjects,
                                           std::optional<std::string_view> previousId) const;

  // The preset's findings without sibling presets, plus checks of the project
  // folder itself (it exists; an "ios" folder exists when pod install runs).
  std::vector<ConfigIssue> dryRun(const BuildPreset& preset, std::string_view projectFolder) const;

 protected:
  EditorRules() = default;
  EditorRules(const EditorRules&) = default;
  EditorRules& operator=(const EditorRules&) = default;

 private:
  void addFlutterRules(const BuildPreset& preset, std::string_view projectFolder,
                       std::vector<ConfigIssue>& issues) const;
  void addCustomRules(const BuildPreset& preset, std::string_view projectFolder,
                      std::vector<ConfigIssue>& issues) const;
};

// The rules answered from the disk, for the backend. "~" in a path stands for
// the home folder given here (the user's home folder when none is given).
class EditorValidation : public EditorRules {
 public:
  EditorValidation() = default;
  explicit EditorValidation(std::string home) : home_(std::move(home)) {}

  // A regular file, or a link to one.
  bool fileExists(std::string_view path) const override;
  // A folder, or a link to one.
  bool directoryExists(std::string_view path) const override;

 private:
  std::string expand(std::string_view path) const;

  std::optional<std::string> home_;
};

}  // namespace anvilo
