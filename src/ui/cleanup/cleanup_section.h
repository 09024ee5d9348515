#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "models/cleanup_candidate.h"
#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

// The retention clean-up of run artifacts and logs: the three retention
// settings as number fields, "Vorschau der Löschkandidaten" (the artifact
// preview, then the log preview, with the settings of that moment), the list
// of candidates, and their deletion after a confirmation. Keeps the
// candidate list (none before the first preview) and a busy flag while
// shown; answers that arrive after it went are dropped. A failed preview
// ends the busy state and shows its message; the form stays. `state`
// outlives it. UI thread only.
class CleanupSection : public QWidget {
  Q_OBJECT

 public:
  explicit CleanupSection(client::ClientState& state, QWidget* parent = nullptr);

  const std::optional<std::vector<CleanupCandidate>>& candidates() const { return candidates_; }
  bool busy() const { return busy_; }

  // The toast after a deletion: "Gelöscht." or the first three error lines.
  static QString deletionToast(const std::vector<std::string>& errors);

 private:
  void preview();
  void confirmDeletion();
  void redraw();
  QWidget* candidateList();

  client::ClientState& state_;
  Theme theme_;
  std::optional<std::vector<CleanupCandidate>> candidates_;
  std::optional<QString> failure_;
  bool busy_ = false;

  QPushButton* preview_ = nullptr;
  QPushButton* delete_ = nullptr;
  QVBoxLayout* resultSlot_ = nullptr;
  QWidget* result_ = nullptr;
};

}  // namespace anvilo
