#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace anvilo {

namespace client {
class ClientState;
}

class RunningCard;

// The global view of the backend's build queue across all projects: the
// running entries first, each with its live log, then the waiting ones in
// queue order, which can be moved and taken out. Holds no state of its own:
// it shows what the queue mirror holds and redraws on each of its changes;
// every action is a request through the mirror whose outcome it does not
// wait for (the next "queue" event shows it). With an empty queue it shows a
// note with "Zum Build-Tab" (calls `openBuildTab`) and the batch build
// dialog. UI thread only; the client state outlives it.
//
//   1 laufend · 2 wartend  Pro Projekt …      Alle einreihen … Wartende … Alles …
//   ─────────────────────────────────────────────────────────────────────────
//   RunningCard …
//   Wartend
//   WaitingCard 1.
//   WaitingCard 2.
class QueueTab : public QWidget {
  Q_OBJECT

 public:
  QueueTab(client::ClientState& state, std::function<void()> openBuildTab,
           QWidget* parent = nullptr);
  ~QueueTab() override;

 private:
  QWidget* emptyPage();
  QWidget* listPage();
  QWidget* headerRow();
  void refresh();
  void refreshList();
  void openBatchDialog();

  client::ClientState& state_;
  std::function<void()> openBuildTab_;
  Theme theme_;
  QStackedLayout* pages_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* list_ = nullptr;
  QLabel* counts_ = nullptr;
  QPushButton* cancelWaiting_ = nullptr;
  QPushButton* cancelAll_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  // Kept while their run keeps running, so that a log view is not made anew
  // on every change of the queue.
  std::map<std::string, RunningCard*> running_;
  // The "Wartend" heading and the waiting cards, made anew on every change.
  std::vector<QWidget*> waiting_;
};

}  // namespace anvilo
