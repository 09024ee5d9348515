#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.h"
#include "core/string_map.h"
#include "models/enums.h"

namespace anvilo {

// The shell every outside tool is started through: the first of /bin/zsh,
// /usr/bin/zsh, /bin/bash and /bin/sh that exists, else /bin/sh. Looked up once.
std::string defaultShellPath();

struct ShellInvocation {
  std::string executable;
  std::vector<std::string> args;

  bool operator==(const ShellInvocation&) const = default;
};

// The shell with "-lc" (login shell) or "-c" and the command; a single simple
// command gets "exec " in front, so the tool replaces the shell and receives
// our signals itself.
ShellInvocation shellInvocation(std::string_view command, ShellMode mode);

// True when the command is one simple command the shell may replace itself
// with: not blank, no line break, none of ";&|()", no leading variable
// assignment and no shell builtin or keyword as its first word.
bool canExec(std::string_view command);

// The environment for a tool: `base` without the application's own secrets
// (see isOwnSecretName), with the non-blank `extraPath` folders put in front
// of its PATH (each folder kept once, empty parts dropped; PATH stays
// untouched when `extraPath` is empty), then `projectEnv`, `presetEnv` and
// `extra` laid over it in that order. Values are taken literally; a layer may
// set one of the secrets explicitly.
StringMap mergeEnv(const std::vector<std::string>& extraPath, const StringMap& base,
                   const StringMap& projectEnv = {}, const StringMap& presetEnv = {},
                   const StringMap& extra = {});

// This process's own environment, in the order the system keeps it.
StringMap currentEnvironment();

// True for the names of the application's own secrets, "ANTHROPIC_API_KEY"
// and "CM_API_TOKEN": a build script or a tool has no business with them, so
// no child inherits them from this process.
bool isOwnSecretName(std::string_view name);

// currentEnvironment() without the application's own secrets: what every
// child starts from.
StringMap inheritableEnvironment();

// Starts the command through the shell with `environment` laid over
// inheritableEnvironment() (entries replace or add, never remove) in the
// working folder (empty: ours). Throws std::system_error when the shell cannot start.
std::unique_ptr<ChildProcess> startShellProcess(boost::asio::any_io_executor executor,
                                                std::string_view command,
                                                const StringMap& environment, ShellMode mode,
                                                const std::filesystem::path& workingDirectory);

struct ShellResult {
  int exitCode = 0;
  std::string stdoutText;
  std::string stderrText;

  bool operator==(const ShellResult&) const = default;
};

// Output of a command run by runShellCommand that is not valid UTF-8.
class OutputEncodingError : public std::runtime_error {
 public:
  OutputEncodingError() : std::runtime_error("Ausgabe ist kein gültiges UTF-8.") {}
};

// Runs the command to its end as startShellProcess starts it (no environment
// given: ours without the application's own secrets) and collects both streams completely. When
// `timeout` passes before the exit, the child's whole process group gets SIGKILL and the result
// carries exit code -1 with the output collected so far. A child ended by a signal otherwise
// reports 128 + the signal number. Throws std::system_error when the shell cannot start and
// OutputEncodingError, after the child ended, when an output is not valid UTF-8. The command is
// taken by value: the coroutine may run after the caller's text is gone.
boost::asio::awaitable<ShellResult> runShellCommand(
    std::string command, ShellMode mode, std::chrono::milliseconds timeout,
    std::optional<StringMap> environment = {},
    std::optional<std::filesystem::path> workingDirectory = {});

}  // namespace anvilo
