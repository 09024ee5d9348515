#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/json_utils.h"

namespace anvilo {

// One release checklist entry of a run.
struct ChecklistItem {
  std::string key;
  std::string label;
  bool done = false;
  std::optional<TimePoint> doneAt;

  // Items written with only a label use the label as their key.
  static ChecklistItem fromJson(const Json& json);
  Json toJson() const;

  // A copy with `done` flipped: done at `now`, or open with no time.
  ChecklistItem toggled(TimePoint now = std::chrono::system_clock::now()) const;

  bool operator==(const ChecklistItem&) const = default;
};

}  // namespace anvilo
