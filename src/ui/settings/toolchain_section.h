#pragma once

#include <QWidget>

#include "models/toolchain.h"
#include "ui/theme/theme.h"

class QProgressBar;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The block under "Toolchain" in the settings tab: whether each command-line
// tool that builds need is found in the shell the settings choose, with the
// first line of its version output, and "Erneut prüfen". It follows the
// client's tool report, which checks again by itself when the shell mode or
// the extra PATH folders change; after "Erneut prüfen" the earlier report
// stays shown until the new one is there. `state` outlives it. UI thread
// only.
class ToolchainSection : public QWidget {
  Q_OBJECT

 public:
  explicit ToolchainSection(client::ClientState& state, QWidget* parent = nullptr);

  // What "Erneut prüfen" does.
  void recheck();

  // The text beside a tool: its first non-blank output line when found, else
  // "nicht gefunden" (and " (optional)" for an optional tool).
  static QString entryText(const ToolchainEntry& entry);

 private:
  void redraw();
  QWidget* reportView(const ToolchainReport& report);

  client::ClientState& state_;
  Theme theme_;
  // Set by "Erneut prüfen" until its report came: no bar meanwhile.
  bool rechecking_ = false;
  QProgressBar* progress_ = nullptr;
  QVBoxLayout* slot_ = nullptr;
  QWidget* shown_ = nullptr;
};

}  // namespace anvilo
