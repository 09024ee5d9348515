#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_map.h"
#include "models/enums.h"
#include "models/toolchain.h"

namespace anvilo {

// The toolchain check of a project: what its files pin (inspect), which JDK
// Gradle will use and which JDKs the machine has (probe), and what of that
// does not fit together, with the repairs (evaluate). A constant value
// without state; copy and share it freely.
class ToolchainCompat {
 public:
  // The time limits of the probe's commands; a command that reaches its
  // limit is killed with SIGKILL and what it printed so far is read.
  struct Limits {
    std::chrono::milliseconds doctor{std::chrono::seconds(180)};
    std::chrono::milliseconds java{std::chrono::seconds(20)};
  };

  ToolchainCompat() = default;
  // `files`: where the probe reads the JDKs' release files (the blocking
  // pool); without it, on the probe's own executor.
  explicit ToolchainCompat(Limits limits,
                           std::optional<boost::asio::any_io_executor> files = std::nullopt)
      : limits_(limits), files_(std::move(files)) {}

  // The project's pins, read synchronously (a dozen small files: callers on
  // the event loop hand this to the blocking pool). Lines are split at line
  // feeds; a line whose text after leading blanks begins with "//" or "#" is
  // a comment. The first line with a match gives the value (its first
  // group, trimmed). The Gradle user home is GRADLE_USER_HOME, else
  // "$HOME/.gradle", both looked up in `environment` (the process's own in
  // the one-argument form). Never fails: a missing or unreadable file gives
  // nothing.
  ProjectToolchain inspect(const std::filesystem::path& projectPath) const;
  ProjectToolchain inspect(const std::filesystem::path& projectPath,
                           const StringMap& environment) const;

  // Which JDK Gradle uses for the project: a java home line of the project,
  // then of the user's Gradle home, whose JDK has a readable "release" file,
  // ends the search without running anything; else "<flutter> doctor -v" and
  // then "java -version" run through the shell in the project folder with
  // `environment` as it is (the caller puts the extra PATH folders in
  // front). The installed JDKs are looked up under the roots of
  // defaultJdkRoots(HOME of `environment`). A command that cannot be
  // started leaves its message in the log and ends the search. Other
  // failures are thrown. Runs on the caller's executor; the file reads on
  // the executor given at construction.
  boost::asio::awaitable<ToolchainEnvironment> probe(StringMap environment,
                                                     std::string flutterCommand, ShellMode mode,
                                                     ProjectToolchain toolchain) const;

  // The JDK of "flutter doctor -v" output ("Java binary at:" and "Java
  // version … (build …)"), or nothing.
  static std::optional<JdkInfo> parseDoctor(std::string_view output);
  // The JDK of "java -version" output ('version "…"'), or nothing.
  static std::optional<JdkInfo> parseJavaVersion(std::string_view output);
  // The feature release of a version text: "1.8.0_392" 8, "17.0.10" 17.
  static std::optional<int> jdkMajor(std::string_view version);
  // The JAVA_VERSION of the home's "release" file, or nothing.
  static std::optional<std::string> readJdkRelease(const std::filesystem::path& home);
  // The JDKs in the folders, highest major first; a home found twice
  // counts once.
  static std::vector<InstalledJdk> findInstalledJdks(
      const std::vector<std::filesystem::path>& roots);
  // The folders the JDKs are looked for in; the two below `home` are left
  // out when it is empty.
  static std::vector<std::filesystem::path> defaultJdkRoots(std::string_view home);

  // The findings about the toolchain, with their repairs, in the order: JDK
  // (only with an environment whose JDK is known), AGP and Gradle, fvm,
  // then the optional move to AGP 9 unless a fix of an earlier finding
  // already makes it. `flutterCommand` ("fvm flutter" or "flutter") starts
  // the command lines of the JDK fixes.
  std::vector<CompatFinding> evaluate(
      const ProjectToolchain& toolchain, std::string_view flutterCommand,
      const std::optional<ToolchainEnvironment>& environment = std::nullopt) const;

  // The tables of the rules.
  // The lowest Gradle the AGP version needs; nothing below AGP 7.0.
  static std::optional<std::string> minGradleForAgp(std::string_view agp);
  // The lowest Gradle that runs on the JDK major; nothing above 27.
  static std::optional<std::string> minGradleForJava(int javaMajor);
  // The highest JDK major the Gradle version runs on; nothing from 9.8.0 on
  // (no known bound) and below 7.0.
  static std::optional<int> maxJavaForGradle(std::string_view gradle);
  // The lowest JDK major the AGP version needs (17 when unknown).
  static int minJavaForAgp(const std::optional<std::string>& agp);

  // The edit that replaces the first occurrence of the value's text in its
  // line by `newValue`, guarded by the line as it was read.
  static MigrationEdit replaceValue(const FileValue& value, std::string_view newValue,
                                    std::string label, std::string rationale);

 private:
  Limits limits_;
  std::optional<boost::asio::any_io_executor> files_;
};

}  // namespace anvilo
