#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/date_time.h"
#include "core/json_utils.h"
#include "models/command_step.h"
#include "models/config_issue.h"
#include "models/enums.h"

namespace anvilo {

// The records of the toolchain check. They travel only over the API: the
// backend writes them with toJson (every key, in a fixed order, an absent
// optional value as null), the window reads them back with fromJson, which
// never fails but falls back to the defaults named beside each reader.

// A value found in one line of a project file, with the place where it stands.
struct FileValue {
  std::string value;     // the captured text, trimmed; for a last line, the line
  std::string filePath;  // absolute, formed from the project folder
  int lineNumber = 0;    // from 1
  std::string line;      // the whole line as read, without its line feed

  // "value", "filePath", "lineNumber", "line".
  Json toJson() const;
  // Lenient: anything but an object gives nothing; a missing or non-text text
  // gives ""; "lineNumber" is any number cut to an integer, else 0.
  static std::optional<FileValue> fromJson(const Json& json);

  bool operator==(const FileValue&) const = default;
};

// What a project folder's files pin of its toolchain.
struct ProjectToolchain {
  std::string projectPath;                        // the folder as given
  std::optional<FileValue> fvmrc;                 // ".fvmrc"
  std::optional<FileValue> legacyFvm;             // ".fvm/fvm_config.json"
  std::optional<FileValue> gradle;                // the wrapper's distribution version
  bool gradleHasChecksum = false;                 // the wrapper pins a checksum
  std::optional<FileValue> agp;                   // the Android Gradle plugin
  std::optional<FileValue> kotlin;                // the Kotlin Gradle plugin
  std::optional<FileValue> gradleJavaHome;        // "android/gradle.properties"
  std::optional<FileValue> userGradleJavaHome;    // the Gradle user home's properties
  std::optional<FileValue> gradlePropertiesTail;  // last non-blank line of the project's
  bool hasNewDslFlag = false;                     // "android.newDsl" is set
  bool hasBuiltInKotlinFlag = false;              // "android.builtInKotlin" is set

  // "projectPath", "fvmrc", "legacyFvm", "gradle", "gradleHasChecksum",
  // "agp", "kotlin", "gradleJavaHome", "userGradleJavaHome",
  // "gradlePropertiesTail", "hasNewDslFlag", "hasBuiltInKotlinFlag".
  Json toJson() const;
  // Lenient: a non-object reads as an empty one; each flag is true only for
  // the JSON value true.
  static ProjectToolchain fromJson(const Json& json);

  bool operator==(const ProjectToolchain&) const = default;
};

// Where the JDK that Gradle uses was found.
enum class JdkSource { gradleProperties, userGradleProperties, flutterDoctor, javaOnPath };

template <>
struct EnumTraits<JdkSource> {
  static constexpr std::string_view name = "JdkSource";
  static constexpr JdkSource fallback = JdkSource::javaOnPath;
  static constexpr std::array<EnumMember<JdkSource>, 4> members{{
      {JdkSource::gradleProperties, "gradleProperties", "org.gradle.java.home im Projekt"},
      {JdkSource::userGradleProperties, "userGradleProperties",
       "org.gradle.java.home in ~/.gradle"},
      {JdkSource::flutterDoctor, "flutterDoctor", "flutter doctor"},
      {JdkSource::javaOnPath, "javaOnPath", "java im PATH"},
  }};
};

// The JDK that Gradle uses for a project.
struct JdkInfo {
  int major = 0;        // 8, 11, 17, 21 …
  std::string version;  // as found: a JAVA_VERSION, a doctor build, a java -version text
  JdkSource source = JdkSource::javaOnPath;
  std::optional<std::string> home;  // none when only "java -version" answered

  // "major", "version", "source", "home".
  Json toJson() const;
  // Lenient: "major" any number cut to an integer, else 0; an unknown
  // "source" is javaOnPath; "home" a text or nothing.
  static JdkInfo fromJson(const Json& json);

  bool operator==(const JdkInfo&) const = default;
};

// One JDK found on the machine by its "release" file.
struct InstalledJdk {
  int major = 0;
  std::string version;  // its JAVA_VERSION
  std::string home;

  // "major", "version", "home".
  Json toJson() const;
  static InstalledJdk fromJson(const Json& json);

  bool operator==(const InstalledJdk&) const = default;
};

// The JDK situation of the machine for one project.
struct ToolchainEnvironment {
  std::optional<JdkInfo> jdk;               // none when it could not be found
  std::vector<InstalledJdk> installedJdks;  // highest major first
  std::string probeLog;  // the probe commands' output, one block each; "" when none ran

