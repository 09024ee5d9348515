#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_utils.h"

namespace anvilo {

// One Kotlin or Dart compile error line of a build log.
struct CompileError {
  std::string message;              // the error text
  std::optional<std::string> file;  // the source file as the log names it
  std::optional<int64_t> row;       // the line in that file
  std::string line;                 // the whole log line, trimmed (not written)

  // {"message", "file" (when set), "row" (when set)}.
  Json toJson() const;

  bool operator==(const CompileError&) const = default;
};

// One package line of the dependency report that a build prints.
struct OutdatedPackage {
  std::string name;
  std::string current;                // the resolved version
  std::optional<std::string> latest;  // the version the report calls available
  bool discontinued = false;
  std::optional<std::string> replacedBy;  // the replacement the report names

  // {"name", "current", "latest" (when set), "discontinued": true (only when
  // set), "replacedBy" (when set)}.
  Json toJson() const;

  bool operator==(const OutdatedPackage&) const = default;
};

// What a failed build's log says, read once by LogFactParser. Texts are
// trimmed; "none" means the log did not show the fact.
struct LogFacts {
  std::optional<std::string> failedTask;  // the first failed Gradle task, :app:compileReleaseKotlin
  std::optional<std::string> failedModule;   // its module, app
  std::optional<std::string> whatWentWrong;  // the line after the first "* What went wrong:"
  std::vector<CompileError> kotlinErrors;    // in log order
  std::vector<CompileError> dartErrors;      // in log order
  // A Kotlin language or API version the compiler no longer supports, the
  // version to use instead, and the line that said so.
  std::optional<std::string> languageVersionUsed;
  std::optional<std::string> languageVersionMinimum;
  std::optional<std::string> languageVersionLine;
  // The project's Kotlin version against Flutter's (soon) minimum; blocking
  // when the log says the build fails on it.
  std::optional<std::string> kotlinProject;
  std::optional<std::string> kotlinFlutterMinimum;
  bool kotlinBlocksBuild = false;
  std::optional<std::string> kotlinLine;
  // Flutter's warning that the app applies the Kotlin Gradle plugin itself,
  // with the app project's path, and the plugins it lists as applying it
  // (unique, first-seen order).
  bool appAppliesKgp = false;
  std::optional<std::string> appKgpPath;
  std::vector<std::string> pluginsApplyingKgp;
  // One entry per package name, at the position of its first line with the
  // values of its last.
  std::vector<OutdatedPackage> outdatedPackages;
  // A module compiled against a too low Android SDK, the level it uses, the
  // highest level any line requires, and the line naming the module.
  std::optional<std::string> compileSdkModule;
  std::optional<int64_t> compileSdkCurrent;
  std::optional<int64_t> compileSdkRequired;
  std::optional<std::string> compileSdkLine;
  // An Apple deployment target below Xcode's minimum: "ios" or "macos", the
  // highest minimum named, and the first line naming one.
  std::optional<std::string> deploymentPlatform;
  std::optional<std::string> deploymentMinimum;
  std::optional<std::string> deploymentLine;
  bool succeeded = false;  // the last success or failure line says success

  // The entries of outdatedPackages that are discontinued, in list order.
  std::vector<OutdatedPackage> discontinued() const;
  // The one line that stands for the failure: the first that is set of the
  // language version line, the compile SDK line, the deployment line, the
  // first Kotlin error, the first Dart error, the Kotlin line (only when it
  // blocks the build) and whatWentWrong.
  std::optional<std::string> primaryError() const;
  // The primary error with absolute paths as "<pfad>", digit runs as "#" and
  // blank runs as one blank, trimmed; how the same failure is recognised
  // again after a repair.
  std::optional<std::string> errorSignature() const;

  // The facts that are set (see the definition for the keys); at most five
  // compile errors of each kind; "succeeded" always. Lines are not written.
  Json toJson() const;

  bool operator==(const LogFacts&) const = default;
};

// Reads a build log into its facts. The input is what the build doctor
// collects for a run: its error summary, then the tail of its log file, whose
// lines carry a time of day and a stream tag.
//
// Stateless and pure; its patterns are compiled once and shared, so it may run
// on any thread (callers on the event loop hand big logs to the blocking pool).
class LogFactParser {
 public:
  // The prefix of a log file line: an optional time of day (one or two digit
  // hours, an optional fraction, blanks after it), then an optional stream
  // tag with at most one blank after it.
  static constexpr std::string_view kPrefixPattern =
      R"(^(?:\d{1,2}:\d{2}:\d{2}(?:\.\d+)?\s+)?(?:\[(?:out|err|av)\]\s?)?)";

  // One pass over the lines (split at "\n", "\r\n" or a lone "\r"), each
  // stripped of its prefix.
  LogFacts parse(std::string_view log) const;

  // The line without the prefix matched by kPrefixPattern; leading blanks of
  // the rest stay.
  static std::string_view strip(std::string_view line);

  // Whether version a is below b, comparing the first three dotted parts as
  // numbers (a part that is none counts as 0).
  static bool versionLess(std::string_view a, std::string_view b);

  // The module of a Gradle task path: the second to last non-empty segment;
  // none with fewer than two.
  static std::optional<std::string> module(std::string_view task);
};

}  // namespace anvilo
