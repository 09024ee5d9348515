/*
 * Converts the results of checking a codemagic.yaml, and the plan for adding a push trigger, to
 * and from JSON, and answers a few questions about them. A report holds workflows and findings,
 * and a finding holds its fixes, so reading and writing descend through the same nesting with two
 * shared list helpers. Optional members that are unset are left out when written. The readers
 * check types but not whether the values make sense together.
 */
#include "models/codemagic_yaml.h"

#include <algorithm>
#include <iterator>

namespace anvilo {

namespace {

// Keeps the text exactly as it is, indentation included, which matters for file lines and whole
// sources. A value of another type gives the empty text, where a bare get would throw.
std::string anyText(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

template <typename Record>
std::vector<Record> recordList(const Json& value) {
  std::vector<Record> out;
  for (const Json& object : jsonObjectList(value)) out.push_back(Record::fromJson(object));
  return out;
}

template <typename Record>
Json jsonList(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const Record& record : records) list.push_back(record.toJson());
  return list;
}

}  // namespace

YamlFix YamlFix::fromJson(const Json& json) {
  YamlFix fix;
  fix.line = static_cast<int>(jsonInt(jsonAt(json, "line")).value_or(0));
  fix.before = anyText(jsonAt(json, "before"));
  fix.after = anyText(jsonAt(json, "after"));
  fix.label = jsonStringOr(jsonAt(json, "label"), "");
  return fix;
}

Json YamlFix::toJson() const {
  return Json{{"line", line}, {"before", before}, {"after", after}, {"label", label}};
}

YamlFinding YamlFinding::fromJson(const Json& json) {
  YamlFinding f;
  // Any level other than "error", also a missing one, becomes a warning and so doesn't count in
  // hasErrors. ConfigIssue::fromJson falls the other way, to error.
  f.severity = jsonString(jsonAt(json, "severity")) == "error" ? IssueSeverity::error
                                                               : IssueSeverity::warning;
  f.path = jsonStringOr(jsonAt(json, "path"), "");
  // Stays unset without a number, so toJson leaves the key out again instead of writing a made-up
  // line.
  if (const auto line = jsonInt(jsonAt(json, "line"))) f.line = static_cast<int>(*line);
  f.message = jsonStringOr(jsonAt(json, "message"), "");
  f.fixes = recordList<YamlFix>(jsonAt(json, "fixes"));
  return f;
}

Json YamlFinding::toJson() const {
  Json json = Json::object();
  json["severity"] = severity == IssueSeverity::error ? "error" : "warning";
  json["path"] = path;
  if (line) json["line"] = *line;
  json["message"] = message;
  if (!fixes.empty()) json["fixes"] = jsonList(fixes);
  return json;
}

CodemagicWorkflow CodemagicWorkflow::fromJson(const Json& json) {
  CodemagicWorkflow w;
  w.id = jsonStringOr(jsonAt(json, "id"), "");
  w.name = jsonString(jsonAt(json, "name"));
  w.line = static_cast<int>(jsonInt(jsonAt(json, "line")).value_or(0));
  w.flutter = jsonString(jsonAt(json, "flutter"));
  w.instanceType = jsonString(jsonAt(json, "instanceType"));
  if (const auto d = jsonInt(jsonAt(json, "maxBuildDuration"))) w.maxBuildDuration = *d;
  w.triggerEvents = jsonStringList(jsonAt(json, "triggerEvents"));
  w.branchPatterns = jsonStringList(jsonAt(json, "branchPatterns"));
  return w;
}

Json CodemagicWorkflow::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  if (name) json["name"] = *name;
  json["line"] = line;
  if (flutter) json["flutter"] = *flutter;
  if (instanceType) json["instanceType"] = *instanceType;
  if (maxBuildDuration) json["maxBuildDuration"] = *maxBuildDuration;
  if (!triggerEvents.empty()) json["triggerEvents"] = triggerEvents;
  if (!branchPatterns.empty()) json["branchPatterns"] = branchPatterns;
  return json;
}

