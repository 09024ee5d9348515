#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/string_map.h"
#include "models/enums.h"
#include "models/toolchain.h"

namespace anvilo {

// Which of the command-line tools the application relies on are there (the
// tool report), and the stop of the Gradle daemons that outlive a cancelled
// build. A constant value; copy it freely. Runs on the caller's executor and
// awaits its child processes.
class ToolchainService {
 public:
  struct Limits {
    // Each tool's version command.
    std::chrono::milliseconds tool{std::chrono::seconds(20)};
    std::chrono::milliseconds daemonStop{std::chrono::seconds(120)};
  };

  ToolchainService() = default;
  explicit ToolchainService(Limits limits) : limits_(limits) {}

  // Runs the seven version commands one after another through the shell,
  // with `extraPath` in front of `base`'s PATH: fvm (required), flutter, git
  // (required), java, xcrun, pod, zip. Never fails: a tool that is missing,
  // fails, hangs (killed at its limit) or cannot start is an entry not found.
  boost::asio::awaitable<ToolchainReport> check(std::vector<std::string> extraPath, ShellMode mode,
                                                StringMap base) const;

  // One tool's entry: found when the command exits 0; the output is
  // standard output followed by standard error, trimmed, or the start
  // failure's message.
  boost::asio::awaitable<ToolchainEntry> run(std::string name, std::string command, ShellMode mode,
                                             StringMap environment, bool required) const;

  // Stops Gradle daemons: with a project folder that holds "android/gradlew"
  // through "cd android && ./gradlew --stop" in that folder, else every
  // daemon of the user through pkill. Runs with the application's own
  // environment, killed after its limit; returns standard output followed by
  // standard error, trimmed, whatever the exit code. Throws std::system_error
  // when the shell cannot start. The caller makes sure the folder is a
  // configured project's.
  boost::asio::awaitable<std::string> stopGradleDaemons(std::optional<std::string> projectFolder,
                                                        ShellMode mode) const;

  // The command stopGradleDaemons runs for the folder.
  static std::string daemonStopCommand(const std::optional<std::string>& projectFolder);

 private:
  Limits limits_;
};

}  // namespace anvilo
