#pragma once

// The node scripts of tests/web/browser (playwright-core driving the system's
// Chromium) for the browser tests, installed once into the build folder. The
// including source is compiled with ANVILO_WEB_BROWSER_SOURCE and
// ANVILO_WEB_BROWSER_INSTALL.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/node_scripts.h"

#ifndef ANVILO_WEB_BROWSER_SOURCE
#error "ANVILO_WEB_BROWSER_SOURCE (the folder tests/web/browser) must be defined"
#endif
#ifndef ANVILO_WEB_BROWSER_INSTALL
#error "ANVILO_WEB_BROWSER_INSTALL (where the scripts are installed) must be defined"
#endif

namespace anvilo::test::browser {

using node::onPath;
using node::Outcome;

// Debian's Chromium; the package names its program "chromium".
inline std::optional<std::filesystem::path> chromium() {
  if (::access("/usr/bin/chromium", X_OK) == 0) return std::filesystem::path("/usr/bin/chromium");
  return onPath("chromium");
}

// Runs the program to its end (killed after `limit`) in the folder, with
// this process's environment.
inline Outcome run(const std::filesystem::path& program, std::vector<std::string> args,
                   const std::filesystem::path& folder, std::chrono::seconds limit) {
  return node::run(program, std::move(args), folder, {}, limit);
}

inline std::filesystem::path installFolder() { return ANVILO_WEB_BROWSER_INSTALL; }

// The scripts with playwright-core in the install folder.
inline bool install(const std::filesystem::path& npm) {
  return node::installScripts(npm, ANVILO_WEB_BROWSER_SOURCE, installFolder());
}

}  // namespace anvilo::test::browser
