#pragma once

#include <string>
#include <vector>

#include "core/json_utils.h"
#include "models/build_run.h"
#include "models/enums.h"

namespace anvilo {

// One entry of the build queue as the API lists it: the run plus what the
// queue knows about the job.
struct QueueEntryInfo {
  BuildRun run;
  std::string projectPath;
  RunKind kind = RunKind::build;
  std::string label;  // what the queue shows for the job
  std::vector<PreStep> preSteps;

  static QueueEntryInfo fromJson(const Json& json);
  // All five keys, nothing pruned (the run prunes itself).
  Json toJson() const;

  bool operator==(const QueueEntryInfo&) const = default;
};

}  // namespace anvilo
