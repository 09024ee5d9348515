#pragma once

#include <QWidget>
#include <set>
#include <string>

#include "ui/theme/theme.h"

class QPushButton;
class QScrollArea;

namespace anvilo {

namespace client {
class ClientState;
}

class CommitCounts;

// The overview of all projects: which version lies in which store, how far the
// code has moved on since, the last build, and the signing credentials that
// run out soon. "Neu abfragen" asks the stores and the credential list again;
// "Alle in die Warteschlange …" opens the batch build dialog. It keeps nothing
// of its own but the commit counts, which go with it when the tab is left.
// `state` outlives it. UI thread only.
//
//   Was liegt in welchem Store, …?        (Neu abfragen) [Alle in die Warteschlange …]
//   Zugangsdaten, die bald ablaufen            (only when some need attention)
//     ● kind · project – gültig bis …
//   Stand beim Kunden
//     [card per project]
//   Ablaufdaten nicht lesbar: …                (only after a failed load)
class OverviewTab : public QWidget {
  Q_OBJECT

 public:
  explicit OverviewTab(client::ClientState& state, QWidget* parent = nullptr);

 private:
  QWidget* headerRow();
  void scheduleRefresh();
  void refresh();
  void followLastUploads();
  void requery();
  void queueAll();

  client::ClientState& state_;
  Theme theme_;
  CommitCounts* counts_ = nullptr;
  // The projects whose last uploads this tab follows.
  std::set<std::string> followed_;
  bool refreshPending_ = false;
  QPushButton* queueAll_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace anvilo
