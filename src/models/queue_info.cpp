#include "models/queue_info.h"

#include "api/api.h"

namespace anvilo {

QueueEntryInfo QueueEntryInfo::fromJson(const Json& json) {
  QueueEntryInfo info;
  info.run = BuildRun::fromJson(asJsonMap(jsonAt(json, "run")));
  info.projectPath = jsonStringOr(jsonAt(json, "projectPath"), "");
  info.kind = enumFromJson<RunKind>(jsonAt(json, "kind"));
  info.label = jsonStringOr(jsonAt(json, "label"), "");
  info.preSteps = preStepsFromJson(jsonAt(json, "preSteps"));
  return info;
}

Json QueueEntryInfo::toJson() const {
  return Json{{"run", run.toJson()},
              {"projectPath", projectPath},
              {"kind", kind},
              {"label", label},
              {"preSteps", preStepsToJson(preSteps)}};
}

}  // namespace anvilo
