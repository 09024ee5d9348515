/*
 * Reads and writes one check finding as JSON, falling back to defaults for values of the wrong
 * type.
 */
#include "models/config_issue.h"

namespace anvilo {

ConfigIssue ConfigIssue::fromJson(const Json& json) {
  ConfigIssue issue;
  const Json& severity = jsonAt(json, "severity");
  // The type test guards get_ref, which throws on anything but a string. A misspelt level thus
  // counts as an error.
  issue.severity = severity.is_string() && severity.get_ref<const std::string&>() == "warning"
                       ? IssueSeverity::warning
                       : IssueSeverity::error;
  const Json& path = jsonAt(json, "path");
  if (path.is_string()) issue.path = path.get<std::string>();
  const Json& message = jsonAt(json, "message");
  if (message.is_string()) issue.message = message.get<std::string>();
  return issue;
}

Json ConfigIssue::toJson() const {
  return Json{{"severity", severity == IssueSeverity::warning ? "warning" : "error"},
              {"path", path},
              {"message", message}};
}

}  // namespace anvilo
