#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "models/project.h"
#include "ui/theme/theme.h"

namespace anvilo {

class FlowLayout;

// The presets of the build tab's project as cards that wrap: per preset, in
// the project's order, a card 280 px wide with a symbol of its command mode,
// its name and what it builds (output, build mode and flavor, or "Eigenes
// Script"). The current preset's card is highlighted. A click on a card
// reports its preset, also for the current one. Holds no state beyond what it
// shows; the owner calls setPresets again after a selection. UI thread only.
class PresetSelector : public QWidget {
  Q_OBJECT

 public:
  explicit PresetSelector(QWidget* parent = nullptr);

  // Replaces the cards by those of `project`'s presets, the one with
  // `currentPresetId` highlighted (none when no preset has that id).
  void setPresets(const Project& project, const std::optional<std::string>& currentPresetId);

 signals:
  void presetSelected(QString presetId);

 private:
  QWidget* card(const BuildPreset& preset, bool current);

  Theme theme_;
  FlowLayout* cards_ = nullptr;
};

}  // namespace anvilo
