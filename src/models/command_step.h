#pragma once

#include <string>

#include "core/json_utils.h"

namespace anvilo {

// One shell command line with the German label shown for it. Travels as
// {"label", "command"}; the same pair makes up the steps of a command job.
struct CommandStep {
  std::string label;
  std::string command;

  Json toJson() const;

  bool operator==(const CommandStep&) const = default;
};

}  // namespace anvilo
