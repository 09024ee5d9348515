#pragma once

#include <QObject>
#include <vector>

#include "client/runs_notifier.h"
#include "models/build_run.h"

namespace anvilo::client {

// The runs of the run history whose checklist still has open items, in the
// history's order (newest first). Follows the run mirror and announces only
// real changes. Lives on the Qt main thread; `runs` outlives it.
class PendingRuns : public QObject {
  Q_OBJECT

 public:
  explicit PendingRuns(RunsNotifier& runs, QObject* parent = nullptr);

  const std::vector<BuildRun>& state() const { return state_; }

 signals:
  void changed();

 private:
  void update();

  RunsNotifier& runs_;
  std::vector<BuildRun> state_;
};

}  // namespace anvilo::client
