#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QCheckBox;
class QLabel;

namespace anvilo {

namespace client {
class ClientState;
}

class ToggleChip;

// The automatic clean after a build: a switch for `autoCleanAfterBuild` and
// one chip per clean target for `autoCleanTargets`, usable only while the
// switch is on, with a warning when it is on and no target is chosen. Keeps
// nothing: it shows the settings mirror and writes every change at once (not
// awaited). `state` outlives it. UI thread only.
class AutoCleanSection : public QWidget {
  Q_OBJECT

 public:
  explicit AutoCleanSection(client::ClientState& state, QWidget* parent = nullptr);

  // The stored list after a chip flipped: the keys of the table that are now
  // chosen, in table order, and no others.
  static std::vector<std::string> toggledTargets(const std::vector<std::string>& stored,
                                                 const std::string& key, bool on);

 private:
  void refresh();

  client::ClientState& state_;
  Theme theme_;
  QCheckBox* enabled_ = nullptr;
  std::vector<ToggleChip*> chips_;
  QLabel* noTarget_ = nullptr;
};

}  // namespace anvilo
