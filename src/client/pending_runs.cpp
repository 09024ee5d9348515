/*
 * Filters the mirror's runs down to those with an open checklist, as pointers into its list, and
 * rebuilds that selection whenever the mirror reports a change.
 */
#include "client/pending_runs.h"

#include <utility>

namespace anvilo::client {

RunRefs::RunRefs(const std::vector<BuildRun>& runs) {
  runs_.reserve(runs.size());
  for (const BuildRun& run : runs) runs_.push_back(&run);
}

PendingRuns::PendingRuns(RunsNotifier& runs, QObject* parent) : QObject(parent), runs_(runs) {
  connect(&runs_, &RunsNotifier::changed, this, &PendingRuns::update);
  update();
}

void PendingRuns::update() {
  const std::vector<BuildRun>& runs = runs_.state();
  const std::vector<uint64_t>& revisions = runs_.revisions();
  std::vector<const BuildRun*> pending;
  std::vector<uint64_t> pendingRevisions;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].hasOpenChecklist()) continue;
    pending.push_back(&runs[i]);
    // The two lists of the mirror are parallel: entry i of revisions belongs to run i.
    pendingRevisions.push_back(revisions[i]);
  }
  // The places always, as the mirror's list may have moved in memory.
  const bool same = pendingRevisions == revisions_;
  state_ = RunRefs(std::move(pending));
  revisions_ = std::move(pendingRevisions);
  // Emitted last, so listeners read the new state. Revisions 7, 5 that stay 7, 5 are silent; 5
  // alone or 5, 7 is announced.
  if (!same) emit changed();
}

}  // namespace anvilo::client
