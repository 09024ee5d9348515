#pragma once

#include <QString>

#include "models/build_run.h"
#include "models/queue_info.h"

namespace anvilo {

// The lines the queue's cards show for a run.

// "<project> · <preset>": the names, or the ids where a name is absent.
QString queueRunTitle(const BuildRun& run);
// "<version label> · <platform label>".
QString runningRunDetail(const BuildRun& run);
// "<second label> · <platform label>", then " · Pre-Steps: " and the
// pre-steps in the order they run when the entry has some. The second label
// is the version label for a build, else the label of the entry's kind.
QString waitingRunDetail(const QueueEntryInfo& entry);

}  // namespace anvilo
