/*
 * Probes command-line tools by running their version commands through the shell, and stops Gradle
 * daemons. A check merges the search path once, then awaits one command at a time and collects the
 * entries in table order. A failure derived from std::exception becomes an entry inside the
 * per-tool step, so the loop goes on; the daemon stop has no such catch, and its failures reach
 * the caller.
 */
#include "services/toolchain/toolchain_service.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/shell.h"
#include "core/strings.h"

namespace anvilo {

namespace asio = boost::asio;

namespace {

struct Tool {
  const char* name;
  const char* command;
  bool required;
};

// The tools of the report, in the order shown.
constexpr Tool kTools[] = {
    {"fvm", "fvm --version", true},      {"flutter", "flutter --version", false},
    {"git", "git --version", true},      {"java", "java -version 2>&1", false},
    {"xcrun", "xcrun --version", false}, {"pod", "pod --version", false},
    {"zip", "zip -v | head -2", false},
};

}  // namespace

asio::awaitable<ToolchainReport> ToolchainService::check(std::vector<std::string> extraPath,
                                                         ShellMode mode, StringMap base) const {
  const StringMap environment = mergeEnv(extraPath, base);
  ToolchainReport report;
  for (const Tool& tool : kTools) {
    std::string name = tool.name;
    std::string command = tool.command;
    // A fresh copy for each tool, because the call below consumes its map and the next round needs
    // the merged one intact.
    StringMap toolEnvironment = environment;
    ToolchainEntry entry = co_await run(std::move(name), std::move(command), mode,
                                        std::move(toolEnvironment), tool.required);
    report.entries.push_back(std::move(entry));
  }
  // Taken after the last tool, so with the default limit of 20 seconds and seven tools it can lie
  // about 140 seconds after the start.
  report.checkedAt = std::chrono::system_clock::now();
  co_return report;
}

asio::awaitable<ToolchainEntry> ToolchainService::run(std::string name, std::string command,
                                                      ShellMode mode, StringMap environment,
                                                      bool required) const {
  // Filled before the try block, so an entry for a failed start still carries its name, command
  // and required flag.
  ToolchainEntry entry{.name = name, .command = command, .required = required};
  try {
    std::string line = command;
    std::optional<StringMap> childEnvironment = std::move(environment);
    ShellResult result =
        co_await runShellCommand(std::move(line), mode, limits_.tool, std::move(childEnvironment));
    entry.found = result.exitCode == 0;
    entry.output = std::string(trim(result.stdoutText + result.stderrText));
  } catch (const std::exception& error) {
    // A tool that cannot start, or prints what is no text, is not there as
    // far as the report goes; the report itself does not fail.
    entry.found = false;
    entry.output = error.what();
  }
  co_return entry;
}

asio::awaitable<std::string> ToolchainService::stopGradleDaemons(
    std::optional<std::string> projectFolder, ShellMode mode) const {
  std::string command = daemonStopCommand(projectFolder);
  std::optional<std::filesystem::path> folder;
  if (projectFolder) folder = *projectFolder;
  // The application's own environment: the settings' folders are not added.
  std::optional<StringMap> environment;
  // The folder must go along as the working directory, since the wrapper command begins with a
  // relative "cd android".
  ShellResult result = co_await runShellCommand(std::move(command), mode, limits_.daemonStop,
                                                std::move(environment), std::move(folder));
  co_return std::string(trim(result.stdoutText + result.stderrText));
}

std::string ToolchainService::daemonStopCommand(const std::optional<std::string>& projectFolder) {
  if (projectFolder) {
    std::error_code error;
    // With the error code this test does not throw: a path that cannot be examined counts as
    // absent and leads to the pkill command.
    if (std::filesystem::exists(*projectFolder + "/android/gradlew", error)) {
      return "cd android && ./gradlew --stop";
    }
  }
  return "pkill -f \"GradleDaemon\" || true";
}

}  // namespace anvilo
