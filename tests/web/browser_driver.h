#pragma once

// The node scripts of tests/web/browser (playwright-core driving the system's
// Chromium) for the browser tests: finding node, npm and Chromium, installing
// the pinned package once into the build folder, and running a script to its
// end. The including source is compiled with ANVILO_WEB_BROWSER_SOURCE and
// ANVILO_WEB_BROWSER_INSTALL.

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

#ifndef ANVILO_WEB_BROWSER_SOURCE
#error "ANVILO_WEB_BROWSER_SOURCE (the folder tests/web/browser) must be defined"
#endif
#ifndef ANVILO_WEB_BROWSER_INSTALL
#error "ANVILO_WEB_BROWSER_INSTALL (where the scripts are installed) must be defined"
#endif

namespace anvilo::test::browser {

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

// Debian's Chromium; the package names its program "chromium".
inline std::optional<std::filesystem::path> chromium() {
  if (::access("/usr/bin/chromium", X_OK) == 0) return std::filesystem::path("/usr/bin/chromium");
  return onPath("chromium");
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
// this process's environment.
inline Outcome run(const std::filesystem::path& program, std::vector<std::string> args,
                   const std::filesystem::path& folder, std::chrono::seconds limit) {
  ProcessSpec spec;
  spec.executable = program.string();
  spec.args = std::move(args);
  spec.environment = inheritableEnvironment();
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

inline std::filesystem::path installFolder() { return ANVILO_WEB_BROWSER_INSTALL; }

// The scripts with playwright-core in the install folder; npm ci runs only
// when the installed lock differs from the repository's. Test processes may
// start at once, so the install is done under a lock and a script is copied
// only when it changed (through a rename: a node that reads it never sees it
// half written). Fails the test when npm fails.
inline bool install(const std::filesystem::path& npm) {
  namespace fs = std::filesystem;
  const fs::path source = ANVILO_WEB_BROWSER_SOURCE;
  const fs::path folder = installFolder();
  fs::create_directories(folder);
  const int lockFd = ::open((folder / ".install-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
    ADD_FAILURE() << "Sperre in " << folder << " nicht zu bekommen";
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
    if (fs::exists(folder / name) && readFile(folder / name) == text) continue;
    const fs::path part = folder / (name + ".part");
    writeFile(part, text);
    fs::rename(part, folder / name);
  }
  const fs::path stamp = folder / "node_modules" / ".anvilo-installed-lock";
  const std::string lock = readFile(source / "package-lock.json");
  if (fs::exists(stamp) && readFile(stamp) == lock) return true;
  using namespace std::chrono_literals;
  Outcome installed = run(npm, {"ci", "--no-audit", "--no-fund", "--loglevel=error"}, folder, 600s);
  if (installed.exitCode != 0) {
    ADD_FAILURE() << "npm ci in " << folder << " scheiterte (" << installed.exitCode
                  << (installed.timedOut ? ", Zeit abgelaufen" : "") << "):\n"
                  << installed.out << installed.err;
    return false;
  }
  writeFile(stamp, lock);
  return true;
}

}  // namespace anvilo::test::browser