  // "jdk", "installedJdks", "probeLog".
  Json toJson() const;
  // Lenient: "jdk" only from an object; a non-list "installedJdks" is empty
  // and a non-object item reads as an empty one.
  static ToolchainEnvironment fromJson(const Json& json);

  bool operator==(const ToolchainEnvironment&) const = default;
};

// The replacement of one line of one file, written only while the line still
// reads as `before`.
struct MigrationEdit {
  std::string filePath;  // absolute
  int lineNumber = 0;    // from 1
  std::string before;    // the whole line as read when the edit was made
  std::string after;     // one line, or several joined by "\n"
  std::string label;     // "Gradle 8.3 → 8.14.3"
  std::string rationale;

  // "filePath", "lineNumber", "before", "after", "label", "rationale".
  Json toJson() const;
  // Lenient: texts default to "", "lineNumber" any number cut to an integer.
  static MigrationEdit fromJson(const Json& json);

  bool operator==(const MigrationEdit&) const = default;
};

// A repair made of line edits, applied together.
struct EditFix {
  std::vector<MigrationEdit> edits;
  bool isAgp9Upgrade = false;  // the one-step move to Gradle 9 and AGP 9

  bool operator==(const EditFix&) const = default;
};

// A repair made of shell commands, run one after another as a command job.
struct CommandFix {
  std::vector<CommandStep> commands;

  bool operator==(const CommandFix&) const = default;
};

// A proposed repair: one of the two kinds above with the action's name and
// its explanation.
struct CompatFix {
  std::string label;  // "Gradle auf 8.14.3 anheben"
  std::string explanation;
  std::variant<EditFix, CommandFix> kind;

  static CompatFix edit(std::string label, std::string explanation,
                        std::vector<MigrationEdit> edits, bool isAgp9Upgrade = false);
  static CompatFix command(std::string label, std::string explanation,
                           std::vector<CommandStep> commands);

  const EditFix* asEdit() const { return std::get_if<EditFix>(&kind); }
  const CommandFix* asCommand() const { return std::get_if<CommandFix>(&kind); }
  bool isAgp9Upgrade() const { return asEdit() != nullptr && asEdit()->isAgp9Upgrade; }

  // "label", "explanation", then "type" "edit", "edits", "isAgp9Upgrade" or
  // "type" "command", "commands" ([{"label", "command"}]).
  Json toJson() const;
  // Lenient: "type" "command" gives a command fix, anything else an edit fix;
  // non-list lists read as empty ones.
  static CompatFix fromJson(const Json& json);

  bool operator==(const CompatFix&) const = default;
};

// One compatibility finding about a project. `id` is one of
// "jdk_too_new", "jdk_too_old", "gradle_too_old_for_agp", "fvm_legacy_config"
// and "agp9_upgrade".
struct CompatFinding {
  std::string id;
  IssueSeverity severity = IssueSeverity::warning;
  std::string title;
  std::string detail;
  std::vector<CompatFix> fixes;  // best first
  bool optional = false;         // an upgrade that may be done, not a fault

  // "id", "severity", "title", "detail", "fixes", "optional".
  Json toJson() const;
  // Lenient: "severity" "error" is an error, anything else a warning.
  static CompatFinding fromJson(const Json& json);

  bool operator==(const CompatFinding&) const = default;
};

// The result of one tool's version command in the tool report.
struct ToolchainEntry {
  std::string name;     // "fvm"
  std::string command;  // the command line run
  bool found = false;   // it ended with exit code 0
  std::string output;   // stdout followed by stderr, trimmed; or the start failure
  bool required = true;

  // "name", "command", "found", "output", "required".
  Json toJson() const;
  // Lenient: "found" only for true; "required" unless false.
  static ToolchainEntry fromJson(const Json& json);

  bool operator==(const ToolchainEntry&) const = default;
};

// Which of the tools the application relies on are there.
struct ToolchainReport {
  std::vector<ToolchainEntry> entries;  // in the order of the checks
  TimePoint checkedAt{};                // local time of the check

  // Some required tool is missing.
  bool hasProblems() const;

  // "entries", "checkedAt" (local ISO 8601 without offset).
  Json toJson() const;
  // Lenient: a non-list "entries" is empty; a missing or unreadable
  // "checkedAt" is the time of reading.
  static ToolchainReport fromJson(const Json& json);

  bool operator==(const ToolchainReport&) const = default;
};

// Lists of records as JSON arrays, in order.
Json toJsonList(const std::vector<CompatFinding>& findings);
std::vector<CompatFinding> compatFindingsFromJson(const Json& json);
Json toJsonList(const std::vector<MigrationEdit>& edits);
// Lenient: a non-list is empty; a non-object element reads as an empty edit.
std::vector<MigrationEdit> migrationEditsFromJson(const Json& json);

}  // namespace anvilo