CodemagicYamlReport CodemagicYamlReport::fromJson(const Json& json) {
  CodemagicYamlReport report;
  report.path = jsonString(jsonAt(json, "path"));
  report.source = anyText(jsonAt(json, "source"));
  report.workflows = recordList<CodemagicWorkflow>(jsonAt(json, "workflows"));
  report.findings = recordList<YamlFinding>(jsonAt(json, "findings"));
  return report;
}

Json CodemagicYamlReport::toJson() const {
  Json json = Json::object();
  if (path) json["path"] = *path;
  json["source"] = source;
  json["workflows"] = jsonList(workflows);
  json["findings"] = jsonList(findings);
  return json;
}

// Events "push" and "tag" with patterns "main" and "dev" give "push, tag auf main, dev". Without
// events there is no trigger, even if patterns are set.
std::optional<std::string> CodemagicWorkflow::automaticTrigger() const {
  if (triggerEvents.empty()) return std::nullopt;
  std::string text;
  for (const std::string& e : triggerEvents) text += (text.empty() ? "" : ", ") + e;
  if (!branchPatterns.empty()) {
    text += " auf ";
    // The index decides on the comma here, because the text already holds the events and is no
    // longer empty.
    for (size_t i = 0; i < branchPatterns.size(); ++i) text += (i ? ", " : "") + branchPatterns[i];
  }
  return text;
}

bool CodemagicYamlReport::hasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const YamlFinding& f) { return f.severity == IssueSeverity::error; });
}

// Joins the fixes in the order of the findings, neither sorted by line nor freed of duplicates. As
// one fix may replace a line with several, applying it can shift the line numbers that later fixes
// refer to.
std::vector<YamlFix> CodemagicYamlReport::allFixes() const {
  std::vector<YamlFix> fixes;
  for (const YamlFinding& f : findings) fixes.insert(fixes.end(), f.fixes.begin(), f.fixes.end());
  return fixes;
}

std::vector<YamlFinding> CodemagicYamlReport::fixable() const {
  std::vector<YamlFinding> out;
  std::copy_if(findings.begin(), findings.end(), std::back_inserter(out),
               [](const YamlFinding& f) { return f.isFixable(); });
  return out;
}

// The pointer leads into this report's own list, so it is valid only while the report lives and
// its workflows stay unchanged. With duplicate ids the first one wins; null means no match.
const CodemagicWorkflow* CodemagicYamlReport::workflowById(std::string_view id) const {
  for (const CodemagicWorkflow& w : workflows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

AutoBuildPlan AutoBuildPlan::fromJson(const Json& json) {
  AutoBuildPlan plan;
  plan.path = jsonStringOr(jsonAt(json, "path"), "");
  plan.workflowId = jsonString(jsonAt(json, "workflowId"));
  // Tests the type directly, so an empty text still counts as set and the file content is taken
  // over unchanged.
  if (const Json& create = jsonAt(json, "create"); create.is_string()) {
    plan.create = create.get<std::string>();
  }
  if (const Json& fix = jsonAt(json, "fix"); fix.is_object()) plan.fix = YamlFix::fromJson(fix);
  plan.note = jsonString(jsonAt(json, "note"));
  // The type test must come first, since get throws on a value that is no boolean. Anything but
  // true reads as false.
  plan.alreadyTriggered =
      jsonAt(json, "alreadyTriggered").is_boolean() && jsonAt(json, "alreadyTriggered").get<bool>();
  return plan;
}

Json AutoBuildPlan::toJson() const {
  Json json = Json::object();
  json["path"] = path;
  if (workflowId) json["workflowId"] = *workflowId;
  if (create) json["create"] = *create;
  if (fix) json["fix"] = fix->toJson();
  if (note) json["note"] = *note;
  json["alreadyTriggered"] = alreadyTriggered;
  return json;
}

}  // namespace anvilo
