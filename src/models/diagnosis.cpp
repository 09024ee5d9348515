/*
 * Reads and writes the failure catalogue's entries and the diagnoses made from them, and picks the
 * option to offer first. Reading descends from Diagnosis to KnownFailure to FixOption, and an
 * exception from a nested reader ends the whole read, so no half-filled record is returned. Keys
 * left out on writing are ones whose absence reads back as the same value.
 */
#include "models/diagnosis.h"

#include "core/json_strict.h"

namespace anvilo {

namespace {

// Shared by KnownFailure and Diagnosis. An element that is no object is skipped, but an object
// with a wrongly typed field still throws from FixOption::fromJson. List order is kept, which
// primary() depends on.
std::vector<FixOption> strictOptionList(const Json& json) {
  std::vector<FixOption> options;
  for (const Json& element : strictList(json, "options")) {
    if (element.is_object()) options.push_back(FixOption::fromJson(element));
  }
  return options;
}

Json optionsToJson(const std::vector<FixOption>& options) {
  Json list = Json::array();
  for (const FixOption& option : options) list.push_back(option.toJson());
  return list;
}

}  // namespace

FixOption FixOption::fromJson(const Json& json) {
  requireJsonObject(json, "Eine Reparaturoption");
  FixOption option;
  option.label = strictText(json, "label").value_or("");
  option.explanation = strictText(json, "explanation").value_or("");
  for (const Json& element : strictList(json, "commands")) {
    if (!element.is_object()) continue;
    option.commands.push_back(CommandStep{strictText(element, "label").value_or(""),
                                          strictText(element, "command").value_or("")});
  }
  const Json& needsTerminal = jsonAt(json, "needsTerminal");
  option.needsTerminal = needsTerminal.is_boolean() && needsTerminal.get<bool>();
  return option;
}

Json FixOption::toJson() const {
  Json list = Json::array();
  for (const CommandStep& step : commands) list.push_back(step.toJson());
  // Each inner pair starts with a string, so the JSON library builds an object from this list
  // rather than an array.
  Json json{{"label", label}, {"explanation", explanation}, {"commands", std::move(list)}};
  if (needsTerminal) json["needsTerminal"] = true;
  return json;
}

bool FixOption::isRunnable() const { return !commands.empty() && !needsTerminal; }

KnownFailure KnownFailure::fromJson(const Json& json) {
  requireJsonObject(json, "Ein bekannter Fehler");
  KnownFailure failure;
  failure.id = strictText(json, "id").value_or("");
  failure.title = strictText(json, "title").value_or("");
  failure.cause = strictText(json, "cause").value_or("");
  failure.patterns = strictTextList(json, "patterns");
  failure.excludePatterns = strictTextList(json, "excludePatterns");
  failure.options = strictOptionList(json);
  // Three outcomes: a missing action keeps the default none, an unknown name becomes none here,
  // and a value that is no text has already thrown in strictText.
  if (std::optional<std::string> action = strictText(json, "action")) {
    failure.action = enumFromWire<FixAction>(*action).value_or(FixAction::none);
  }
  const Json& retryHint = jsonAt(json, "retryHint");
  // Negated so that the default is true: a missing key or the text "false" fails the boolean test
  // and gives true, and only JSON false makes the inner condition hold.
  failure.retryHint = !(retryHint.is_boolean() && !retryHint.get<bool>());
  failure.docUrl = strictText(json, "docUrl");
  return failure;
}

Json KnownFailure::toJson() const {
  Json json{{"id", id}, {"title", title}, {"cause", cause}, {"patterns", patterns}};
  if (!excludePatterns.empty()) json["excludePatterns"] = excludePatterns;
  json["options"] = optionsToJson(options);
  json["action"] = action;
  json["retryHint"] = retryHint;
  if (docUrl) json["docUrl"] = *docUrl;
  return json;
}

Diagnosis Diagnosis::fromJson(const Json& json) {
  requireJsonObject(json, "Eine Diagnose");
  Diagnosis diagnosis;
  diagnosis.failure = KnownFailure::fromJson(strictObject(json, "failure"));
  diagnosis.matchedLine = strictText(json, "matchedLine").value_or("");
  diagnosis.options = strictOptionList(json);
  return diagnosis;
}

Json Diagnosis::toJson() const {
  return Json{{"failure", failure.toJson()},
              {"matchedLine", matchedLine},
              {"options", optionsToJson(options)}};
}

// Returns a copy, so the result stays valid after the diagnosis changes. With a terminal-only
// option first and a runnable one second, the second wins; if none is runnable, the first is
// returned and callers must still check isRunnable().
std::optional<FixOption> Diagnosis::primary() const {
  for (const FixOption& option : options) {
    if (option.isRunnable()) return option;
  }
  if (options.empty()) return std::nullopt;
  return options.front();
}

}  // namespace anvilo
