#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/enums.h"

namespace anvilo {

// How serious one finding of the Dart analyzer is.
enum class AnalysisSeverity { error, warning, info };

// No fallback: an issue whose severity we do not know is dropped rather than
// guessed, since a guessed "error" would block builds and a guessed "info" would
// hide one.
template <>
struct EnumTraits<AnalysisSeverity> {
  static constexpr std::string_view name = "AnalysisSeverity";
  static constexpr std::array<EnumMember<AnalysisSeverity>, 3> members{{
      {AnalysisSeverity::error, "error", "Fehler"},
      {AnalysisSeverity::warning, "warning", "Warnung"},
      {AnalysisSeverity::info, "info", "Hinweis"},
  }};
};

// One finding of the analyzer.
struct AnalysisIssue {
  AnalysisSeverity severity = AnalysisSeverity::error;
  std::string message;
  // File, line and column as the analyzer prints them, as "lib/main.dart:12:7".
  std::string location;
  // The lint or diagnostic code.
  std::optional<std::string> rule;

  // Nothing when "severity" is no known wire string; "message" and "location"
  // default to "".
  static std::optional<AnalysisIssue> fromJson(const Json& json);
  // "severity", "message", "location", and "rule" only when set.
  Json toJson() const;
  // "Warnung: Unused import (lib/main.dart:3:8)".
  std::string toString() const;

  bool operator==(const AnalysisIssue&) const = default;
};

// One run of the analyzer on a project. A failed result (no result could be
// obtained) has only its failureReason set.
struct AnalysisResult {
  std::vector<AnalysisIssue> issues;  // in the analyzer's order
  std::optional<TimePoint> checkedAt;
  // Whole milliseconds; producers truncate with duration_cast.
  std::chrono::milliseconds duration{0};
  std::optional<int64_t> exitCode;
  // German reason why there is no result.
  std::optional<std::string> failureReason;

  static AnalysisResult failed(std::string reason);

  // A non-blank "failureReason" gives a failed result and nothing else is read.
  // Issues with an unknown severity are dropped.
  static AnalysisResult fromJson(const Json& json);
  // All five keys always: "issues", "checkedAt", "durationMs", "exitCode",
  // "failureReason" (null for none).
  Json toJson() const;

  size_t errorCount() const;
  size_t warningCount() const;
  size_t infoCount() const;
  std::vector<AnalysisIssue> errors() const;
  // At least one error, or an exit code other than 0. A failed result never blocks.
  bool blocksBuild() const;
  // The failure reason, "Keine Befunde", or the non-zero counts joined by " · ",
  // as "1 Fehler · 2 Warnungen · 1 Hinweis".
  std::string summary() const;

  bool operator==(const AnalysisResult&) const = default;
};

// What the screens know of one project's analysis.
struct AnalysisState {
  std::optional<AnalysisResult> result;  // the last one
  bool running = false;

  // "running" only for JSON true; "result" only when it is an object (null,
  // missing or any other value gives none).
  static AnalysisState fromJson(const Json& json);
  // {"running": …, "result": … or null}.
  Json toJson() const;

  bool operator==(const AnalysisState&) const = default;
};

// The states of all projects, keyed by project id.
using AnalysisStates = std::map<std::string, AnalysisState>;

// One JSON object keyed by project id. The reader takes every entry of an
// object (a value that is no object reads as the default state); anything but
// an object gives no entries.
Json analysisStatesToJson(const AnalysisStates& states);
AnalysisStates analysisStatesFromJson(const Json& json);

}  // namespace anvilo
