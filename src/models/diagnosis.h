#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"
#include "models/command_step.h"
#include "models/enums.h"

namespace anvilo {

// The follow-up that the diagnosis card offers besides the commands; the label
// is the text of its button (none has no button).
enum class FixAction { none, cleanDialog, uploadSetup, toolchainCheck };

template <>
struct EnumTraits<FixAction> {
  static constexpr std::string_view name = "FixAction";
  static constexpr FixAction fallback = FixAction::none;
  static constexpr std::array<EnumMember<FixAction>, 4> members{{
      {FixAction::none, "none", ""},
      {FixAction::cleanDialog, "cleanDialog", "Zwischenergebnisse leeren …"},
      {FixAction::uploadSetup, "uploadSetup", "Upload-Einrichtung prüfen …"},
      {FixAction::toolchainCheck, "toolchainCheck", "Versionen prüfen …"},
  }};
};

// The readers of this file are strict: diagnoses only travel between our own
// backend and window, so a value of the wrong type is a fault rather than old
// data. A missing key (or null) gives the default; a value of another type, or
// a record that is no JSON object, throws std::invalid_argument with a German
// message naming the key (e.g. „title" muss ein Text sein.). The flags and the
// action are the exceptions documented at their readers.

// One way to repair a recognised failure.
struct FixOption {
  std::string label;                  // German title
  std::string explanation;            // German explanation
  std::vector<CommandStep> commands;  // run in order
  // The commands need an interactive terminal (e.g. they ask for the
  // administrator password), so they cannot run as a job.
  bool needsTerminal = false;

  // "commands": only the objects of the list count, each giving its "label"
  // and "command" (texts, default empty). "needsTerminal" is true only for JSON
  // true; any other value gives false.
  static FixOption fromJson(const Json& json);
  // "label", "explanation", "commands" always; "needsTerminal" only when true.
  Json toJson() const;

  // At least one command and no terminal needed: can be enqueued as a job.
  bool isRunnable() const;

  bool operator==(const FixOption&) const = default;
};

// One entry of the failure catalogue.
struct KnownFailure {
  std::string id;  // stable, e.g. "cocoapods_missing"
  std::string title;
  std::string cause;
  std::vector<std::string> patterns;         // one hit recognises the failure
  std::vector<std::string> excludePatterns;  // any hit rules it out
  std::vector<FixOption> options;
  FixAction action = FixAction::none;
  bool retryHint = true;  // the card suggests building again after the repair
  std::optional<std::string> docUrl;

  // "patterns"/"excludePatterns" keep only their texts, "options" only their
  // objects. "action" is a member name (exact); an unknown name gives none, a
  // value that is no text throws like any other wrong type.
  // "retryHint" is false only for JSON false; any other value gives true.
  static KnownFailure fromJson(const Json& json);
  // "id", "title", "cause", "patterns", "excludePatterns" (only when not
  // empty), "options", "action", "retryHint" (always), "docUrl" (when set).
  Json toJson() const;

  bool operator==(const KnownFailure&) const = default;
};

// One recognised failure of a run's log.
struct Diagnosis {
  KnownFailure failure;
  std::string matchedLine;  // the trimmed log line that matched
  // The failure's options with the placeholders of their commands filled in
  // for the project.
  std::vector<FixOption> options;

  // A missing "failure" reads as an empty object; "options" keeps only the
  // objects of its list.
  static Diagnosis fromJson(const Json& json);
  // "failure", "matchedLine", "options", always all three.
  Json toJson() const;

  // The option offered first: the first runnable one, else the first one;
  // nothing when there are no options.
  std::optional<FixOption> primary() const;

  bool operator==(const Diagnosis&) const = default;
};

}  // namespace anvilo
