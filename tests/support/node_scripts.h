#pragma once

// Node scripts as peers of tests (the MCP SDK client, the browser driver):
// finding programs on PATH, running a script to its end with a time limit,
// and installing a folder of scripts with its pinned packages once into the
// build folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/child_process.h"
#include "core/shell.h"
#include "core/strings.h"
#include "support/temp_dir.h"

namespace anvilo::test::node {

// The program's path on this process's PATH, as "command -v" finds it.
inline std::optional<std::filesystem::path> onPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  bool timedOut = false;
};

inline boost::asio::awaitable<void> runBounded(ChildProcess& child, std::chrono::seconds limit,
                                               Outcome& outcome) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto collect = [&outcome](bool isStdErr, std::string line) {
    (isStdErr ? outcome.err : outcome.out) += line + "\n";
  };
  std::variant<int, std::monostate> ended =
      co_await (child.run(collect) || timer.async_wait(boost::asio::use_awaitable));
  if (ended.index() == 0) {
    outcome.exitCode = std::get<0>(ended);
  } else {
    outcome.timedOut = true;
    child.signalGroup(SIGKILL);
  }
}

// Runs the program to its end (killed after `limit`) in the folder, with
// this process's environment plus `extra`.
inline Outcome run(const std::filesystem::path& program, std::vector<std::string> args,
                   const std::filesystem::path& folder, const StringMap& extra,
                   std::chrono::seconds limit) {
  ProcessSpec spec;
  spec.executable = program.string();
  spec.args = std::move(args);
  spec.environment = inheritableEnvironment();
  for (const auto& [name, value] : extra) spec.environment.set(name, value);
  spec.workingDirectory = folder;
  boost::asio::io_context context;
  Outcome outcome;
  auto child = ChildProcess::start(context.get_executor(), spec);
  auto done =
      boost::asio::co_spawn(context, runBounded(*child, limit, outcome), boost::asio::use_future);
  context.run();
  done.get();
  return outcome;
}

// Copies the node scripts of `source` (its plain files) into `install` and
// runs npm ci there only when the installed lock differs from the
// repository's. Several test processes may start at once (CTest runs each
// case alone), so the install is done under a lock and a script is copied
// only when it changed, through a rename: a node that is already reading it
// must not see it half written. Fails the test when npm fails.
inline bool installScripts(const std::filesystem::path& npm, const std::filesystem::path& source,
                           const std::filesystem::path& install) {
  namespace fs = std::filesystem;
  fs::create_directories(install);
  const int lockFd =
      ::open((install / ".install-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
    ADD_FAILURE() << "Sperre in " << install << " nicht zu bekommen";
    if (lockFd >= 0) ::close(lockFd);
    return false;
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lockFd};
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.starts_with(".")) continue;
    const std::string text = readFile(entry.path());
    if (fs::exists(install / name) && readFile(install / name) == text) continue;
    const fs::path part = install / (name + ".part");
    writeFile(part, text);
    fs::rename(part, install / name);
  }
  const fs::path stamp = install / "node_modules" / ".anvilo-installed-lock";
  const std::string lock = readFile(source / "package-lock.json");
  if (fs::exists(stamp) && readFile(stamp) == lock) return true;
  using namespace std::chrono_literals;
  Outcome installed =
      run(npm, {"ci", "--no-audit", "--no-fund", "--loglevel=error"}, install, {}, 600s);
  if (installed.exitCode != 0) {
    ADD_FAILURE() << "npm ci in " << install << " scheiterte (" << installed.exitCode
                  << (installed.timedOut ? ", Zeit abgelaufen" : "") << "):\n"
                  << installed.out << installed.err;
    return false;
  }
  writeFile(stamp, lock);
  return true;
}

}  // namespace anvilo::test::node
