#pragma once

#include <string>

#include "core/json_utils.h"

namespace anvilo {

enum class IssueSeverity { error, warning };

// One finding of a check: of the configuration validator (path into the
// document, as "projects[0].presets[1].id"), of the editor rules (a field key
// such as "id"), or of other checks that report in the same form.
struct ConfigIssue {
  IssueSeverity severity = IssueSeverity::error;
  std::string path;
  std::string message;

  // "warning" only when written so exactly; anything else is an error.
  static ConfigIssue fromJson(const Json& json);
  Json toJson() const;

  bool isError() const { return severity == IssueSeverity::error; }
  bool operator==(const ConfigIssue&) const = default;
};

}  // namespace anvilo
