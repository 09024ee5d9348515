#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "models/build_preset.h"
#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class SectionHeader;

// The presets of a project in the project editor: a header with the count and
// "Preset" for a new one, then one card per preset with edit, duplicate and
// delete. The section never changes the project itself: every change hands
// the whole new list to `onPresetsChanged`, and the editor gives the project
// back through setProject. Editing opens the preset editor on the project as
// the form stands; deleting asks first. `state` outlives the section. UI
// thread only.
class PresetSection : public QWidget {
  Q_OBJECT

 public:
  using PresetsHandler = std::function<void(std::vector<BuildPreset>)>;

  PresetSection(client::ClientState& state, const Theme& theme, const Project& project,
                PresetsHandler onPresetsChanged, QWidget* parent = nullptr);

  // The project as the editor's form stands; the cards follow its presets.
  void setProject(const Project& project);

  // The card's subtitle: "Eigenes Script · <script path or inline>" for a
  // custom preset, else platform, output type and build mode (and the flavor
  // when there is one) joined by " · ".
  static QString subtitleOf(const BuildPreset& preset);

 private:
  void rebuildCards();
  QWidget* card(const BuildPreset& preset);
  // Opens the preset editor for `preset`, or for a new preset.
  void edit(std::optional<BuildPreset> preset);
  void duplicate(const BuildPreset& preset);
  void remove(const BuildPreset& preset);
  void report(std::vector<BuildPreset> presets);

  client::ClientState& state_;
  Theme theme_;
  Project project_;
  PresetsHandler onPresetsChanged_;
  std::vector<BuildPreset> shownPresets_;
  bool cardsBuilt_ = false;
  QLabel* title_ = nullptr;
  QLabel* empty_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
};

// The list with a copy of `preset` appended: its id followed by "-kopie", or
// while that is taken by "-kopie-2", "-kopie-3" …, and its name followed by
// " (Kopie)".
std::vector<BuildPreset> withDuplicatedPreset(std::vector<BuildPreset> presets,
                                              const BuildPreset& preset);

}  // namespace anvilo
