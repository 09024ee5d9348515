/*
 * Runs command lines through a shell and prepares the environment they see. runShellCommand starts
 * the child with startShellProcess, which takes the program and arguments from shellInvocation and
 * the base variables from inheritableEnvironment. Two coroutines then share one timer: collect
 * gathers the output and cancels the timer at the exit, while enforceDeadline kills the process
 * group if the timer runs out first. mergeEnv builds a layered environment from a base the caller
 * passes in, and strips the same secret names from it.
 */
#include "core/shell.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>

#include "core/strings.h"
#include "core/utf8.h"

#if defined(__APPLE__)
#include <crt_externs.h>  // a shared library cannot reach `environ` directly there
#else
extern "C" char** environ;
#endif

namespace anvilo {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::string defaultShellPath() {
  // A function-local static is initialised once, even when several threads call at the same time.
  // The error_code overload makes a failed lookup count as "not there" instead of throwing.
  static const std::string path = [] {
    for (const char* candidate : {"/bin/zsh", "/usr/bin/zsh", "/bin/bash", "/bin/sh"}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return std::string(candidate);
    }
    return std::string("/bin/sh");
  }();
  return path;
}

namespace {

// The application's own credentials: the AI key and the Codemagic token.
constexpr std::array<std::string_view, 2> kOwnSecretNames = {"ANTHROPIC_API_KEY", "CM_API_TOKEN"};

bool isShellWord(std::string_view word) {
  // Reserved words and builtins of sh, bash and zsh: after "exec" each would
  // be looked up as a program and either not be found ("exec if …", "exec
  // typeset …") or lose its effect on the shell ("exec wait"). "!" negates
  // the exit status: "exec ! cmd" would try to run a program "!".
  static constexpr auto kWords = std::to_array<std::string_view>(
      {// reserved words
       "!", "[[", "]]", "case", "coproc", "do", "done", "elif", "else", "end", "esac", "fi", "for",
       "foreach", "function", "if", "in", "repeat", "select", "then", "time", "until", "while", "{",
       "}",
       // POSIX special builtins
       ".", ":", "break", "continue", "eval", "exec", "exit", "export", "readonly", "return", "set",
       "shift", "times", "trap", "unset",
       // POSIX builtins that act on the shell itself
       "alias", "bg", "cd", "command", "fc", "fg", "getopts", "hash", "jobs", "kill", "read",
       "type", "ulimit", "umask", "unalias", "wait",
       // bash
       "bind", "builtin", "caller", "compgen", "complete", "compopt", "declare", "dirs", "disown",
       "enable", "help", "history", "let", "local", "logout", "mapfile", "popd", "pushd",
       "readarray", "shopt", "source", "suspend", "typeset",
       // zsh
       "autoload", "bindkey", "bye", "chdir", "disable", "echotc", "echoti", "emulate", "float",
       "functions", "getln", "integer", "limit", "log", "noglob", "nocorrect", "print", "private",
       "pushln", "r", "rehash", "sched", "setopt", "ttyctl", "unfunction", "unhash", "unlimit",
       "unsetopt", "vared", "whence", "where", "zcompile", "zformat", "zle", "zmodload",
       "zparseopts", "zstyle",
       // builtins kept for their shell semantics although a program of the name exists
       "[", "test"});
  // The whole word must match, so a program given by its path, such as "/bin/test", is not held
  // back.
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

}  // namespace

bool canExec(std::string_view command) {
  std::string_view trimmed = trim(command);
  if (trimmed.empty()) return false;
  // After "exec a; b" the shell would be gone before it reached b. The scan ignores quotes, so
  // grep "a|b" is refused as well and simply runs as a child of the shell.
  if (trimmed.find_first_of("\n;&|()") != std::string_view::npos) return false;

  // The first word ends at the first white space (Unicode blanks included).
  size_t end = 0;
  // trimLeft takes nothing off as long as the text at end starts with no blank. In "git status" it
  // shortens the 7 bytes left at position 3 to 6, so the loop stops and the first word is "git".
  while (end < trimmed.size() && trimLeft(trimmed.substr(end)).size() == trimmed.size() - end) {
    ++end;
  }
  std::string_view first = trimmed.substr(0, end);
  // "exec A=1 cmd" would look for a program called "A=1", whereas the shell alone reads it as an
  // assignment for cmd.
  if (first.find('=') != std::string_view::npos) return false;

  return !isShellWord(first);
}

ShellInvocation shellInvocation(std::string_view command, ShellMode mode) {
  std::string script = canExec(command) ? "exec " + std::string(command) : std::string(command);
  return {defaultShellPath(), {mode == ShellMode::loginShell ? "-lc" : "-c", std::move(script)}};
}

StringMap mergeEnv(const std::vector<std::string>& extraPath, const StringMap& base,
                   const StringMap& projectEnv, const StringMap& presetEnv,
                   const StringMap& extra) {
  StringMap env = base;
  // Must come before the layers are laid on: erasing afterwards would also remove a secret that a
  // layer sets on purpose.
  for (std::string_view name : kOwnSecretNames) env.erase(name);
  if (!extraPath.empty()) {
    std::vector<std::string> folders;
    auto addOnce = [&folders](std::string_view folder) {
      for (const auto& known : folders) {
        if (known == folder) return;
      }
      folders.emplace_back(folder);
    };
    for (const auto& folder : extraPath) {
      if (!isBlank(folder)) addOnce(folder);
    }
    // This view points into env's own PATH entry, so its parts are copied into folders before
    // env.set replaces that entry.
    std::string_view path = env.find("PATH") != nullptr ? *env.find("PATH") : std::string_view();
    size_t start = 0;
    // With extraPath "/a", "/b" and a PATH of "/b::/c", the result is "/a:/b:/c": the second "/b"
    // is known already and the empty part has colon equal to start. An empty part would make the
    // shell search the current folder. After the last part start is path.size() + 1, which ends
    // the loop.
    while (start <= path.size()) {
      size_t colon = path.find(':', start);
      if (colon == std::string_view::npos) colon = path.size();
      if (colon > start) addOnce(path.substr(start, colon - start));
      start = colon + 1;
    }
    // Blank extra folders together with a missing PATH leave nothing to join, and PATH is then
    // left alone rather than set to an empty text.
    if (!folders.empty()) {
      std::string joined;
      for (const auto& folder : folders) {
        if (!joined.empty()) joined += ':';
        joined += folder;
      }
      env.set("PATH", std::move(joined));
    }
  }
  // Later layers win. A PATH in one of them replaces the joined one completely, extraPath folders
  // included.
  for (const StringMap* layer : {&projectEnv, &presetEnv, &extra}) {
    for (const auto& [name, value] : *layer) env.set(name, value);
  }
  return env;
}

StringMap currentEnvironment() {
  StringMap env;
#if defined(__APPLE__)
  // Hides the global name used on other platforms, so the loop below serves both.
  char** environ = *_NSGetEnviron();
#endif
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Only the first equals sign separates: "A=b=c" gives the name A and the value "b=c".
    size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string_view name = text.substr(0, equals);
    // getenv takes the first of repeated names; so do we.
    if (!env.contains(name)) env.set(std::string(name), std::string(text.substr(equals + 1)));
  }
  return env;
}

bool isOwnSecretName(std::string_view name) {
  return std::find(kOwnSecretNames.begin(), kOwnSecretNames.end(), name) != kOwnSecretNames.end();
}

StringMap inheritableEnvironment() {
  StringMap env = currentEnvironment();
  // One erase per name is enough, because a StringMap holds a key at most once.
  for (std::string_view name : kOwnSecretNames) env.erase(name);
  return env;
}

std::unique_ptr<ChildProcess> startShellProcess(asio::any_io_executor executor,
                                                std::string_view command,
                                                const StringMap& environment, ShellMode mode,
                                                const std::filesystem::path& workingDirectory) {
  ShellInvocation invocation = shellInvocation(command, mode);
  ProcessSpec spec;
  spec.executable = std::move(invocation.executable);
  spec.args = std::move(invocation.args);
  spec.environment = inheritableEnvironment();
  // Laid over the stripped environment, so a secret reaches the child only when the caller names
  // it here.
  for (const auto& [name, value] : environment) spec.environment.set(name, value);
  spec.workingDirectory = workingDirectory;
  return ChildProcess::start(std::move(executor), spec);
}

namespace {

asio::awaitable<void> collect(ChildProcess& child, ShellResult& result,
                              asio::steady_timer& deadline) {
  std::string& out = result.stdoutText;
  std::string& err = result.stderrText;
  // A named local lives in the coroutine frame and so stays valid while runRaw is suspended; a
  // chunk is appended to its own stream's text as it comes.
  ChildProcess::ChunkHandler onChunk = [&out, &err](bool isStdErr, std::string_view bytes) {
    (isStdErr ? err : out).append(bytes);
  };
  result.exitCode = co_await child.runRaw(onChunk);
  // Wakes enforceDeadline. Without it the joint wait in runShellCommand would last for the full
  // timeout even after a quick command.
  deadline.cancel();
}

// Kills the child's group when the deadline passes before the exit. The
// grandchildren die with it, so the pipes close and collect() ends promptly.
asio::awaitable<void> enforceDeadline(ChildProcess& child, asio::steady_timer& deadline,
                                      bool& timedOut) {
  boost::system::error_code ec;
  co_await deadline.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // An error means that collect cancelled the timer. The exited() test covers the close race in
  // which the timer had already fired when the child ended, so a finished command is not reported
  // as timed out.
  if (ec || child.exited()) co_return;
  timedOut = true;
  child.signalGroup(SIGKILL);
}

}  // namespace

asio::awaitable<ShellResult> runShellCommand(
    std::string command, ShellMode mode, std::chrono::milliseconds timeout,
    std::optional<StringMap> environment, std::optional<std::filesystem::path> workingDirectory) {
  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<ChildProcess> child =
      startShellProcess(executor, command, environment.value_or(StringMap{}), mode,
                        workingDirectory.value_or(std::filesystem::path()));

  ShellResult result;
  bool timedOut = false;
  asio::steady_timer deadline(executor);
  // Set before the wait begins, since a timer without an expiry time would fire at once and the
  // child would be killed.
  deadline.expires_after(timeout);
  // Waits for both coroutines, so their references to child, result, deadline and timedOut stay
  // valid and the values are final below.
  co_await (collect(*child, result, deadline) && enforceDeadline(*child, deadline, timedOut));
  // Replaces the exit code that collect stored for the killed child; the output gathered until
  // then stays in the result.
  if (timedOut) result.exitCode = -1;
  // Checked on the complete texts, because a chunk may end in the middle of a multi-byte character
  // and look invalid by itself.
  if (!isValidUtf8(result.stdoutText) || !isValidUtf8(result.stderrText)) {
    throw OutputEncodingError();
  }
  co_return result;
}

}  // namespace anvilo
