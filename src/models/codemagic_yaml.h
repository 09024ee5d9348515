#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "models/config_issue.h"

namespace anvilo {

// One whole-line replacement; `after` may hold several lines joined by the
// file's line separator.
struct YamlFix {
  int line = 0;
  std::string before;
  std::string after;
  std::string label;

  static YamlFix fromJson(const Json& json);
  Json toJson() const;
};

struct YamlFinding {
  IssueSeverity severity = IssueSeverity::error;
  std::string path;
  std::optional<int> line;
  std::string message;
  std::vector<YamlFix> fixes;

  bool isFixable() const { return !fixes.empty(); }

  static YamlFinding fromJson(const Json& json);
  Json toJson() const;
};

struct CodemagicWorkflow {
  std::string id;
  std::optional<std::string> name;
  int line = 1;
  std::optional<std::string> flutter;
  std::optional<std::string> instanceType;
  std::optional<long long> maxBuildDuration;
  std::vector<std::string> triggerEvents;
  std::vector<std::string> branchPatterns;

  std::optional<std::string> automaticTrigger() const;

  static CodemagicWorkflow fromJson(const Json& json);
  Json toJson() const;
};

struct CodemagicYamlReport {
  std::optional<std::string> path;
  std::string source;
  std::vector<CodemagicWorkflow> workflows;
  std::vector<YamlFinding> findings;

  bool hasErrors() const;
  std::vector<YamlFix> allFixes() const;
  std::vector<YamlFinding> fixable() const;
  const CodemagicWorkflow* workflowById(std::string_view id) const;

  static CodemagicYamlReport fromJson(const Json& json);
  Json toJson() const;
};

// What must change so that a workflow builds on every push to a branch. A
// plan made by planning sets exactly one of `create`, `fix` and `note`; it
// carries everything applying needs, so it may travel to the UI and back.
struct AutoBuildPlan {
  std::string path;  // the codemagic.yaml edited or created
  std::optional<std::string> workflowId;
  std::optional<std::string> create;  // the whole content of a new file
  std::optional<YamlFix> fix;         // inserts the push trigger
  std::optional<std::string> note;    // German: why nothing is written
  bool alreadyTriggered = false;

  static AutoBuildPlan fromJson(const Json& json);
  Json toJson() const;
};

}  // namespace anvilo
