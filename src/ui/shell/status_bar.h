#pragma once

#include <QWidget>

#include "ui/shell/elapsed_time.h"

class QLabel;
class QPushButton;

namespace anvilo {

class ElidedLabel;
class StatusDot;

namespace client {
class BuildQueue;
class RunsNotifier;
}  // namespace client

// The thin bar at the bottom of the main window, always in the chrome theme:
// whether a build runs (the first running entry with its elapsed time), how
// many wait, a button that cancels every queued and running entry after
// asking, and otherwise a summary of the last run. It keeps no state of its
// own and redraws on every change of the queue or the run mirror. Both
// mirrors outlive it.
//
//   ● Bereit                                                 ● Zuletzt: … · … · …
//   ◌ Projekt · Preset · 1.4.0+17  1m 3s   2 in der Warteschlange   ■ Abbrechen (⌘.)
class StatusBar : public QWidget {
  Q_OBJECT

 public:
  StatusBar(client::BuildQueue& queue, client::RunsNotifier& runs, QWidget* parent = nullptr,
            ElapsedTime::Clock now = {});

  // Asks "Alle Builds abbrechen?" and, when confirmed, cancels every queued
  // and running entry (the action of the cancel button).
  void askToCancelAll();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void refreshRunning();
  void refreshLastRun();

  client::BuildQueue& queue_;
  client::RunsNotifier& runs_;
  QWidget* ready_;
  QWidget* running_;
  ElidedLabel* runningText_;
  ElapsedTime* elapsed_;
  QLabel* queued_;
  QPushButton* cancelAll_;
  QWidget* lastRun_;
  StatusDot* lastRunDot_ = nullptr;
  QLabel* lastRunText_;
};

}  // namespace anvilo
