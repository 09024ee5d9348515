/*
 * Converts analysis results and the analysis state of each project to and from JSON, and derives
 * from a result its counts, its verdict on a build and a one-line German summary. The conversions
 * nest: the map of states goes through the state, the state through its result, the result through
 * its issues. Reading drops an issue whose severity is unusable instead of rejecting the whole
 * result. A failure reason comes first when a result is read, judged or summarised.
 */
#include "models/analysis.h"

#include <algorithm>

namespace anvilo {

namespace {

// Counts anew on each call, so the numbers follow any change to the list.
size_t countOf(const std::vector<AnalysisIssue>& issues, AnalysisSeverity severity) {
  return static_cast<size_t>(
      std::count_if(issues.begin(), issues.end(),
                    [severity](const AnalysisIssue& issue) { return issue.severity == severity; }));
}

}  // namespace

// Only the severity decides whether there is an issue at all; a missing message or location
// becomes empty text, and a missing rule stays unset.
std::optional<AnalysisIssue> AnalysisIssue::fromJson(const Json& json) {
  std::optional<std::string> severityText = jsonString(jsonAt(json, "severity"));
  if (!severityText) return std::nullopt;
  std::optional<AnalysisSeverity> severity = enumFromWire<AnalysisSeverity>(*severityText);
  if (!severity) return std::nullopt;
  AnalysisIssue issue;
  issue.severity = *severity;
  issue.message = jsonStringOr(jsonAt(json, "message"), "");
  issue.location = jsonStringOr(jsonAt(json, "location"), "");
  issue.rule = jsonString(jsonAt(json, "rule"));
  return issue;
}

Json AnalysisIssue::toJson() const {
  Json json = Json::object();
  json["severity"] = severity;
  json["message"] = message;
  json["location"] = location;
  // Without a rule the key is left out, unlike the optional values of a result, which are written
  // as null.
  if (rule) json["rule"] = *rule;
  return json;
}

std::string AnalysisIssue::toString() const {
  return std::string(label(severity)) + ": " + message + " (" + location + ")";
}

AnalysisResult AnalysisResult::failed(std::string reason) {
  AnalysisResult result;
  result.failureReason = std::move(reason);
  return result;
}

AnalysisResult AnalysisResult::fromJson(const Json& json) {
  if (std::optional<std::string> reason = jsonString(jsonAt(json, "failureReason"))) {
    // Nothing else is read once there is a reason: issues, date, duration and exit code that
    // toJson wrote beside it do not come back.
    return failed(std::move(*reason));
  }
  AnalysisResult result;
  for (const Json& element : jsonObjectList(jsonAt(json, "issues"))) {
    if (std::optional<AnalysisIssue> issue = AnalysisIssue::fromJson(element)) {
      result.issues.push_back(std::move(*issue));
    }
  }
  result.checkedAt = jsonDate(jsonAt(json, "checkedAt"));
  result.duration = std::chrono::milliseconds(jsonInt(jsonAt(json, "durationMs")).value_or(0));
  // Stays unset when missing, while a missing duration becomes 0: an unknown exit code must not
  // pass for a successful one.
  result.exitCode = jsonInt(jsonAt(json, "exitCode"));
  return result;
}

Json AnalysisResult::toJson() const {
  Json list = Json::array();
  for (const AnalysisIssue& issue : issues) list.push_back(issue.toJson());
  Json json = Json::object();
  json["issues"] = std::move(list);
  json["checkedAt"] = jsonOrNull(checkedAt);
  // count() is in the unit of the field's own type, so the key is right only while that unit is
  // milliseconds.
  json["durationMs"] = static_cast<int64_t>(duration.count());
  json["exitCode"] = jsonOrNull(exitCode);
  json["failureReason"] = jsonOrNull(failureReason);
  return json;
}

size_t AnalysisResult::errorCount() const { return countOf(issues, AnalysisSeverity::error); }

size_t AnalysisResult::warningCount() const { return countOf(issues, AnalysisSeverity::warning); }

size_t AnalysisResult::infoCount() const { return countOf(issues, AnalysisSeverity::info); }

std::vector<AnalysisIssue> AnalysisResult::errors() const {
  std::vector<AnalysisIssue> out;
  std::copy_if(
      issues.begin(), issues.end(), std::back_inserter(out),
      [](const AnalysisIssue& issue) { return issue.severity == AnalysisSeverity::error; });
  return out;
}

bool AnalysisResult::blocksBuild() const {
  // An analysis that failed to run does not hold up a build, whatever its exit code.
  if (failureReason) return false;
  // Either sign is enough: warnings alone block with exit code 1, but not with 0 or with none.
  return errorCount() > 0 || (exitCode && *exitCode != 0);
}

std::string AnalysisResult::summary() const {
  if (failureReason) return *failureReason;
  if (issues.empty()) return "Keine Befunde";
  std::vector<std::string> parts;
  // Severities without findings are left out, and "Fehler" is the same in singular and plural. Two
  // errors, one warning and three infos give "2 Fehler · 1 Warnung · 3 Hinweise".
  if (size_t n = errorCount(); n > 0) parts.push_back(std::to_string(n) + " Fehler");
  if (size_t n = warningCount(); n > 0) {
    parts.push_back(std::to_string(n) + (n == 1 ? " Warnung" : " Warnungen"));
  }
  if (size_t n = infoCount(); n > 0) {
    parts.push_back(std::to_string(n) + (n == 1 ? " Hinweis" : " Hinweise"));
  }
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " · ";
    text += part;
  }
  return text;
}

AnalysisState AnalysisState::fromJson(const Json& json) {
  AnalysisState state;
  const Json& running = jsonAt(json, "running");
  // Only a JSON true counts; a number or a text such as "true" reads as not running.
  state.running = running.is_boolean() && running.get<bool>();
  const Json& result = jsonAt(json, "result");
  // The null that toJson writes for a missing result leaves it unset here.
  if (result.is_object()) state.result = AnalysisResult::fromJson(result);
  return state;
}

Json AnalysisState::toJson() const {
  Json json = Json::object();
  json["running"] = running;
  json["result"] = result ? result->toJson() : Json();
  return json;
}

Json analysisStatesToJson(const AnalysisStates& states) {
  Json json = Json::object();
  for (const auto& [projectId, state] : states) json[projectId] = state.toJson();
  return json;
}

AnalysisStates analysisStatesFromJson(const Json& json) {
  AnalysisStates states;
  // Needed because items() also walks arrays, whose indices would then become project ids.
  if (!json.is_object()) return states;
  for (const auto& [projectId, value] : json.items()) {
    states[projectId] = AnalysisState::fromJson(value);
  }
  return states;
}

}  // namespace anvilo
