#include "client/pending_runs.h"

#include <utility>

namespace anvilo::client {

PendingRuns::PendingRuns(RunsNotifier& runs, QObject* parent) : QObject(parent), runs_(runs) {
  connect(&runs_, &RunsNotifier::changed, this, &PendingRuns::update);
  update();
}

void PendingRuns::update() {
  std::vector<BuildRun> pending;
  for (const BuildRun& run : runs_.state()) {
    if (run.hasOpenChecklist()) pending.push_back(run);
  }
  if (pending == state_) return;
  state_ = std::move(pending);
  emit changed();
}

}  // namespace anvilo::client
