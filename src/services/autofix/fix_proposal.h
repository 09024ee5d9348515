#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "core/regex.h"
#include "models/command_step.h"
#include "models/enums.h"
#include "models/file_patch.h"
#include "services/autofix/log_facts.h"

namespace anvilo {

// How sure a proposer is of its repair; the order is the engine's sort order.
enum class FixConfidence { high, medium, low };

template <>
struct EnumTraits<FixConfidence> {
  static constexpr std::string_view name = "FixConfidence";
  static constexpr FixConfidence fallback = FixConfidence::low;
  static constexpr std::array<EnumMember<FixConfidence>, 3> members{{
      {FixConfidence::high, "high", "hoch"},
      {FixConfidence::medium, "medium", "mittel"},
      {FixConfidence::low, "low", "niedrig"},
  }};
};

// Who proposed a repair: a built-in rule, a learned rule or the AI agent.
enum class FixSource { rule, learned, ai };

template <>
struct EnumTraits<FixSource> {
  static constexpr std::string_view name = "FixSource";
  static constexpr FixSource fallback = FixSource::rule;
  static constexpr std::array<EnumMember<FixSource>, 3> members{{
      {FixSource::rule, "rule", ""},
      {FixSource::learned, "learned", ""},
      {FixSource::ai, "ai", ""},
  }};
};

// The commands that learned rules and the AI agent may ask for after their
// edits. The wire form is the key ("pub_get"); the label is what the commands
// list shows ("pub get").
enum class FixCommandKey { pubGet, pubUpgrade, flutterClean, podInstall, gradleStop };

template <>
struct EnumTraits<FixCommandKey> {
  static constexpr std::string_view name = "FixCommandKey";
  static constexpr std::array<EnumMember<FixCommandKey>, 5> members{{
      {FixCommandKey::pubGet, "pub_get", "pub get"},
      {FixCommandKey::pubUpgrade, "pub_upgrade", "pub upgrade"},
      {FixCommandKey::flutterClean, "flutter_clean", "flutter clean"},
      {FixCommandKey::podInstall, "pod_install", "pod install"},
      {FixCommandKey::gradleStop, "gradle_stop", "gradlew --stop"},
  }};
};

// The member of that key; nothing for an unknown one.
std::optional<FixCommandKey> fixCommandFromKey(std::string_view key);
// The command line for a project built with `flutter` ("flutter" or "fvm
// flutter"): "<flutter> pub get", "cd <podDir> && pod install", …
std::string fixCommand(FixCommandKey key, std::string_view flutter,
                       std::string_view podDir = "ios");
// The command with its label.
CommandStep fixCommandStep(FixCommandKey key, std::string_view flutter,
                           std::string_view podDir = "ios");

// One search-and-replace edit of a learned repair.
struct LearnedEdit {
  std::string file;  // relative to the project folder
  std::string search;
  std::string replace;

  // {"file", "search", "replace"}.
  Json toJson() const;
  // Missing or null texts read as ""; another type throws std::invalid_argument.
  static LearnedEdit fromJson(const Json& json);

  bool operator==(const LearnedEdit&) const = default;
};

// A repair of the AI agent that led to a green build, kept to be proposed
// again when its pattern finds the error in a later log.
struct LearnedRule {
  std::string id;       // "r" and the creation time in milliseconds since the epoch
  std::string title;    // German
  std::string cause;    // German
  std::string pattern;  // finds the error in a log line
  std::vector<LearnedEdit> edits;
  std::vector<FixCommandKey> commands;
  std::optional<TimePoint> createdAt;
  std::optional<std::string> projectName;  // where it was learned

  // "id", "title", "cause", "pattern", "edits", "commands" (keys) always;
  // "createdAt" and "projectName" when set.
  Json toJson() const;
  // Texts: missing or null read as "", another type throws
  // std::invalid_argument. Elements of "edits" that are no objects and
  // "commands" that are no known key are dropped; "createdAt" that is no
  // readable time reads as absent.
  static LearnedRule fromJson(const Json& json);

  // The pattern as a case-insensitive, single-line expression, bounded as an
  // untrusted one (it was written by the AI model); nothing when it does not
  // compile, and such a rule never matches.
  std::optional<Regex> regex() const;

  bool operator==(const LearnedRule&) const = default;
};

// One repair offered for a failed build: whole-file changes that only the
// patch applier writes, the commands to run afterwards, and how sure its
// proposer is.
struct FixProposal {
  std::string id;  // unique within one analysis: "kotlin_version", "learned_<rule id>", …
  std::string title;
  std::string cause;
  FixConfidence confidence = FixConfidence::low;
  FixSource source = FixSource::rule;
  std::vector<FileChange> changes;    // absolute paths
  std::vector<CommandStep> commands;  // run in order after applying
  std::optional<std::string> matchedLine;
  std::vector<std::string> notes;
  std::optional<std::string> docUrl;
  bool blocking = true;  // repairs an error that stops the build (false: a warning)
  // The AI agent's own: the pattern of the error it answers, its edits and
  // its commands as keys, so that the repair can become a learned rule.
  std::optional<std::string> signature;
  std::vector<LearnedEdit> edits;
  std::vector<FixCommandKey> commandKeys;

  // From the AI, with a signature and at least one edit.
  bool learnable() const;
  // The rule to keep of a learnable proposal: id from the current time, the
  // signature as pattern, made now.
  LearnedRule toLearnedRule(std::optional<std::string> projectName) const;

  // The form between backend and screens (and back).
  Json toApiJson() const;
  // Reads toApiJson's form leniently: missing texts are "", a missing or
  // unknown confidence is low, source rule, "blocking" true unless JSON false;
  // list elements that are not objects are skipped. A text or list field of
  // another type throws std::invalid_argument.
  static FixProposal fromApiJson(const Json& json);
  // The report form for the tools of AI agents: the changes as one unified
  // diff, files named relative to the project folder when it is given, and the
  // command texts alone. It cannot be read back.
  Json toJson(const std::optional<std::filesystem::path>& projectPath = std::nullopt) const;

  bool operator==(const FixProposal&) const = default;
};

// The change as a unified diff that GNU patch and git apply take: "--- a/" and
// "+++ b/" with the display path (default the change's own), hunks of the
// line diff with three lines of context, and "\ No newline at end of file"
// after a last line without its line feed. Equal texts give the two header
// lines.
std::string fileDiff(const FileChange& change,
                     std::optional<std::string_view> displayPath = std::nullopt);

// The unified diffs (fileDiff) of the changes, each file named relative to the project
// folder when one is given, joined by line feeds.
std::string proposalDiff(const std::vector<FileChange>& changes,
                         const std::optional<std::filesystem::path>& projectPath);

// The analysis of one failed build: the facts of its log and the proposals, in
// the engine's order (none for a log that shows success).
struct AutoFixReport {
  LogFacts facts;
  std::vector<FixProposal> proposals;

  // {"facts", "proposals" (report form, relative to the project)}.
  Json toJson(const std::filesystem::path& projectPath) const;

  bool operator==(const AutoFixReport&) const = default;
};

}  // namespace anvilo
