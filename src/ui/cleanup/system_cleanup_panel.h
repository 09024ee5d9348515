#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "models/system_cleanup.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class GroupCard;
class ProgressCircle;

// The machine-wide clean-up: the UI's system scan by group, a selection of
// its items, and their deletion after a confirmation. While the queue has a
// queued or running run a banner warns and deletion waits; selecting and
// scanning anew still work. Keeps the selection and a busy flag while shown;
// answers that arrive after it went are dropped. `state` outlives it. UI
// thread only.
class SystemCleanupPanel : public QWidget {
  Q_OBJECT

 public:
  explicit SystemCleanupPanel(client::ClientState& state, QWidget* parent = nullptr);

  const std::set<std::string>& selection() const { return selection_; }
  bool busy() const { return busy_; }

  // The confirmation's message for the chosen items, in scan order: up to
  // twelve bullet lines, a count of the rest, and the warning.
  static QString confirmationMessage(const std::vector<SystemCleanItem>& chosen);
  // The toast after a deletion of `bytes`: "<size> freigegeben." or the first
  // three error lines joined by "; ".
  static QString deletionToast(int64_t bytes, const std::vector<std::string>& errors);

 private:
  void redraw();
  void updateControls();
  void toggle(const std::string& id, bool selected);
  void confirmDeletion();
  void dropScan();
  // The items of the result that are selected, in scan order.
  std::vector<SystemCleanItem> chosenItems() const;
  bool queueBusy() const;

  client::ClientState& state_;
  Theme theme_;
  std::set<std::string> selection_;
  bool busy_ = false;
  std::map<SystemCleanGroup, bool> expanded_;

  QVBoxLayout* slot_ = nullptr;
  QWidget* content_ = nullptr;
  std::vector<GroupCard*> cards_;
  QWidget* queueBanner_ = nullptr;
  QPushButton* recommended_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* rescan_ = nullptr;
  QPushButton* delete_ = nullptr;
  ProgressCircle* deleting_ = nullptr;
};

}  // namespace anvilo
