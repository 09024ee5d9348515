#pragma once

#include <vector>

#include "core/json_utils.h"
#include "models/config_issue.h"

namespace anvilo {

// Checks the raw configuration document before the lenient record readers
// silently replace wrong values by defaults: every deviation becomes a finding
// with its path in the document and a German text. Errors keep the document
// from being loaded and overwritten; warnings are only shown.
class ConfigValidator {
 public:
  // Findings in a fixed order: document, then each project in list order and
  // inside it each preset in list order. Never throws; a document that is not
  // an object counts as an object without keys.
  std::vector<ConfigIssue> validate(const Json& document) const;
};

}  // namespace anvilo
