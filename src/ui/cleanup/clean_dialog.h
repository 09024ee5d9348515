#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "models/project.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The modal dialog "Zwischenergebnisse leeren" for one project: the clean
// targets of its folder with their sizes, the choice of targets ({"build"}
// at first), what a clean of them frees, and a warning while the project has
// a run queued or running. "Leeren" (or "Zur Warteschlange" while the project
// is busy) queues one clean run and closes. It deletes nothing itself.
// Follows the measurement and the queue while open; answers that arrive
// after it closed are dropped. Deletes itself when closed (opened by
// showCleanDialog). `state` outlives it. UI thread only.
class CleanDialog : public QDialog {
  Q_OBJECT

 public:
  CleanDialog(client::ClientState& state, Project project, QWidget* parent = nullptr);
  ~CleanDialog() override;

  const std::set<std::string>& chosenKeys() const { return keys_; }
  // Whether a clean was queued: true when a run came back, false after
  // "Abbrechen" or when nothing was queued; none while open and when closed
  // another way (Escape).
  const std::optional<bool>& outcome() const { return outcome_; }

 private:
  QWidget* buildButtons();
  void redrawBody();
  void updateFigures();
  void enqueue();
  void finishWith(bool queued);

  client::ClientState& state_;
  Project project_;
  Theme theme_;
  std::set<std::string> keys_{"build"};
  std::optional<bool> outcome_;
  bool sending_ = false;

  QVBoxLayout* bodySlot_ = nullptr;
  QWidget* body_ = nullptr;
  QLabel* freed_ = nullptr;
  QLabel* total_ = nullptr;
  QWidget* busyBanner_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// Opens the clean dialog over `context`'s window for `project`; `done` gets
// its outcome when it closes.
CleanDialog* showCleanDialog(QWidget* context, client::ClientState& state, const Project& project,
                             std::function<void(std::optional<bool>)> done);

}  // namespace anvilo
